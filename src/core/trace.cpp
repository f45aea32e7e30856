#include "core/trace.h"

#include "core/ports.h"

#include <QElapsedTimer>
#include <QMutex>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    std::FILE *f = path == QLatin1String("-") ? stderr : std::fopen(qPrintable(path), "w");
    if (!f) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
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
