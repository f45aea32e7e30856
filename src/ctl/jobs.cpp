/*
 * Carries one job through its port as a chain of transfers that report back by signals. start()
 * opens the link, opened() picks the first step, run() starts the transfer of a step, and
 * transferDone() judges how it ended and either runs the next step or ends the job. The longest
 * chain is probe, read, write, read-back; which of these take place depends on the kind of job, on
 * the probe and verify settings and on whether the target must first be made from the reader's
 * image. `step`, `transfer` and `res` tie these methods together, and an ending, good or bad, goes
 * through finish(), which closes the port and lets only the first outcome stand.
 */
#include "ctl/jobs.h"

#include "core/trace.h"

#include <QMetaMethod>
#include <QThread>

#include <algorithm>

QString OutcomeName(TJobOutcome outcome)
{
    switch (outcome) {
    case TJobOutcome::Ok:
        return QStringLiteral("ok");
    case TJobOutcome::Different:
        return QStringLiteral("different");
    case TJobOutcome::Mismatch:
        return QStringLiteral("mismatch");
    case TJobOutcome::NoPort:
        return QStringLiteral("no-port");
    case TJobOutcome::NoReader:
        return QStringLiteral("no-reader");
    case TJobOutcome::CommError:
        return QStringLiteral("communication-error");
    case TJobOutcome::FileError:
        return QStringLiteral("file-error");
    case TJobOutcome::Interrupted:
        return QStringLiteral("interrupted");
    }
    return QString();
}

QString TPortJob::commandName() const
{
    switch (kind) {
    case TJobKind::Probe:
        return QStringLiteral("probe");
    case TJobKind::Read:
        return QStringLiteral("read");
    case TJobKind::Write:
        return QStringLiteral("write");
    case TJobKind::Verify:
        return QStringLiteral("verify");
    case TJobKind::Apply:
        return QStringLiteral("apply");
    }
    return QString();
}

// A Probe job gets probeFirst whatever the caller passed; without it firstTransfer() would send
// the job into a read.
TPortJob::TPortJob(TJobKind kind, TPortTable ports, const TConfigImage &target, bool probeFirst,
                   bool verify, QObject *parent)
    : QObject(parent),
      kind(kind),
      target(target),
      probeFirst(probeFirst || kind == TJobKind::Probe),
      verify(verify),
      ports(std::move(ports))
{
    // `this->` matters here: the bare name is the parameter, whose contents have been moved into
    // the member. The table may be empty, which start() reports, so the first entry is taken with
    // value() and not by index.
    res.device = this->ports.value(0);
    res.target = target;
    res.haveTarget = true;
}

// The target given to the constructor no longer counts. haveTarget stays false until the read has
// succeeded and transferDone() has called `resolve`, so a job that fails before that reports no
// target.
void TPortJob::setTargetFrom(std::function<TConfigImage(const TConfigImage &)> r)
{
    resolve = std::move(r);
    res.haveTarget = false;
}

// Only a write with a fixed target can do without the reader's image. A verify or an apply
// compares with it, and a `resolve` function takes it as its input.
TPortJob::Step TPortJob::firstTransfer() const
{
    return kind == TJobKind::Write && !resolve ? Step::Write : Step::Read;
}

// QObject would delete the children only in its own destructor, which runs after the members,
// `link` among them, are gone. Hence they are deleted by hand while the link still exists.
TPortJob::~TPortJob()
{
    if (transfer)
        transfer->abort();
    // The transfers (the one under way and those waiting for their deferred
    // delete) go before the link they use.
    qDeleteAll(findChildren<TTransfer *>(Qt::FindDirectChildrenOnly));
    transfer = nullptr;
}

void TPortJob::start()
{
    // Made here and not in the constructor, so that the link belongs to the thread that runs
    // start(). The lock places must be set before OpenReaderPort() looks at the ports.
    link = std::make_unique<TReaderLink>(ports);
    link->Comm1.setLockPlaces(places);
    if (ports.isEmpty()) {
        res.device = QStringLiteral("COM1-COM4");
        finish(TJobOutcome::NoPort,
               QStringLiteral("no serial device (ttyUSB*, ttyACM*, ttyS*) is there; plug the "
                              "reader's adapter in, or give --port"));
        return;
    }
    opened(link->OpenReaderPort());
}

