#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <utility>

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
// the standard error box (without the closing full stop). `cause` says more
// where that message is a broad one ("not a regular file (a FIFO)", "a folder
// on the way may not be searched"), for kdxctl; the window shows `error` only.
struct TFileResult {
    TFileResult(bool ok = true, QString error = {}, QString cause = {})
        : ok(ok), error(std::move(error)), cause(std::move(cause))
    {}
    bool ok;
    QString error;
    QString cause;
    bool operator==(const TFileResult &) const = default;
};

// Reads a setup file into `image`. The values are read into a copy; `image`
// changes only when the whole read succeeded, so a failed Open never leaves a
// half-loaded image behind. Only a regular file is read (through links): a
// folder, FIFO, socket or device is refused without being opened.
[[nodiscard]] TFileResult ReadSetupFile(const QString &path, TConfigImage &image);
// The same, and `values` is set to the number of values the text held (0..80;
// fewer than 80 leave zeros behind).
[[nodiscard]] TFileResult ReadSetupFile(const QString &path, TConfigImage &image, int &values);

// Parses setup-file text by the reading rules (lenient: any run of 0x00..0x20
// separates values, 0x1A ends the text, signs, $hex, first 80 values only,
// missing values are 0). Like ReadSetupFile, it changes `image` only on success.
[[nodiscard]] TFileResult ParseSetupText(const QByteArray &text, TConfigImage &image);
// The same, and `values` is set to the number of values the text held.
[[nodiscard]] TFileResult ParseSetupText(const QByteArray &text, TConfigImage &image, int &values);

// What a setup may be read from: a regular file, or also a FIFO (read once,
// from its start, as standard input is: `kdxctl diff <(git show ...) B`).
enum class TSetupSource { File, FileOrFifo };

// Whether `path` names a regular file (through links) that a setup may be
// read from, or a FIFO where `allowed` takes one, checked without opening
// it: a failure is the one ReadSetupFile would give.
[[nodiscard]] TFileResult CheckSetupFileSource(const QString &path,
                                               TSetupSource allowed = TSetupSource::File);

// Opens `path` for reading (non-blocking) as what CheckSetupFileSource()
// allows, and only that: the name is taken without opening what it names
// (O_PATH), its kind is checked on that handle, and the file is then opened
// through the handle, so that nothing put in its place meanwhile (a device,
// through a link swapped under the program's hand) is ever opened. -1 with
// `failure` set when it may not be read.
[[nodiscard]] int OpenSetupSource(const QString &path, TSetupSource allowed, TFileResult &failure);

// Writes `image` as 10 lines of 8 values, each " <decimal>", CR LF after each
// line. The old file is replaced only once the new one is complete (in a
// folder that takes no new file, an existing writable file is overwritten in
// place instead). It writes only to a new name or over a regular file; a link
// is followed to the name it leads to. Anything else there (a folder, FIFO,
// socket, device, terminal) is refused before anything is written and left
// as it was.
[[nodiscard]] TFileResult WriteSetupFile(const QString &path, const TConfigImage &image);

// Writes `text` to `path` as WriteSetupFile writes a setup: only to a new
// name or over a regular file, replaced once the new one is complete.
[[nodiscard]] TFileResult WriteWholeFile(const QString &path, const QByteArray &text);

// Whether WriteSetupFile may write to `path`, checked without opening or
// changing anything: a failure is the one WriteSetupFile would give.
[[nodiscard]] TFileResult CheckSetupFileTarget(const QString &path);

// The message for a failed file step with the system error number `errorNumber`
// ("File not found", "Disk full", ... or "I/O error <n>").
[[nodiscard]] QString FileErrorText(int errorNumber);

// The exact text WriteSetupFile produces.
[[nodiscard]] QByteArray SetupText(const TConfigImage &image);
