#pragma once

#include "core/model.h"
#include "core/mscomm.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

inline constexpr std::chrono::milliseconds kReplyTime{1000};

// Reply judging, apart from the line.
[[nodiscard]] bool JudgeOK(const QByteArray &reply);    // exactly "OK\r"
[[nodiscard]] bool JudgeProbe(const QByteArray &reply); // exactly "ERROR\r"
[[nodiscard]] int JudgeHex(const QByteArray &reply);    // two hex digits + CR -> 0..255, else -1

// Command texts (without the CR).
[[nodiscard]] QByteArray ReadCommand(int address);                // "8000" + AA
[[nodiscard]] QByteArray WriteCommand(int address, quint8 value); // "8200" + AA + VV
inline const QByteArray kCloseCommand = QByteArrayLiteral("8400");

// The serial link to the reader: the control Comm1, the reply timer Timer1 and
// the exchanges built on them. One exchange at a time; a call made while
// another waits is refused with the failure value.
class TReaderLink : public QObject
{
    Q_OBJECT
public:
    explicit TReaderLink(TPortTable ports, QObject *parent = nullptr);

    [[nodiscard]] bool OpenReaderPort();
    [[nodiscard]] bool ProbeReader();
    [[nodiscard]] bool ExchangeOK(const QByteArray &command);
    [[nodiscard]] int ExchangeHex(const QByteArray &command);

    [[nodiscard]] bool busy() const { return waiting; }

    TComm Comm1;
    QTimer Timer1;

public slots:
    void Timer1Timer();

private:
    // Writes `text`, waits for `threshold` characters or the reply time, and
    // returns what was read (nullopt on a time-out or a fault of the line).
    std::optional<QByteArray> exchange(const QByteArray &text, int threshold);

    bool waiting = false;
    bool faulted = false;
};

// Upload: 80 reads in address order; the image only when all 80 arrived.
[[nodiscard]] std::optional<TConfigImage> UploadImage(TReaderLink &link);

// Download: 80 writes, each byte taken from `image` when its command is built
// (edits made meanwhile count for later addresses), then the closing command.
enum class TDownloadOutcome { Complete, WriteFailed, CloseFailed };
[[nodiscard]] TDownloadOutcome DownloadImage(TReaderLink &link, const TConfigImage &image);
