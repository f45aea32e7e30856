// Linked into the start-up probes (the demo's own main and the reference
// dialog), never into the program: as soon as the first window has been
// exposed and its first frame painted, the process reports the moment on
// stdout and ends.
//
//   SHOWN <CLOCK_MONOTONIC ns> <peak resident kB> <window title>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

#include <time.h>
#include <unistd.h>

namespace {

long PeakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

class TFirstShow : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen && event->type() == QEvent::Expose) {
            auto window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed()) {
                seen = true;
                const QString title = window->title();
                // Zero time later: the expose has been handled and painted.
                QTimer::singleShot(0, [title]() {
                    timespec now{};
                    ::clock_gettime(CLOCK_MONOTONIC, &now);
                    std::printf("SHOWN %lld %ld %s\n",
                                (long long)now.tv_sec * 1'000'000'000LL + now.tv_nsec,
                                PeakResidentKb(), qPrintable(title));
                    std::fflush(stdout);
                    std::_Exit(0);
                });
            }
        }
        return false;
    }

private:
    bool seen = false;
};

void InstallFirstShow()
{
    QCoreApplication::instance()->installEventFilter(new TFirstShow(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFirstShow)
