#include "core/link.h"

#include <QCoreApplication>
#include <QEventLoop>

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
    : QObject(parent), Comm1(std::move(ports))
{
    Comm1.setObjectName(QStringLiteral("Comm1"));
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kReplyTime);
    // A coarse timer may fire up to 5 % early; the reply time is 1000 ms.
    Timer1.setTimerType(Qt::PreciseTimer);
    connect(&Timer1, &QTimer::timeout, this, &TReaderLink::Timer1Timer);
    connect(&Comm1, &TComm::lineFault, this, [this]() { faulted = true; });
}

void TReaderLink::Timer1Timer() { Timer1.stop(); }

bool TReaderLink::OpenReaderPort()
{
    for (int n = 1; n <= 4; ++n) {
        Comm1.setCommPort(n);
        try {
            Comm1.setPortOpen(true);
            return true;
        } catch (const ECommError &) {
            // Port n is unavailable; try the next one.
        }
    }
    return false;
}

bool TReaderLink::ProbeReader()
{
    const auto reply = exchange(QByteArrayLiteral("\r"), 6);
    return reply && JudgeProbe(*reply);
}

bool TReaderLink::ExchangeOK(const QByteArray &command)
{
    const auto reply = exchange(command + '\r', 3);
    return reply && JudgeOK(*reply);
}

int TReaderLink::ExchangeHex(const QByteArray &command)
{
    const auto reply = exchange(command + '\r', 3);
    return reply ? JudgeHex(*reply) : -1;
}

std::optional<QByteArray> TReaderLink::exchange(const QByteArray &text, int threshold)
{
    // One exchange at a time: a call from a handler running inside the wait
    // would empty the receive buffer and stop the timer of the one waiting.
    if (waiting)
        return std::nullopt;
    if (!Comm1.PortOpen() || Comm1.LineDown())
        return std::nullopt;

    waiting = true;
    faulted = false;
    std::optional<QByteArray> result;

    // Whatever arrived before the command does not count, however much it
    // is: the receive buffer holds 1024 characters, the line may hold more
    // behind them. Bounded, so a line that never stops talking cannot hold
    // the exchange here.
    for (int round = 0; round < 64; ++round)
        if (Comm1.Input().isEmpty())
            break;
    Timer1.start();
    Comm1.Output(text);
    for (;;) {
        if (Comm1.InBufferCount() >= threshold) {
            Timer1.stop();
            result = Comm1.Input();
            break;
        }
        if (faulted)
            break;
        // Blocks until something happens (characters, the timer, a window
        // event) instead of spinning, then handles everything pending.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!Timer1.isActive() || faulted)
            break;
    }
    Timer1.stop();
    waiting = false;
    return result;
}

std::optional<TConfigImage> UploadImage(TReaderLink &link)
{
    TConfigImage buffer{};
    for (int a = 0; a < kImageSize; ++a) {
        const int value = link.ExchangeHex(ReadCommand(a));
        if (value < 0)
            return std::nullopt;
        buffer[a] = quint8(value);
    }
    return buffer;
}

TDownloadOutcome DownloadImage(TReaderLink &link, const TConfigImage &image)
{
    for (int a = 0; a < kImageSize; ++a) {
        // image[a] is read only now, so edits made during earlier waits count.
        if (!link.ExchangeOK(WriteCommand(a, image[a])))
            return TDownloadOutcome::WriteFailed;
    }
    return link.ExchangeOK(kCloseCommand) ? TDownloadOutcome::Complete
                                          : TDownloadOutcome::CloseFailed;
}