// Moving a QObject takes its children along, but the link is held by a unique_ptr and is not a
// child, so it needs a move of its own. It is null when start() never ran.
void TPortJob::moveHome(QThread *home)
{
    if (link)
        link->moveToThread(home);
    moveToThread(home);
}

// The flag is set before the call is posted. While start() is busy opening the port, a call from
// another thread waits in the event loop; opened() sees the flag first and ends the job before any
// transfer starts. The posted interrupt() then finds the job finished and does nothing.
void TPortJob::askToStop()
{
    stopAsked = true;
    QMetaObject::invokeMethod(this, &TPortJob::interrupt);
}

void TPortJob::opened(bool openedOk)
{
    if (stopAsked) {
        finish(TJobOutcome::Interrupted, QStringLiteral("interrupted before the transfer started"));
        return;
    }
    const auto &failures = link->openFailureList();
    for (const auto &f : failures)
        if (f.busy)
            res.skipped << TSkippedPort{f.com, f.device, f.why};
    if (!openedOk && ports.size() == 1 && !failures.isEmpty()) {
        // A port named by the user is that device, not "COM1".
        const auto &f = failures.front();
        res.busy = f.busy;
        finish(TJobOutcome::NoPort,
               f.busy ? f.why + QStringLiteral("; close the program that holds it, or give "
                                               "another port")
                      : QStringLiteral("cannot open the port: %1; run 'kdxctl ports' to see why")
                            .arg(f.why));
        return;
    }
    if (!openedOk) {
        if (ports.size() > 1)
            res.device = QStringLiteral("COM1-COM%1").arg(ports.size());
        const QStringList why = link->openFailures();
        // One busy port among several is enough to mark the whole failure as busy, even if the
        // others failed for other reasons.
        res.busy =
            std::any_of(failures.begin(), failures.end(), [](const auto &f) { return f.busy; });
        finish(
            TJobOutcome::NoPort,
            QStringLiteral("cannot open the port (%1); run 'kdxctl ports' to see why")
                .arg(why.isEmpty() ? QStringLiteral("no port") : why.join(QStringLiteral("; "))));
        return;
    }
    // CommPort() counts from 1 and the table from 0: COM2 is entry 1.
    res.device = ports.value(link->Comm1.CommPort() - 1);
    if (probeFirst)
        run(Step::Probe);
    else
        run(firstTransfer());
}

void TPortJob::run(Step next)
{
    // Set before the transfer exists, because the progress handler and transferDone() read `step`
    // to know what they are being told about.
    step = next;
    // The old transfer is usually the sender of the signal being handled, as transferDone() calls
    // run(). Deleting it at once would destroy it inside its own emit, so the event loop does it
    // later.
    if (transfer) {
        transfer->deleteLater();
        transfer = nullptr;
    }
    switch (step) {
    case Step::Probe:
        res.phase = QStringLiteral("probe");
        transfer = TTransfer::probe(*link, this);
        emit status(QStringLiteral("probing"));
        break;
    case Step::Read:
    case Step::ReadBack:
        res.phase = step == Step::Read ? QStringLiteral("read") : QStringLiteral("read-back");
        transfer = TTransfer::upload(*link, this);
        emit status(step == Step::Read ? QStringLiteral("reading 0/80")
                                       : QStringLiteral("reading back 0/80"));
        break;
    case Step::Write:
        res.phase = QStringLiteral("write");
        // An apply has just read the reader: only what differs is written.
        if (kind == TJobKind::Apply && !allBytes && res.haveImage) {
            transfer = TTransfer::downloadChanges(*link, target, res.image, this);
            // Counts the bytes that differ, for the first status text only: with 3 differing bytes
            // it says "writing 0/3".
            int n = 0;
            for (int a = 0; a < kImageSize; ++a)
                n += target[a] != res.image[a] ? 1 : 0;
            emit status(QStringLiteral("writing 0/%1").arg(n));
        } else {
            transfer = TTransfer::download(*link, target, this);
            emit status(QStringLiteral("writing 0/80"));
        }
        break;
    case Step::None:
        return;
    }
    // Both connections are made before start(), so that nothing the transfer reports from then on
    // is missed.
    connect(transfer, &TTransfer::finished, this, &TPortJob::transferDone);
    connect(transfer, &TTransfer::progress, this, [this](int done, int total) {
        if (step == Step::Write && done > 0)
            res.changed = true;
        res.address = done; // the exchange under way next
        // Told on every exchange; made only for a listener.
        if (!isSignalConnected(QMetaMethod::fromSignal(&TPortJob::status)))
            return;
        const QString what = step == Step::Write      ? QStringLiteral("writing")
                             : step == Step::ReadBack ? QStringLiteral("reading back")
                                                      : QStringLiteral("reading");
        emit status(QStringLiteral("%1 %2/%3").arg(what).arg(done).arg(total));
    });
    transfer->start();
}

