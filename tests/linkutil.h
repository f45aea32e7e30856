#pragma once

// Runs the event-driven link and transfers to their end from a test, the way
// a caller's event loop would.

#include "core/link.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace linkutil {

// A pseudo-terminal with nobody answering on it.
struct BarePty {
    int master = -1;
    QString path;
    BarePty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = QString::fromLocal8Bit(ptsname(master));
    }
    ~BarePty()
    {
        if (master >= 0)
            ::close(master);
    }
    BarePty(const BarePty &) = delete;
    BarePty &operator=(const BarePty &) = delete;
};

// Runs the event loop until `done` is true or `timeoutMs` have passed,
// handling each event as it comes and asking `done` after each. (QTest::qWaitFor
// sleeps 10 ms between its passes: each exchange of a transfer would take
// 10 ms more, and a whole test's transfers minutes on a loaded machine.)
inline bool WaitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // the loop wakes at the deadline though nothing else happens
    wake.setSingleShot(true);
    wake.start(timeoutMs);
    bool ended = done();
    while (!ended && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ended = done();
    }
    return ended;
}

// What a whole transfer sends, in order; a failed one sends a prefix of it.
inline QStringList UploadCommands()
{
    QStringList commands;
    for (int a = 0; a < kImageSize; ++a)
        commands << QString::fromLatin1(ReadCommand(a));
    return commands;
}

inline QStringList DownloadCommands(const TConfigImage &image)
{
    QStringList commands;
    for (int a = 0; a < kImageSize; ++a)
        commands << QString::fromLatin1(WriteCommand(a, image[a]));
    commands << QString::fromLatin1(kCloseCommand);
    return commands;
}

// Starts `transfer`, runs the event loop until it has finished, and returns
// its outcome (a LineFault with address -2 if it never finished).
inline TTransferOutcome Run(TTransfer *transfer, int timeoutMs = 60000)
{
    std::unique_ptr<TTransfer> owned(transfer);
    std::optional<TTransferOutcome> seen;
    int count = 0;
    QObject::connect(transfer, &TTransfer::finished, [&](const TTransferOutcome &o) {
        seen = o;
        ++count;
    });
    transfer->start();
    if (!WaitUntil([&]() { return seen.has_value(); }, timeoutMs)) {
        TTransferOutcome none;
        none.result = TTransferResult::LineFault;
        none.address = -2;
        return none;
    }
    // finished() comes once: a second one would show here.
    QTest::qWait(0);
    if (count != 1)
        seen->address = -3;
    return *seen;
}

struct TExchanged {
    bool started = false;
    TTransferResult result = TTransferResult::LineFault;
    QByteArray reply;
};

// One exchange of `text` on the link, run to its end.
inline TExchanged RunExchange(TReaderLink &link, const QByteArray &text, int threshold)
{
    TExchanged got;
    bool ended = false;
    QMetaObject::Connection c = QObject::connect(
        &link, &TReaderLink::exchanged, [&](TTransferResult result, const QByteArray &reply) {
            got.result = result;
            got.reply = reply;
            ended = true;
        });
    got.started = link.Exchange(text, threshold);
    if (got.started)
        (void)WaitUntil([&]() { return ended; }, 60000);
    QObject::disconnect(c);
    return got;
}

// The exchanges of old, by their results: false / -1 on any failure.
inline bool ExchangeOK(TReaderLink &link, const QByteArray &command)
{
    const TExchanged e = RunExchange(link, command + '\r', kReplyThreshold);
    return e.started && e.result == TTransferResult::Complete && JudgeOK(e.reply);
}

inline int ExchangeHex(TReaderLink &link, const QByteArray &command)
{
    const TExchanged e = RunExchange(link, command + '\r', kReplyThreshold);
    return e.started && e.result == TTransferResult::Complete ? JudgeHex(e.reply) : -1;
}

inline bool ProbeReader(TReaderLink &link) { return Run(TTransfer::probe(link)).ok(); }

inline std::optional<TConfigImage> UploadImage(TReaderLink &link)
{
    const TTransferOutcome o = Run(TTransfer::upload(link));
    if (!o.ok())
        return std::nullopt;
    return o.image;
}

enum class TDownloadOutcome { Complete, WriteFailed, CloseFailed };

inline TDownloadOutcome DownloadImage(TReaderLink &link, const TConfigImage &image)
{
    const TTransferOutcome o = Run(TTransfer::download(link, image));
    if (o.ok())
        return TDownloadOutcome::Complete;
    return o.address == kImageSize ? TDownloadOutcome::CloseFailed : TDownloadOutcome::WriteFailed;
}

} // namespace linkutil
