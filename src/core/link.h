#pragma once

#include "core/mscomm.h"
#include "core/setupfile.h"

#include <QDeadlineTimer>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>

inline constexpr std::chrono::milliseconds kReplyTime{1000};

// Reply judging, apart from the line.
[[nodiscard]] bool JudgeOK(const QByteArray &reply);    // exactly "OK\r"
[[nodiscard]] bool JudgeProbe(const QByteArray &reply); // exactly "ERROR\r"
[[nodiscard]] int JudgeHex(const QByteArray &reply);    // two hex digits + CR -> 0..255, else -1

// Command texts (without the CR).
[[nodiscard]] QByteArray ReadCommand(int address);                // "8000" + AA
[[nodiscard]] QByteArray WriteCommand(int address, quint8 value); // "8200" + AA + VV
inline const QByteArray kCloseCommand = QByteArrayLiteral("8400");

// Characters a reply must reach before it is judged.
inline constexpr int kReplyThreshold = 3;
inline constexpr int kProbeThreshold = 6;

enum class TTransferKind { Probe, Upload, Download };

// How a transfer ended.
enum class TTransferResult {
    Complete,  // probe answered "ERROR\r" / all 80 bytes read / 80 written and 8400 answered "OK\r"
    NoReply,   // an exchange's reply time (1000 ms) ran out before its threshold count arrived
    BadReply,  // the threshold count arrived but the text read was not exactly right
    LineFault, // the line failed (hang-up, I/O error), or the port is not open / already down
    Busy,      // another transfer was running on the same link; nothing was written
};

struct TTransferOutcome {
    TTransferKind kind = TTransferKind::Probe;
    TTransferResult result = TTransferResult::Complete;
    int address = -1; // the failing exchange: 0..79 = that address, 80 = the closing 8400; -1 none
                      // / probe
    QByteArray reply; // text read by the failing exchange (on NoReply: the characters that had
                      // arrived so far, left in the buffer); for a probe always what it read
    TConfigImage image{}; // Upload: all 80 bytes (only meaningful when Complete); Download: the
                          // image sent
    int exchanges = 0;    // commands written on the line by this transfer
    int writes = 0;       // Download: write commands ("8200") among them
    [[nodiscard]] bool ok() const { return result == TTransferResult::Complete; }
    bool operator==(const TTransferOutcome &) const = default;
};
Q_DECLARE_METATYPE(TTransferOutcome)

class TTransfer;

// The serial link to the reader: the control Comm1, the reply timer Timer1 and
// the exchange built on them. An exchange empties the receive buffer, writes
// its text, and then waits on the port's signals and Timer1 for its threshold
// count or the reply time; it ends with exchanged(). One exchange, and one
// transfer, at a time. Comm1, Timer1 and the rest are the link's children, so
// that moveToThread() takes the whole link along (kdxctl and the window open
// their ports on threads of their own).
class TReaderLink : public QObject
{
    Q_OBJECT
public:
    explicit TReaderLink(TPortTable ports, QObject *parent = nullptr);

    // Opens the first port of COM1..COM4 that can be opened; synchronous.
    [[nodiscard]] bool OpenReaderPort();
    // After OpenReaderPort(): one line per port tried that did not open, e.g.
    // "COM1 /dev/ttyUSB0: Permission denied".
    [[nodiscard]] QStringList openFailures() const { return failures; }
    // The same, one entry per port tried, as the control said it.
    struct TOpenFailure {
        int com = 0;
        QString device;
        QString why;       // e.g. "Permission denied", "busy: held by 123 (minicom)"
        bool busy = false; // another program holds it
    };
    [[nodiscard]] const QList<TOpenFailure> &openFailureList() const { return failureList; }

    // Starts one exchange of `text` (written as it stands) and returns at once;
    // exchanged() follows from the event loop. Refused (false, nothing
    // written, no signal) while another exchange is under way.
    bool Exchange(const QByteArray &text, int threshold);
    // Ends the exchange under way without a signal; what has arrived stays.
    void abortExchange();