// Names the exchange first, then what went wrong with it. Address 37 of a read gives "the read of
// address 37 (0x25)"; an address equal to kImageSize lies past the last byte and stands for the
// closing command. A completed transfer gives an empty text.
QString TPortJob::failureText(const TTransferOutcome &o) const
{
    QString exchange;
    if (o.kind == TTransferKind::Probe)
        exchange = QStringLiteral("the probe");
    else if (o.address == kImageSize)
        exchange = QStringLiteral("the closing command 8400");
    else
        exchange = QStringLiteral("the %1 of address %2 (0x%3)")
                       .arg(o.kind == TTransferKind::Download ? QStringLiteral("write")
                                                              : QStringLiteral("read"))
                       .arg(o.address)
                       .arg(o.address, 2, 16, QLatin1Char('0'));
    // Where a reply is quoted, both texts go into one arg() call. With chained calls, a "%2"
    // inside the text put in first would be taken for a place marker.
    switch (o.result) {
    case TTransferResult::NoReply:
        return o.reply.isEmpty() ? QStringLiteral("no reply to %1").arg(exchange)
                                 : QStringLiteral("no complete reply to %1 (got \"%2\")")
                                       .arg(exchange, Printable(o.reply));
    case TTransferResult::BadReply:
        return QStringLiteral("unexpected reply \"%1\" to %2").arg(Printable(o.reply), exchange);
    case TTransferResult::LineFault:
        return QStringLiteral("the line failed during %1 (unplugged?)").arg(exchange);
    case TTransferResult::Busy:
        return QStringLiteral("another transfer holds the port");
    case TTransferResult::Complete:
        break;
    }
    return QString();
}

