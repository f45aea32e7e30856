#pragma once

// The work kdxctl does on one port, as a state machine driven by the port's
// transfers (probe, Upload, Download). A port alone runs on the program's
// thread; with others, each port runs on an event loop of its own thread, so
// that no port's replies wait while another's are handled, and no port's open
// or close (lock files, synced to disk) holds up another's exchanges. One port
// failing never stops another.

#include "core/link.h"
#include "core/setupfile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

enum class TJobKind { Probe, Read, Write, Verify, Apply };

enum class TJobOutcome {
    Ok,          // done (read, written and verified, applied, or equal)
    Different,   // verify: the reader differs from the file
    Mismatch,    // written, but the read-back differs
    NoPort,      // the port did not open
    NoReader,    // no reader in configuration mode answered
    CommError,   // a transfer failed after the reader had answered
    FileError,   // the result could not be saved
    Interrupted, // stopped by a signal
};
[[nodiscard]] QString OutcomeName(TJobOutcome outcome); // "ok", "different", ...

// One written address that read back otherwise.
struct TMismatch {
    int address;
    int written, read;
    bool operator==(const TMismatch &) const = default;
};

// A port tried and passed over because another program holds it.
struct TSkippedPort {
    int com = 0;    // its number in the table tried (1 for a port alone)
    QString device; // as the table names it
    QString why;    // "busy: held by 4711 (minicom)", "busy: locked by ..."
    bool operator==(const TSkippedPort &) const = default;
};

struct TJobResult {
    QString device; // the port used
    TJobOutcome outcome = TJobOutcome::Ok;
    bool changed = false; // something was written to the reader
    QString error;        // one line: what went wrong, and what to do
    int address = -1;     // the failing exchange, where there is one
    QString phase;        // what was under way: "probe", "read", "write", "read-back"
    TConfigImage image{}; // what was read (read, verify, apply: the reader before)
    bool haveImage = false;
    TConfigImage target{}; // what was to be written or compared with
    bool haveTarget = false;
    QList<TMismatch> mismatches;
    int bytesWritten = 0; // write commands ("8200") sent to the reader
    QByteArray reply;     // what the probe read
    bool busy = false;    // no port: another program holds it (it got no byte)
    // The ports tried that another program holds, passed over for the one
    // used, or left as they were when none opened.
    QList<TSkippedPort> skipped;
};

class TPortJob : public QObject
{
    Q_OBJECT
public:
    // `ports`: one device, or the window's COM1..COM4 table (the first that
    // opens is used, then probed). `target`: the image to write or compare.
    TPortJob(TJobKind kind, TPortTable ports, const TConfigImage &target, bool probeFirst,
             bool verify, QObject *parent = nullptr);
    ~TPortJob() override;

    // Makes the target from what the reader holds: the job then reads first
    // (write too) and writes or compares `resolve(reader's image)`. For a
    // setup that names only some settings.
    void setTargetFrom(std::function<TConfigImage(const TConfigImage &)> resolve);
    // apply: writes every byte, not only those that differ from what it read.
    void setAllBytes(bool all) { allBytes = all; }

    // Where the port is checked for other holders (the system's folders
    // unless set); before start().
    void setLockPlaces(const TLockPlaces &where) { places = where; }
    // Opens the port and goes on, on the job's thread, as soon as it is open.
    void start();
    // Stops the transfer under way at once; finished() follows with Interrupted.
    void interrupt();
    // From any thread: interrupt() on the job's thread. A port still being
    // opened then gets no command at all: it is closed again once it is open.
    void askToStop();
    // Called on the job's thread once it has finished: the job and its link
    // go to `home`, where they are read and deleted.
    void moveHome(QThread *home);

    [[nodiscard]] const TJobResult &result() const { return res; }
    [[nodiscard]] QString device() const { return res.device; }
    [[nodiscard]] QByteArray probeReply() const { return res.reply; }

signals:
    // What is under way now, e.g. "reading 37/80".
    void status(const QString &text);
    // The work is done and the port is closed again.
    void finished();

private:
    enum class Step { None, Probe, Read, Write, ReadBack };
    void run(Step step);
    [[nodiscard]] Step firstTransfer() const;
    void transferDone(const TTransferOutcome &outcome);
    void opened(bool openedOk);
    void finish(TJobOutcome outcome, const QString &error = QString());
    [[nodiscard]] QString failureText(const TTransferOutcome &o) const;
    // The kdxctl command this job is part of ("write", "apply" ...), for advice.
    [[nodiscard]] QString commandName() const;

    TJobKind kind;
    TConfigImage target;
    std::function<TConfigImage(const TConfigImage &)> resolve;
    bool probeFirst, verify;
    bool allBytes = false;
    TPortTable ports;
    TLockPlaces places;
    std::unique_ptr<TReaderLink> link;
    TTransfer *transfer = nullptr;
    Step step = Step::None;
    TJobResult res;
    bool finishedFlag = false;
    std::atomic<bool> stopAsked{false};
};
