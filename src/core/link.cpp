#include "core/link.h"

#include "core/portlock.h"

#include "core/trace.h"

namespace {

QByteArray Hex2(int value)
{
    return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0');
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool JudgeOK(const QByteArray &reply) { return reply == "OK\r"; }

bool JudgeProbe(const QByteArray &reply) { return reply == "ERROR\r"; }

int JudgeHex(const QByteArray &reply)
{
    // Exactly two characters other than CR, then CR; both must be hex digits.
    if (reply.size() != 3 || reply.indexOf('\r') != 2)
        return -1;
    const int high = HexDigit(reply.at(0));
    const int low = HexDigit(reply.at(1));
    if (high < 0 || low < 0)
        return -1;
    return high * 16 + low;
}

QByteArray ReadCommand(int address) { return QByteArrayLiteral("8000") + Hex2(address); }

QByteArray WriteCommand(int address, quint8 value)
{
    return QByteArrayLiteral("8200") + Hex2(address) + Hex2(value);
}

TReaderLink::TReaderLink(TPortTable ports, QObject *parent)
    : QObject(parent), Comm1(std::move(ports), this), Timer1(this), later(this)
{
    Comm1.setObjectName(QStringLiteral("Comm1"));
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kReplyTime);
    Timer1.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the reply time is 1000 ms.
    Timer1.setTimerType(Qt::PreciseTimer);
    later.setSingleShot(true);
    later.setInterval(0);
    connect(&Timer1, &QTimer::timeout, this, &TReaderLink::Timer1Timer);
    connect(&Comm1, &TComm::received, this, &TReaderLink::received);
    connect(&Comm1, &TComm::lineFault, this, &TReaderLink::lineFailed);
    connect(&later, &QTimer::timeout, this, [this]() { end(pending, QByteArray()); });
}

bool TReaderLink::OpenReaderPort()
{
    failures.clear();
    failureList.clear();
    const TSharedProcessLook sharedLook;
    for (int n = 1; n <= 4; ++n) {
        Comm1.setCommPort(n);
        try {
            Comm1.setPortOpen(true);
            return true;
        } catch (const ECommError &) {
            // Port n is unavailable (a port another program holds too); try
            // the next one. A COM n beyond the table stands for no device and
            // is not worth a line.
            if (n <= Comm1.ports().size()) {
                failures << QStringLiteral("COM%1 %2: %3")
                                .arg(n)
                                .arg(Comm1.ports().at(n - 1), Comm1.OpenError());
                failureList << TOpenFailure{n, Comm1.ports().at(n - 1), Comm1.OpenError(),
                                            Comm1.OpenBusy()};
            }
        }
    }
    return false;
}

bool TReaderLink::Exchange(const QByteArray &text, int count)
{
    if (waiting)
        return false;
    waiting = true;
    threshold = count;
    pending = TTransferResult::Complete;
    if (!Comm1.PortOpen() || Comm1.LineDown()) {
        pending = TTransferResult::LineFault;
        later.start();
        return true;
    }
    // Whatever arrived before the command does not count, however much it is.
    Comm1.Discard();
    // The command goes out first and the reply time is set after it: the
    // reader starts on its reply as soon as the command is on the line. A
    // line that failed in the write has ended the exchange already.
    Comm1.Output(text);
    if (waiting && pending == TTransferResult::Complete) {
        deadline = QDeadlineTimer(kReplyTime, Qt::PreciseTimer);
        Timer1.start();
    }
    return true;
}

void TReaderLink::abortExchange()
{
    Timer1.stop();
    later.stop();
    waiting = false;
}

void TReaderLink::received()
{
    if (!waiting || pending != TTransferResult::Complete)
        return;
    if (Comm1.InBufferCount() < threshold)
        return;
    // The reply time ran out before these characters were seen: Timer1's
    // event is due in this same pass, and the exchange has timed out.
    if (deadline.hasExpired()) {
        Timer1Timer();
        return;
    }
    end(TTransferResult::Complete, Comm1.Input());
}

void TReaderLink::Timer1Timer()
{
    Timer1.stop();
    if (waiting && pending == TTransferResult::Complete) {
        const QByteArray sofar = Comm1.Pending();
        if (trace::Enabled())
            trace::Event(Comm1.device(),
                         QStringLiteral("no complete reply within %1 ms").arg(kReplyTime.count()));
        end(TTransferResult::NoReply, sofar);
    }
}

void TReaderLink::lineFailed()
{
    if (!waiting || pending != TTransferResult::Complete)
        return;
    // At once, but from the event loop: the fault may be reported from inside
    // the write of Exchange() itself.
    Timer1.stop();
    pending = TTransferResult::LineFault;
    later.start();
}

void TReaderLink::end(TTransferResult result, const QByteArray &reply)
{
    later.stop();
    waiting = false;
    pending = TTransferResult::Complete;
    emit exchanged(result, reply);
    // Stopped only now, so that the next command of the transfer, sent from
    // the handler, goes out first; that exchange has set the timer again.
    // Until then a timeout of the ended exchange finds nothing waiting.
    if (!waiting)
        Timer1.stop();
}

TTransfer::TTransfer(TReaderLink &link, TTransferKind kind, const TConfigImage &image,
                     QObject *parent)
    : QObject(parent), link(link)
{
    outcome.kind = kind;
    outcome.image = image;
    connect(&link, &TReaderLink::exchanged, this, &TTransfer::exchanged);
}

TTransfer *TTransfer::probe(TReaderLink &link, QObject *parent)
{
    return new TTransfer(link, TTransferKind::Probe, {}, parent);
}

TTransfer *TTransfer::upload(TReaderLink &link, QObject *parent)
{
    return new TTransfer(link, TTransferKind::Upload, {}, parent);
}

TTransfer *TTransfer::download(TReaderLink &link, const TConfigImage &image, QObject *parent)
{
    return new TTransfer(link, TTransferKind::Download, image, parent);
}

TTransfer *TTransfer::downloadChanges(TReaderLink &link, const TConfigImage &image,
                                      const TConfigImage &held, QObject *parent)
{
    auto *t = new TTransfer(link, TTransferKind::Download, image, parent);
    t->toWrite = 0;
    for (int a = 0; a < kImageSize; ++a) {
        t->skipped[a] = image[a] == held[a];
        t->toWrite += t->skipped[a] ? 0 : 1;
    }
    return t;
}

TTransfer::~TTransfer() { release(); }

int TTransfer::nextWrite(int from) const
{
    while (from < kImageSize && skipped[from])
        ++from;
    return from;
}

void TTransfer::start()
{
    if (state == State::Running || state == State::Ending)
        return;
    TTransferOutcome fresh;
    fresh.kind = outcome.kind;
    if (fresh.kind == TTransferKind::Download)
        fresh.image = outcome.image;
    outcome = fresh;
    state = State::Running;
    acked = 0;
    at = outcome.kind == TTransferKind::Probe      ? -1
         : outcome.kind == TTransferKind::Download ? nextWrite(0)
                                                   : 0;
    buffer = {};
    if ((link.owner && link.owner != this) || link.busy()) {
        at = -1;
        finish(TTransferResult::Busy);
        return;
    }
    if (!link.Comm1.PortOpen() || link.Comm1.LineDown()) {
        at = -1;
        finish(TTransferResult::LineFault);
        return;
    }
    link.owner = this;
    next();
}

void TTransfer::next()
{
    // The line may have failed in the same pass as the last reply came.
    if (!link.Comm1.PortOpen() || link.Comm1.LineDown()) {
        finish(TTransferResult::LineFault);
        return;
    }
    QByteArray text;
    int threshold = kReplyThreshold;
    switch (outcome.kind) {
    case TTransferKind::Probe:
        text = QByteArrayLiteral("\r");
        threshold = kProbeThreshold;
        break;
    case TTransferKind::Upload:
        text = ReadCommand(at) + '\r';
        break;
    case TTransferKind::Download:
        text = (at < kImageSize ? WriteCommand(at, outcome.image[at]) : kCloseCommand) + '\r';
        break;
    }
    if (!link.Exchange(text, threshold)) {
        // Only an exchange started past this transfer could hold the line.
        finish(TTransferResult::Busy);
        return;
    }
    exchanging = true;
    ++outcome.exchanges;
    if (outcome.kind == TTransferKind::Download && at < kImageSize)
        ++outcome.writes;
}

void TTransfer::exchanged(TTransferResult result, const QByteArray &reply)
{
    if (state != State::Running || link.owner != this || !exchanging)
        return;
    exchanging = false;
    if (result != TTransferResult::Complete) {
        finish(result, reply);
        return;
    }
    switch (outcome.kind) {
    case TTransferKind::Probe:
        finish(JudgeProbe(reply) ? TTransferResult::Complete : TTransferResult::BadReply, reply);
        return;
    case TTransferKind::Upload: {
        const int value = JudgeHex(reply);
        if (value < 0) {
            finish(TTransferResult::BadReply, reply);
            return;
        }
        buffer[at] = quint8(value);
        break;
    }
    case TTransferKind::Download:
        if (!JudgeOK(reply)) {
            finish(TTransferResult::BadReply, reply);
            return;
        }
        if (at == kImageSize) {
            finish(TTransferResult::Complete);
            return;
        }
        ++acked;
        at = nextWrite(at + 1);
        break;
    }
    if (outcome.kind != TTransferKind::Download)
        ++at;
    if (outcome.kind == TTransferKind::Upload && at == kImageSize) {
        emit progress(at, kImageSize);
        // A handler of progress() may have aborted the transfer.
        if (state != State::Running)
            return;
        outcome.image = buffer;
        finish(TTransferResult::Complete);
        return;
    }
    // The next command goes out first: the reader is waiting for it, and
    // whatever the progress is shown with happens while its reply comes. The
    // progress is told even when that command could not go out (the transfer
    // then ends, from the event loop, after it); a handler of progress() that
    // aborts the transfer takes the exchange under way back with it.
    next();
    if (outcome.kind == TTransferKind::Download)
        emit progress(acked, toWrite);
    else
        emit progress(at, kImageSize);
}

void TTransfer::finish(TTransferResult result, const QByteArray &reply)
{
    outcome.result = result;
    outcome.reply = reply;
    outcome.address = result == TTransferResult::Complete ? -1 : at;
    release();
    state = State::Ending;
    // Always from the event loop, so never inside start().
    const quint64 mine = ++generation;
    QMetaObject::invokeMethod(
        this,
        [this, mine]() {
            if (state != State::Ending || generation != mine)
                return;
            state = State::Done;
            emit finished(outcome);
        },
        Qt::QueuedConnection);
}

void TTransfer::release()
{
    if (link.owner != this)
        return;
    if (exchanging)
        link.abortExchange();
    exchanging = false;
    link.owner = nullptr;
}

void TTransfer::abort()
{
    release();
    ++generation;
    if (state == State::Running || state == State::Ending)
        state = State::Done;
}