void TPortJob::transferDone(const TTransferOutcome &o)
{
    const Step was = step;
    if (o.kind == TTransferKind::Probe)
        res.reply = o.reply;
    // A write the reader acknowledged changed it (the progress says so); so
    // may one it did not answer. Only a first write refused with ERROR left
    // it as it was.
    const bool refusedFirst =
        o.result == TTransferResult::BadReply && o.address == 0 && JudgeProbe(o.reply);
    // Taken before the success check, so that a write that broke off still reports how many
    // commands it sent.
    if (o.kind == TTransferKind::Download)
        res.bytesWritten = o.writes;
    if (o.kind == TTransferKind::Download && !o.ok() && o.exchanges > 0 && !refusedFirst)
        res.changed = true;
    if (!o.ok()) {
        res.address = o.address;
        const QString what = failureText(o);
        // A port on which the very first exchange finds no reader has none.
        const bool noReader =
            was == Step::Probe ||
            (was == Step::Read && !probeFirst && o.address == 0 &&
             (o.result == TTransferResult::NoReply || o.result == TTransferResult::BadReply));
        if (noReader) {
            finish(TJobOutcome::NoReader,
                   QStringLiteral("%1: no reader in configuration mode answers; check the cable "
                                  "and put the reader in configuration mode")
                       .arg(what));
            return;
        }
        QString advice =
            QStringLiteral("check the cable and run the %1 again")
                .arg(kind == TJobKind::Read ? QStringLiteral("command") : commandName());
        // The refused first write must be tested before the general case, whose advice says that
        // the reader holds part of the new setup.
        if (was == Step::Write && refusedFirst)
            advice = QStringLiteral("the reader refused the first write and kept its setup; check "
                                    "that it is in configuration mode and run the %1 again")
                         .arg(commandName());
        else if (was == Step::Write)
            advice = QStringLiteral("the reader holds part of the new setup; run the %1 again")
                         .arg(commandName());
        finish(TJobOutcome::CommError, what + QStringLiteral("; ") + advice);
        return;
    }
    switch (was) {
    case Step::Probe:
        res.address = -1;
        if (kind == TJobKind::Probe)
            finish(TJobOutcome::Ok);
        else
            run(firstTransfer());
        return;
    case Step::Read:
        res.image = o.image;
        res.haveImage = true;
        res.address = -1;
        // Must come before the comparisons and the write below, which use `target`.
        if (resolve) {
            target = resolve(o.image);
            res.target = target;
            res.haveTarget = true;
        }
        // An apply that finds the reader equal to the target ends here even with
        // setAllBytes(true), and `changed` stays false.
        if (kind == TJobKind::Read)
            finish(TJobOutcome::Ok);
        else if (kind == TJobKind::Write)
            run(Step::Write); // the setup put on what the reader held
        else if (kind == TJobKind::Verify)
            finish(o.image == target ? TJobOutcome::Ok : TJobOutcome::Different);
        else if (o.image == target)
            finish(TJobOutcome::Ok); // apply: already so; nothing is written
        else
            run(Step::Write);
        return;
    case Step::Write:
        res.changed = true;
        res.address = -1;
        if (verify)
            run(Step::ReadBack);
        else
            finish(TJobOutcome::Ok);
        return;
    case Step::ReadBack:
        res.address = -1;
        // The image read back is compared but not stored: res.image keeps what the reader held
        // before the write, if that was read. Address 12 written as 5 and read as 255 becomes the
        // entry {12, 5, 255}.
        for (int a = 0; a < kImageSize; ++a)
            if (o.image[a] != target[a])
                res.mismatches << TMismatch{a, target[a], o.image[a]};
        if (res.mismatches.isEmpty())
            finish(TJobOutcome::Ok);
        else
            finish(TJobOutcome::Mismatch,
                   QStringLiteral("%1 address(es) read back otherwise than written; the reader "
                                  "did not keep them: run the %2 again, or replace the reader")
                       .arg(res.mismatches.size())
                       .arg(commandName()));
        return;
    case Step::None:
        return;
    }
}

void TPortJob::interrupt()
{
    if (finishedFlag)
        return;
    // The count is fetched while the transfer is still at hand, since finish() lets go of it.
    if (transfer && step == Step::Write)
        res.bytesWritten = transfer->writes();
    if (transfer)
        transfer->abort();
    QString what;
    if (step == Step::Write) {
        // The command under way went out: the reader may have stored it.
        res.changed = true;
        // The address is still -1 when no progress has come since the write began; the message
        // then says 0.
        what = QStringLiteral("interrupted during the write at address %1: the reader holds part "
                              "of the new setup; run the %2 again")
                   .arg(qMax(res.address, 0))
                   .arg(commandName());
    } else if (step == Step::None)
        what = QStringLiteral("interrupted before the transfer started");
    else
        what =
            QStringLiteral("interrupted during the %1; nothing was changed by it").arg(res.phase);
    finish(TJobOutcome::Interrupted, what);
}

// Later calls return at once, so a second ending can neither replace the first outcome nor emit
// finished() twice.
void TPortJob::finish(TJobOutcome outcome, const QString &error)
{
    if (finishedFlag)
        return;
    finishedFlag = true;
    step = Step::None;
    res.outcome = outcome;
    res.error = error;
    if (transfer) {
        transfer->deleteLater();
        transfer = nullptr;
    }
    // The port is closed as soon as this port's work is done.
    if (link)
        link->Comm1.setPortOpen(false);
    // Comes last, so that a listener finds the result complete and the port closed.
    emit finished();
}
