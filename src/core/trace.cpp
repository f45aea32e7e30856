#include "core/trace.h"

#include "core/ports.h"
#include "core/setupfile.h"

#include <QFile>

#include <QElapsedTimer>
#include <QMutex>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TTraceState {
    QMutex lock;
    std::FILE *file = nullptr;
    bool ownFile = false;
    bool failed = false;
    int error = 0;
    QElapsedTimer clock;
    std::atomic<bool> enabled{false}; // asked on every exchange: no lock for it
};

TTraceState &State()
{
    static TTraceState state;
    return state;
}

void Line(const QString &port, char mark, const QString &text)
{
    TTraceState &s = State();
    const QMutexLocker locked(&s.lock);
    if (!s.file)
        return;
    const double ms = double(s.clock.nsecsElapsed()) / 1e6;
    if (std::fprintf(s.file, "%10.3f %s %c %s\n", ms, qPrintable(port), mark, qPrintable(text)) <
            0 ||
        std::fflush(s.file) != 0) {
        if (!s.failed)
            s.error = errno;
        s.failed = true;
    }
}

} // namespace

namespace trace {

bool Open(const QString &path, QString *error)
{
    TTraceState &s = State();
    const QMutexLocker locked(&s.lock);
    std::FILE *f = stderr;
    if (path != QLatin1String("-")) {
        // Only a new file or a regular one, as for a setup file: a trace never
        // goes into another program's terminal or a device, and a FIFO with
        // nobody reading never holds the program up.
        if (const TFileResult r = CheckSetupFileTarget(path); !r.ok) {
            if (error)
                *error = r.cause.isEmpty() ? r.error : r.cause;
            return false;
        }
        const int fd =
            ::open(QFile::encodeName(path).constData(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        struct stat st {
        };
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int e = fd < 0 ? errno : EINVAL;
            if (fd >= 0)
                ::close(fd);
            if (error)
                *error = fd < 0 ? QString::fromLocal8Bit(std::strerror(e))
                                : QStringLiteral("not a regular file");
            return false;
        }
        f = ::fdopen(fd, "w");
        if (!f) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return false;
        }
    }
    s.file = f;
    s.enabled = true;
    s.ownFile = f != stderr;
    s.failed = false;
    s.clock.start();
    std::fprintf(f, "# times in ms since the start; > sent, < received, - what happened\n");
    return true;
}

bool Close(QString *error)
{
    TTraceState &s = State();
    const QMutexLocker locked(&s.lock);
    if (!s.file)
        return true;
    if (std::fflush(s.file) != 0 && !s.failed) {
        s.failed = true;
        s.error = errno;
    }
    if (s.ownFile && std::fclose(s.file) != 0 && !s.failed) {
        s.failed = true;
        s.error = errno;
    }
    s.file = nullptr;
    s.enabled = false;
    if (s.failed && error)
        *error = QString::fromLocal8Bit(std::strerror(s.error));
    return !s.failed;
}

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

} // namespace trace
