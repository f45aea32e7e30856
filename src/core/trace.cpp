#include "core/trace.h"

#include "core/setupfile.h"

#include <QFile>

#include <QElapsedTimer>
#include <QMutex>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TTraceState {
    QMutex lock;
    int fd = -1;
    bool ownFile = false;
    bool failed = false;
    // The errno of the first failure; later ones do not overwrite it.
    int error = 0;
    QElapsedTimer clock;
    std::atomic<bool> enabled{false}; // asked on every exchange: no lock for it
};

TTraceState &State()
{
    static TTraceState state;
    return state;
}

// Writes one record with one write(), so that it never interleaves with
// another program's; the lock is held.
void Write(TTraceState &s, const QByteArray &record)
{
    qsizetype done = 0;
    while (done < record.size()) {
        const ssize_t n = ::write(s.fd, record.constData() + done, size_t(record.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!s.failed)
                s.error = n < 0 ? errno : EIO;
            s.failed = true;
            return;
        }
        done += n;
    }
}

void Line(const QString &port, char mark, const QString &text)
{
    TTraceState &s = State();
    const QMutexLocker locked(&s.lock);
    if (s.fd < 0)
        return;
    const double ms = double(s.clock.nsecsElapsed()) / 1e6;
    QByteArray record = QByteArray::number(ms, 'f', 3).rightJustified(10, ' ');
    record += ' ' + trace::Escaped(port).toLocal8Bit() + ' ' + mark + ' ' +
              trace::Escaped(text).toLocal8Bit() + '\n';
    Write(s, record);
}

// Opens `path` for appending: only a new file or a regular one.
int OpenFile(const QString &path, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return -1;
    };
    // The bytes of such a name were replaced as it came in: it names
    // another file.
    if (path.contains(QChar::ReplacementCharacter))
        return fail(QStringLiteral("the name is not valid UTF-8"));
    // Only a new file or a regular one, as for a setup file: a trace never
    // goes into another program's terminal or a device, and a FIFO with
    // nobody reading never holds the program up.
    if (const TFileResult r = CheckSetupFileTarget(path); !r.ok)
        return fail(r.cause.isEmpty() ? r.error : r.cause);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat st {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = fd < 0 ? errno : EINVAL;
        if (fd >= 0)
            ::close(fd);
        return fail(fd < 0 ? QString::fromLocal8Bit(std::strerror(e))
                           : QStringLiteral("not a regular file"));
    }
    // Every program tracing into the file holds it shared; one that finds
    // no other empties it first.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(e)));
    }
    (void)::flock(fd, LOCK_SH);
    return fd;
}

} // namespace

QString Printable(const QByteArray &bytes)
{
    QString out;
    for (const char ch : bytes) {
        const auto c = quint8(ch);
        if (c == '\r')
            out += QStringLiteral("<CR>");
        else if (c == '\n')
            out += QStringLiteral("<LF>");
        else if (c >= 0x20 && c < 0x7F)
            out += QChar(c);
        else
            out += QStringLiteral("<0x%1>").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out;
}

namespace trace {

bool Open(const QString &path, QString *error)
{
    TTraceState &s = State();
    const QMutexLocker locked(&s.lock);
    const bool own = path != QLatin1String("-");
    const int fd = own ? OpenFile(path, error) : 2;
    if (fd < 0)
        return false;
    s.fd = fd;
    s.enabled = true;
    s.ownFile = own;
    s.failed = false;
    s.error = 0;
    s.clock.start();
    Write(s, "# times in ms since the start; > sent, < received, - what happened\n");
    return true;
}

bool Close(QString *error)
{
    TTraceState &s = State();
    const QMutexLocker locked(&s.lock);
    if (s.fd < 0)
        return true;
    if (s.ownFile && ::close(s.fd) != 0 && !s.failed) {
        s.failed = true;
        s.error = errno;
    }
    s.fd = -1;
    s.enabled = false;
    if (s.failed && error)
        *error = QString::fromLocal8Bit(std::strerror(s.error));
    return !s.failed;
}

// Reads the atomic without the lock, so a caller can cheaply skip Sent and Received, which format
// their bytes before Line looks for a stream.
bool Enabled() { return State().enabled; }

void Sent(const QString &port, const QByteArray &bytes) { Line(port, '>', Printable(bytes)); }

void Received(const QString &port, const QByteArray &bytes, const char *note)
{
    QString text = Printable(bytes);
    if (note)
        text += QStringLiteral(" (%1)").arg(QLatin1String(note));
    Line(port, '<', text);
}

void Event(const QString &port, const QString &text) { Line(port, '-', text); }

QString Escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r')
            out += QStringLiteral("<CR>");
        else if (u == '\n')
            out += QStringLiteral("<LF>");
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            out += QStringLiteral("<0x%1>").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace trace
