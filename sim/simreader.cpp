/*
 * Plays the reader's side of a serial line from one thread that does the reading and writing.
 * start() opens the line and creates the thread; run() then loops over requests from other
 * threads, output that is due, and poll. Bytes read go through received(), which cuts them into
 * commands at each CR, to command(), which picks a reply, and schedule(), which queues it with the
 * time it is due. Other threads reach the image, faults and log under a mutex, and wake the thread
 * through a pipe when it has to act.
 */
#include "simreader.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// 10 bit times (start, 8 data, stop) at 9600 baud.
constexpr auto kCharTime = std::chrono::nanoseconds(10'000'000'000LL / 9600);
constexpr int kMaxLine = 256;

// Without raw mode the terminal would echo replies back as input, turn CR into LF and hold text
// until a line end. A descriptor that is no terminal is left as it is.
void MakeRaw(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return;
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    (void)::tcsetattr(fd, TCSANOW, &t);
}

// Folds digits from the left: "1F" gives 1 * 16 + 15 = 31, while "1f" gives -1. Empty input would
// give 0, so callers check the length first.
int HexValue(const QByteArray &two)
{
    // The reader takes upper-case digits only, as the program sends them.
    int value = 0;
    for (char c : two) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

QByteArray Hex2(int value, bool lower)
{
    QByteArray s = QByteArray::number(value & 0xFF, 16).rightJustified(2, '0');
    return lower ? s.toLower() : s.toUpper();
}

} // namespace

struct TSimReader::Impl {
    mutable QMutex mutex;
    // One condition serves every kind of waiter: commands logged, raw bytes taken, hang-up, stop.
    // A wake-up may be meant for another, so each waiter tests its own state in a loop.
    QWaitCondition changed;

    // Shared, under `mutex`.
    TConfigImage image{};
    TSimFaults faults;
    QStringList log;
    std::function<void(const QString &)> sink;
    QString path;
    QByteArray rawRequest;
    quint64 rawRequested = 0, rawDone = 0;
    bool hangUpRequested = false;
    bool hungUp = false;
    bool stopping = false;

    // Set up by start(), then used by the simulator's thread only.
    int line = -1;      // the master side (or the served device)
    int keepSlave = -1; // our own slave descriptor, so the master never sees EIO
    int wake[2] = {-1, -1};
    std::unique_ptr<QThread> thread;

    QByteArray lineIn;
    bool overlong = false;
    int commands = 0;
    struct Chunk {
        Clock::time_point at;
        QByteArray bytes;
    };
    // Only the front is tested for being due, so a chunk never overtakes one queued before it,
    // even if a later change of the delay makes it due sooner.
    std::deque<Chunk> queued;
    QByteArray writing; // due, not yet taken by the line
    Clock::time_point nextSlot{};
    Clock::time_point inSlot{}; // paced: when the last character taken in has arrived

    void run();
    void hangUpLine();
    void closeLine();
    void poke() const;
    void received(const QByteArray &bytes);
    void command(const QByteArray &text, bool tooLong, Clock::time_point arrived);
    void schedule(const QByteArray &bytes, int delayMs, bool paced, Clock::time_point arrived);
    void flushWrites();
};

// Breaks the thread out of ppoll(). The pipe does not block; if it is full the byte is lost, which
// does no harm because the bytes already in it wake the thread.
void TSimReader::Impl::poke() const
{
    if (wake[1] >= 0) {
        const char c = 1;
        (void)!::write(wake[1], &c, 1);
    }
}

void TSimReader::Impl::hangUpLine()
{
    // Closing the master hangs up every descriptor of the slave. Our own
    // slave descriptor stays open until stop(): it keeps the terminal's number
    // taken until the program has closed its side and dropped its lock file,
    // so no new terminal of that number is made meanwhile.
    if (line >= 0)
        ::close(line);
    line = -1;
    queued.clear();
    writing.clear();
    lineIn.clear();
}

void TSimReader::Impl::closeLine()
{
    hangUpLine();
    if (keepSlave >= 0)
        ::close(keepSlave);
    keepSlave = -1;
}

void TSimReader::Impl::flushWrites()
{
    while (line >= 0 && !writing.isEmpty()) {
        const ssize_t n = ::write(line, writing.constData(), size_t(writing.size()));
        if (n > 0) {
            writing.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            writing.clear(); // the line is gone; nothing to deliver to
        return;
    }
}

void TSimReader::Impl::schedule(const QByteArray &bytes, int delayMs, bool paced,
                                Clock::time_point arrived)
{
    if (bytes.isEmpty())
        return;
    const auto at = arrived + std::chrono::milliseconds(qMax(0, delayMs));
    if (!paced) {
        queued.push_back({at, bytes});
        return;
    }
    // Each character gets its own slot on a fixed grid, so the pace does not
    // drift with the thread's wake-up latency.
    if (nextSlot < at)
        nextSlot = at;
    // A character reaches the other end when its stop bit has gone out.
    for (char c : bytes) {
        // A character takes about 1.04 ms, so "OK\r" on an idle line leaves at about 1.04, 2.08
        // and 3.125 ms after `at`. A reply that finds the line still busy goes on from the last
        // slot.
        nextSlot += kCharTime;
        queued.push_back({nextSlot, QByteArray(1, c)});
    }
}

void TSimReader::Impl::received(const QByteArray &bytes)
{
    bool paced = false;
    {
        // Copied and unlocked before the loop, because command() takes the same mutex and a QMutex
        // cannot be locked twice by one thread.
        QMutexLocker lock(&mutex);
        paced = faults.paced;
    }
    // A pseudo-terminal hands over a whole write at once; on a paced line each
    // character takes its 10 bit times to come in, and a command is answered
    // only once its CR has arrived.
    const auto now = Clock::now();
    // An idle line starts from now, a busy one goes on from its last character. "800010\r" read in
    // one piece on an idle paced line counts as complete after 7 character times, about 7.3 ms.
    if (inSlot < now)
        inSlot = now;
    for (char c : bytes) {
        if (paced)
            inSlot += kCharTime;
        if (c == '\n')
            continue;
        if (c == '\r') {
            const QByteArray text = lineIn;
            const bool tooLong = overlong;
            lineIn.clear();
            overlong = false;
            command(text, tooLong, paced ? inSlot : now);
            if (line < 0)
                return;
            continue;
        }
        if (lineIn.size() < kMaxLine)
            lineIn += c;
        else
            overlong = true;
    }
}

// Works in two parts: log entry, image and choice of reply under the lock, then the sink and the
// queueing without it, so the sink may call methods that lock, such as log(). A thread that sees
// the command in the log also sees its write in the image, though the reply may not have left yet.
void TSimReader::Impl::command(const QByteArray &text, bool tooLong, Clock::time_point arrived)
{
    std::function<void(const QString &)> logSink;
    TSimFaults f;
    QByteArray reply;
    bool answer = true;
    bool hangUpNow = false;
    {
        QMutexLocker lock(&mutex);
        log << QString::fromLatin1(text);
        ++commands;
        logSink = sink;
        f = faults;
        changed.wakeAll();

        // Four characters of command, two of address, two of value: "820010FF" gives address 16
        // and value 255. A part that is absent or malformed gives -1.
        const int address = text.size() >= 6 ? HexValue(text.mid(4, 2)) : -1;
        const bool validAddress = address >= 0 && address < kImageSize;
        const bool silent = f.silentFrom >= 0 && address >= f.silentFrom;
        const int value = text.size() == 8 ? HexValue(text.mid(6, 2)) : -1;
        // The first match wins, so a hang-up goes before a fixed reply, and both before ERROR.
        // `commands` counts from start() and is not reset by clearLog().
        if (f.hangUpAfter >= 0 && commands >= f.hangUpAfter) {
            hangUpNow = true;
        } else if (!f.replyText.isEmpty()) {
            reply = f.replyText;
        } else if (f.errorAll || tooLong) {
            reply = "ERROR\r";
        } else if (text.size() == 6 && text.startsWith("8000") && validAddress) {
            if (silent)
                answer = false;
            else
                reply = Hex2(image[address], f.lowerCase) + '\r';
        } else if (text.size() == 8 && text.startsWith("8200") && validAddress && value >= 0) {
            if (silent) {
                answer = false;
            } else {
                image[address] = quint8(value);
                reply = "OK\r";
            }
        } else if (text == "8400") {
            reply = f.errorOnClose ? "ERROR\r" : "OK\r";
        } else {
            reply = "ERROR\r";
        }
    }
    if (logSink)
        logSink(QString::fromLatin1(text));
    if (hangUpNow) {
        // The flag goes up before the line closes: whoever sees the hang-up
        // on the other side finds it set.
        QMutexLocker lock(&mutex);
        hungUp = true;
        hangUpLine();
        changed.wakeAll();
        return;
    }
    if (!answer)
        return;
    // The faults add up: with noise "ab", "OK\r" goes out as "abXK\r\n" when garble and lengthen
    // are both on.
    if (f.garble && !reply.isEmpty())
        reply[0] = 'X';
    if (f.lengthen)
        reply += '\n';
    schedule(f.noise + reply, f.delayMs, f.paced, arrived);
}

void TSimReader::Impl::run()
{
    // Paced characters leave on their slots, not up to 50 us later.
    (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    char buffer[512];
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            if (stopping)
                break;
            if (hangUpRequested) {
                hangUpRequested = false;
                hungUp = true;
                hangUpLine();
                changed.wakeAll();
            }
            // Raw bytes skip the queue and go ahead of replies not yet due, but behind bytes
            // already in `writing`. rawDone rises even if a full line leaves some of them there.
            if (rawRequested != rawDone) {
                writing += rawRequest;
                rawRequest.clear();
                flushWrites();
                rawDone = rawRequested;
                changed.wakeAll();
            }
        }

        auto now = Clock::now();
        while (!queued.empty() && queued.front().at <= now) {
            writing += queued.front().bytes;
            queued.pop_front();
        }
        flushWrites();

        pollfd fds[2] = {{wake[0], POLLIN, 0}, {line, short(POLLIN), 0}};
        // Asked for only with bytes pending: a line that can take output is ready nearly all the
        // time, and the loop would spin.
        if (line >= 0 && !writing.isEmpty())
            fds[1].events |= POLLOUT;
        const nfds_t count = line >= 0 ? 2 : 1;
        timespec ts{};
        timespec *timeout = nullptr;
        if (!queued.empty() && writing.isEmpty()) {
            // Wake a little early and poll without sleeping for the rest:
            // waking from idle takes tens of microseconds.
            const auto wait =
                std::max(queued.front().at - Clock::now() - std::chrono::microseconds(150),
                         Clock::duration::zero());
            // A chunk due in 1040 us gives a sleep of 890 us; in the last 150 us the wait is zero
            // and the loop turns until the chunk is due. With nothing queued there is no timeout,
            // and ppoll() sleeps until a descriptor is ready.
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            ts.tv_sec = time_t(ns / 1'000'000'000);
            ts.tv_nsec = long(ns % 1'000'000'000);
            timeout = &ts;
        }
        const int ready = ::ppoll(fds, count, timeout, nullptr);
        if (ready < 0)
            continue; // EINTR
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {}
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(line, buffer, sizeof buffer);
            if (n > 0) {
                received(QByteArray(buffer, qsizetype(n)));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The other end of a served device went away; don't spin on it.
                if (keepSlave < 0) {
                    QMutexLocker lock(&mutex);
                    hungUp = true;
                    closeLine();
                    changed.wakeAll();
                }
            }
        }
    }
    closeLine();
}

TSimReader::TSimReader() : d(std::make_unique<Impl>()) {}

TSimReader::~TSimReader() { stop(); }

bool TSimReader::start(const QString &device)
{
    stop();
    int line = -1, keepSlave = -1;
    QString path;
    if (device.isEmpty()) {
        line = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (line < 0)
            return false;
        const char *name = nullptr;
        if (::grantpt(line) != 0 || ::unlockpt(line) != 0 || !(name = ::ptsname(line))) {
            ::close(line);
            return false;
        }
        path = QString::fromLocal8Bit(name);
        keepSlave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (keepSlave < 0) {
            ::close(line);
            return false;
        }
        MakeRaw(keepSlave);
    } else {
        line = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line < 0)
            return false;
        path = device;
    }
    MakeRaw(line);
    ::fcntl(line, F_SETFL, ::fcntl(line, F_GETFL) | O_NONBLOCK);
    ::fcntl(line, F_SETFD, FD_CLOEXEC);
    if (::pipe2(d->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::close(line);
        if (keepSlave >= 0)
            ::close(keepSlave);
        return false;
    }

    {
        QMutexLocker lock(&d->mutex);
        // Image, faults and sink are left alone, so they can be set before start() and last
        // through a restart.
        d->path = path;
        d->log.clear();
        d->stopping = false;
        d->hungUp = false;
        d->hangUpRequested = false;
        d->rawRequest.clear();
        d->rawRequested = d->rawDone = 0;
    }
    d->line = line;
    d->keepSlave = keepSlave;
    d->commands = 0;
    d->lineIn.clear();
    d->overlong = false;
    d->nextSlot = d->inSlot = {};
    d->thread.reset(QThread::create([impl = d.get()]() { impl->run(); }));
    d->thread->setObjectName(QStringLiteral("TSimReader"));
    d->thread->start();
    return true;
}

// Sets the flag, wakes waiting callers and the thread, and closes the pipe only after the thread
// has ended, since run() polls it until then. Called from the log sink, it would make the thread
// wait for itself.
void TSimReader::stop()
{
    if (!d->thread)
        return;
    {
        QMutexLocker lock(&d->mutex);
        d->stopping = true;
        d->changed.wakeAll();
    }
    d->poke();
    d->thread->wait();
    d->thread.reset();
    ::close(d->wake[0]);
    ::close(d->wake[1]);
    d->wake[0] = d->wake[1] = -1;
}

QString TSimReader::portName() const
{
    QMutexLocker lock(&d->mutex);
    return d->path;
}

void TSimReader::setImage(const TConfigImage &image)
{
    QMutexLocker lock(&d->mutex);
    d->image = image;
}

TConfigImage TSimReader::image() const
{
    QMutexLocker lock(&d->mutex);
    return d->image;
}

void TSimReader::setFaults(const TSimFaults &faults)
{
    QMutexLocker lock(&d->mutex);
    d->faults = faults;
}

TSimFaults TSimReader::faults() const
{
    QMutexLocker lock(&d->mutex);
    return d->faults;
}

QStringList TSimReader::log() const
{
    QMutexLocker lock(&d->mutex);
    return d->log;
}

void TSimReader::clearLog()
{
    QMutexLocker lock(&d->mutex);
    d->log.clear();
}

bool TSimReader::waitForCommands(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&d->mutex);
    while (d->log.size() < n) {
        if (!d->changed.wait(&d->mutex, deadline))
            break;
    }
    return d->log.size() >= n;
}

void TSimReader::sendRaw(const QByteArray &bytes)
{
    if (!d->thread)
        return;
    QMutexLocker lock(&d->mutex);
    if (d->hungUp || d->stopping)
        return;
    d->rawRequest += bytes;
    // Two callers may draw 1 and 2; the thread takes both texts in one go, sets rawDone to 2 and
    // so releases both. A call from the log sink would wait on the very thread that serves the
    // ticket.
    const quint64 ticket = ++d->rawRequested;
    d->poke();
    while (d->rawDone < ticket && !d->hungUp && !d->stopping)
        d->changed.wait(&d->mutex);
}

void TSimReader::hangUp()
{
    if (!d->thread)
        return;
    QMutexLocker lock(&d->mutex);
    if (d->hungUp)
        return;
    // The thread closes the line itself, since it may be polling that descriptor; the caller waits
    // until it is closed or the simulator stops.
    d->hangUpRequested = true;
    d->poke();
    while (!d->hungUp && !d->stopping)
        d->changed.wait(&d->mutex);
}

bool TSimReader::hungUp() const
{
    QMutexLocker lock(&d->mutex);
    return d->hungUp;
}

void TSimReader::setLogSink(std::function<void(const QString &)> sink)
{
    QMutexLocker lock(&d->mutex);
    // A command under way has its own copy of the old sink and may still call it after this
    // returns.
    d->sink = std::move(sink);
}
