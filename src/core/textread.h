#pragma once

// The first step of reading a text setup: TOML or JSON into its keys, each
// with its value and where the key and the value stand. Nothing here knows
// the settings; checking the keys and values against the table is the next
// step (textcheck.cpp).

#include "core/settings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The keys of a text setup that are no setting's: the interface the code
// names are read in, and the table of bytes after the ending 0 of the code
// sequences ("after_end.prefix_code").
inline const QString kInterfaceKey = QStringLiteral("interface");
inline const QString kAfterEnd = QStringLiteral("after_end");

// One value of the text, with where its key and its value stand (line and
// column from 1).
struct TTextEntry {
    QString key; // the whole dotted key
    TTextValue value;
    int keyLine = 0, keyColumn = 0;
    int line = 0, column = 0;          // of the value
    QList<std::pair<int, int>> places; // of each list element
    int badElement = -1;               // a list element that is no whole number
};

// A fault in a text setup's text: where (line 0 when the place is not known)
// and what.
struct TTextFault {
    int line = 0, column = 0;
    QString message;
};

// Reads TOML or JSON (told apart by content) into its entries, in the order
// of their keys in the text. `source` names the text for the TOML library. A
// text far beyond any setup (keys of many parts or characters, lists and
// tables nested deep) is refused before it is read. Returns nothing with
// `fault` set on the first fault.
[[nodiscard]] std::optional<std::vector<TTextEntry>>
ReadTextEntries(const QByteArray &text, const QString &source, TTextFault &fault);