    // An exchange is under way.
    [[nodiscard]] bool busy() const { return waiting; }
    // The transfer holding the link, if any.
    [[nodiscard]] TTransfer *transfer() const { return owner.data(); }

    TComm Comm1;
    QTimer Timer1;

signals:
    // result is Complete (the threshold count arrived: `reply` is all that was
    // read), NoReply (`reply`: what had arrived, left in the buffer) or LineFault.
    void exchanged(TTransferResult result, const QByteArray &reply);

public slots:
    void Timer1Timer();

private:
    friend class TTransfer;
    void received();
    void lineFailed();
    void end(TTransferResult result, const QByteArray &reply);

    QStringList failures;
    QList<TOpenFailure> failureList;
    QPointer<TTransfer> owner;
    QTimer later; // ends an exchange on a failed line from the event loop
    QDeadlineTimer deadline;
    TTransferResult pending = TTransferResult::Complete;
    int threshold = kReplyThreshold;
    bool waiting = false;
};

// One transfer on one link: a state machine that writes a command, waits for the
// threshold count or the reply time on the port's signals and a single-shot QTimer,
// judges the reply, and goes on or ends. Never waits in a loop of its own.
class TTransfer : public QObject
{
    Q_OBJECT
public:
    // The link must outlive the transfer. One transfer at a time per link: start() while
    // another runs on the same link writes nothing and finishes with Busy.
    [[nodiscard]] static TTransfer *probe(TReaderLink &link, QObject *parent = nullptr);
    [[nodiscard]] static TTransfer *upload(TReaderLink &link, QObject *parent = nullptr);
    // The image is copied here: the reader gets the image as it was at creation.
    [[nodiscard]] static TTransfer *download(TReaderLink &link, const TConfigImage &image,
                                             QObject *parent = nullptr);
    // A Download of only the addresses at which `image` differs from `held`
    // (what the reader was just read to hold), in ascending order, then the
    // closing command; with no difference, the closing command alone.
    [[nodiscard]] static TTransfer *downloadChanges(TReaderLink &link, const TConfigImage &image,
                                                    const TConfigImage &held,
                                                    QObject *parent = nullptr);
    ~TTransfer() override;

    // Returns at once; finished() is emitted later from the event loop, never inside start().
    void start();
    // Stops at once: timer stopped, nothing more written, and no signal is emitted after it.
    void abort();
    [[nodiscard]] bool running() const { return state == State::Running; }
    [[nodiscard]] TTransferKind kind() const { return outcome.kind; }
    // The address whose exchange is under way (80: the closing command; -1 for a probe).
    [[nodiscard]] int address() const { return at; }
    // Download: the write commands ("8200") put on the line so far.
    [[nodiscard]] int writes() const { return outcome.writes; }

signals:
    // After each accepted reply of an Upload or Download: done of total (total = 80, or the
    // addresses a Download of changes writes; the closing command is not counted). Not emitted
    // by a probe.
    void progress(int done, int total);
    // Exactly once per started transfer (unless aborted).
    void finished(const TTransferOutcome &outcome);

private:
    enum class State { Ready, Running, Ending, Done };

    TTransfer(TReaderLink &link, TTransferKind kind, const TConfigImage &image, QObject *parent);
    void next();
    void exchanged(TTransferResult result, const QByteArray &reply);
    void finish(TTransferResult result, const QByteArray &reply = {});
    void release();
    // The first address from `from` on that this transfer writes (80: none left).
    [[nodiscard]] int nextWrite(int from) const;

    TReaderLink &link;
    TTransferOutcome outcome;
    TConfigImage buffer{};
    std::array<bool, kImageSize> skipped{}; // Download: addresses left as the reader holds them
    int toWrite = kImageSize;               // Download: the addresses written
    int acked = 0;                          // Download: writes the reader acknowledged
    State state = State::Ready;
    int at = -1;
    bool exchanging = false; // an exchange of this transfer is under way
    quint64 generation = 0;  // a queued finished() of an earlier generation is dropped
};
