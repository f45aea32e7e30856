#pragma once

// A setup as text that people keep in version control and kdxctl reads back:
// TOML (one key a line, the window's caption as a comment, grouped as the
// window groups its controls) or the same keys as one JSON object. A text may
// name only some settings; it is then put on top of another image (the
// reader's). Every image written out reads back as the same 80 bytes: bytes
// after a code sequence's ending zero go in the [after_end] table, codes
// that have no name of their own in the stated mode are written as numbers.
//
// Three units hold it: textread.cpp reads the text into keys with their
// places, textcheck.cpp checks those against the settings table and makes
// the setup, textwrite.cpp writes an image as text. What a value of each kind
// of setting may be, and how it is read and written, is the table's own
// (TSettingDef::read, write, expected).

#include "core/settings.h"
#include "core/setupfile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// What a setup's text is, told from its content: the 80 numbers of a .KDX
// file, TOML, or a JSON object.
enum class TSetupFormat { Kdx, Toml, Json };
[[nodiscard]] TSetupFormat SniffSetupFormat(const QByteArray &text);

// A fault in a text setup: where it is (line and column from 1; 0 when the
// place is not known) and what was expected there.
struct TTextError {
    QString source; // the file's name as the user gave it
    int line = 0, column = 0;
    QString message;
    // "shop.toml:3:17: <message>"
    [[nodiscard]] QString text() const;
    bool operator==(const TTextError &) const = default;
};

// A text setup read and checked: the settings it names with their values,
// ready to be put on an image. Putting it cannot fail.
struct TTextSetup {
    TInterface iface = TInterface::KbdWedge; // the code mode of the code names
    bool ifaceGiven = false;                 // the text states "interface"
    // The settings named, each with the value to write (bytes of a code
    // sequence already with its bytes after the end, where the text gives them).
    std::vector<std::pair<const TSettingDef *, TSettingValue>> puts;

    // Writes the named settings into `image`; every other bit stays as it is.
    void putOn(TConfigImage &image) const;
    // Whether the text fixes every bit of the image by itself (then the image
    // it is put on does not matter).
    [[nodiscard]] bool complete() const;
    // The text put on an all-zero image (for a complete text: the image).
    [[nodiscard]] TConfigImage image() const;
    // The keys the text names ("interface" and the [after_end] ones too),
    // in the order of the table.
    QStringList named;
    [[nodiscard]] QStringList keys() const { return named; }
};

// Reads TOML or JSON text (format told by content); `source` names it in error
// lines. `iface` is the interface the code names are read in when the text
// does not state one. The first fault found is returned instead.
[[nodiscard]] std::optional<TTextSetup>
ParseTextSetup(const QByteArray &text, const QString &source, TInterface iface, TTextError *error);

// The whole image as TOML, its code sequences named in `iface`'s mode.
// `origin` names where the image came from, for the heading comment.
[[nodiscard]] QByteArray ExportToml(const TConfigImage &image, TInterface iface,
                                    const QString &origin);
// The same keys and values as one JSON object ("interface", "buzzer_volume",
// "format1.field2.length", "after_end.prefix", ...).
[[nodiscard]] QJsonObject ExportJsonSettings(const TConfigImage &image, TInterface iface);

// The nearest of `candidates` to `word` (edit distance), for "did you mean".
[[nodiscard]] QString NearestWord(const QString &word, const QStringList &candidates);

// Reads the start of a regular file, at most `limit` bytes; `more` tells
// whether the file goes on. False with `error` set (a setup-file message such
// as "File not found") when the file cannot be read or is no regular file.
[[nodiscard]] bool ReadFileStart(const QString &path, qint64 limit, QByteArray &text, bool &more,
                                 QString &error);
// Reads standard input up to `limit` bytes; `more` as for ReadFileStart.
[[nodiscard]] bool ReadStandardInput(qint64 limit, QByteArray &text, bool &more, QString &error);

// Writes `text` to `path`: the old file is replaced only once the new one is
// complete, and only a regular file is ever replaced (never a device, a FIFO
// or a folder).
[[nodiscard]] TFileResult WriteTextFile(const QString &path, const QByteArray &text);
