#pragma once

// A setup in words: every setting of an image under the name the window gives
// it, its value as the window shows it, and the differences between two images.
// kdxctl's show and diff print these, from the settings table; the window's
// own captions are checked against that table by a test, so the two cannot
// drift apart.

#include "core/codes.h"
#include "core/settings.h"
#include "core/setupfile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// One caption of the window: the form, the control's object name, its text.
// Forms: "Main" (the main window), "Format" (the Format dialog, for field 1
// where a caption is numbered; "Label5#length" and "Label5#string" are the
// field's second row in either division). Made from the settings table.
struct TCaption {
    const char *form;
    const char *object;
    const char *text;
};
[[nodiscard]] const std::vector<TCaption> &CaptionTable();
// The text of the caption of `object` in `form` (empty when unknown).
[[nodiscard]] QString Caption(const char *form, const char *object);

// The buzzer volume's items, index = the two-bit value.
[[nodiscard]] const QStringList &VolumeNames();

// One setting: its name, its value in words, the image bits it is made of
// (bit masks per address), and those bits' raw value.
struct TSetting {
    QString name;
    QString value;
    std::vector<std::pair<int, quint8>> bits; // (address, mask)
    // The bytes of the setting, masked, in address order (for comparing).
    [[nodiscard]] QByteArray raw(const TConfigImage &image) const;
    // The raw bytes as hexadecimal text, e.g. "41 00 42 43".
    [[nodiscard]] QString rawText(const TConfigImage &image) const;
};

// Every setting of `image`, in the settings table's order (the window's):
// the main window's controls, then editing format 1 and 2 item by item, then
// the unused bits as one. Every bit of the image belongs to a setting (a field
// descriptor's length bits to two: the division and the length).
[[nodiscard]] std::vector<TSetting> DescribeImage(const TConfigImage &image, TInterface iface);

// The interface mode the code sequences of `image` are shown in: KBD Wedge's
// key names, or scan codes when "Direct Scan Code" is set; RS232's ASCII names.
[[nodiscard]] qint16 ShownCodeMode(const TConfigImage &image, TInterface iface);

// "Name : value" lines, one a setting.
[[nodiscard]] QStringList ShowLines(const TConfigImage &image, TInterface iface);

struct TSettingDiff {
    QString name;
    QString a, b; // the values in words; the raw bytes are added where the words agree
    bool operator==(const TSettingDiff &) const = default;
};
// The settings in which `a` and `b` differ, in the window's order. Empty
// exactly when the two images are equal.
[[nodiscard]] QList<TSettingDiff> DiffImages(const TConfigImage &a, const TConfigImage &b,
                                             TInterface iface);

// The names of the settings held (in part) by image byte `address`.
[[nodiscard]] QStringList SettingsAt(int address);
