#pragma once

// The keys of the settings in which two images differ, as a text setup
// names them, with their values as it writes them: what `settings:` of the
// Ansible module and a JSON text setup take back.

#include "core/settings.h"
#include "core/words.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <vector>

struct TDiffKeys {
    // The setting's key ("buzzer_volume"); "unused" for the unused bits.
    QString key;
    // The keys of the setting whose values differ, each with its value in
    // `a` and in `b`: the key itself, and "after_end.KEY" where the bytes
    // after a code sequence's end differ (with the key, which a text setup
    // needs beside it); "unused.byte14_bit3" ... for the unused bits.
    QJsonObject a, b;
};

// For each of `diffs` (DiffImages(a, b, iface)), in its order, its keys.
[[nodiscard]] std::vector<TDiffKeys> DiffKeys(const QList<TSettingDiff> &diffs,
                                              const TConfigImage &a, const TConfigImage &b,
                                              TInterface iface);
