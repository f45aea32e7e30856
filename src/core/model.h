#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>

// The reader's whole configuration: index = configuration address 0x00..0x4F.
using TConfigImage = std::array<quint8, 80>;

inline constexpr int kImageSize = 80;

// Writes a field of `byte`: its own bits (mask, already shifted) are cleared
// and `value` shifted by `shift` is added; every other bit stays as it was.
[[nodiscard]] constexpr quint8 SetField(quint8 byte, quint8 mask, int shift, unsigned value)
{
    return quint8((byte & ~mask) | ((value << shift) & mask));
}

[[nodiscard]] constexpr bool BitOf(quint8 byte, int bit) { return (byte >> bit) & 1; }

// Outcome of a setup-file operation. `ok` false carries the message shown in
// the standard error box (without the closing full stop).
struct TFileResult {
    bool ok = true;
    QString error;
    bool operator==(const TFileResult &) const = default;
};

// Reads a setup file into `image`. The values are read into a copy; `image`
// changes only when the whole read succeeded, so a failed Open never leaves a
// half-loaded image behind.
[[nodiscard]] TFileResult ReadSetupFile(const QString &path, TConfigImage &image);

// Parses setup-file text by the reading rules (lenient: any run of 0x00..0x20
// separates values, 0x1A ends the text, signs, $hex, first 80 values only,
// missing values are 0). Like ReadSetupFile, it changes `image` only on success.
[[nodiscard]] TFileResult ParseSetupText(const QByteArray &text, TConfigImage &image);

// Writes `image` as 10 lines of 8 values, each " <decimal>", CR LF after each
// line. The old file is replaced only once the new one is complete (in a
// folder that takes no new file, an existing writable file is overwritten in
// place instead).
[[nodiscard]] TFileResult WriteSetupFile(const QString &path, const TConfigImage &image);

// The message for a failed file step with the system error number `errorNumber`
// ("File not found", "Disk full", ... or "I/O error <n>").
[[nodiscard]] QString FileErrorText(int errorNumber);

// The exact text WriteSetupFile produces.
[[nodiscard]] QByteArray SetupText(const TConfigImage &image);
