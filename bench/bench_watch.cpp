// kdxctl apply --watch on a made-up device folder: the CPU time the waiting
// process takes while no device comes (its own clock of time on the CPU,
// /proc/PID/schedstat, in ns), and the time from a link to a simulated
// reader's terminal appearing in the folder to the simulator's first received
// command. Beside the latter, in the same run, the time from the start of a
// whole `kdxctl apply --port` process to its first command: what a watch
// saves over starting kdxctl for each reader.
#include "benchutil.h"
#include "simreader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>

#include <unistd.h>

using namespace bench;

namespace {

constexpr int kRuns = 11;
constexpr int kIdleSeconds = 5;

const QString gCtl = QStringLiteral(KDX_CTL);

long long Now() { return Clock::now().time_since_epoch().count(); }
double Seconds(long long ticks)
{
    return double(ticks) * double(Clock::period::num) / double(Clock::period::den);
}

// The process's time on the CPU so far, in seconds: the sum of its threads'
// (each thread's own schedstat); -1 when it cannot be read.
double ProcessCpuOf(qint64 pid)
{
    const QString dir = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tasks = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tasks.isEmpty())
        return -1;
    double ns = 0;
    for (const QString &t : tasks) {
        QFile f(dir + QLatin1Char('/') + t + QStringLiteral("/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        ns += f.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e9;
}

// A reader whose first command of a run is noted.
struct TTimedReader {
    TSimReader sim;
    std::atomic<long long> first{0};
    bool start(const TConfigImage &image)
    {
        if (!sim.start())
            return false;
        sim.setImage(image);
        sim.setLogSink([this](const QString &) {
            long long none = 0;
            first.compare_exchange_strong(none, Now());
        });
        return true;
    }
};

// The same from /proc/PID/stat (utime + stime, in clock ticks): threads that
// have ended are counted too, but only to the tick.
double ProcessTicksOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    // The fields after the name's closing parenthesis: utime and stime are
    // the 12th and 13th of them.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(::sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir, dev;
    const QString file = dir.filePath(QStringLiteral("target.KDX"));
    TConfigImage target{};
    for (int a = 0; a < kImageSize; ++a)
        target[a] = quint8(a * 29 + 7);
    if (!WriteSetupFile(file, target).ok)
        return 1;
    TTimedReader reader;
    if (!reader.start(target))
        return 1;

    std::printf("kdxctl apply --watch on a made-up device folder, an unpaced simulated reader; "
                "medians of %d plug-ins.\n",
                kRuns);
    QProcess watch;
    watch.setStandardOutputFile(QProcess::nullDevice());
    watch.setReadChannel(QProcess::StandardError);
    watch.start(gCtl, {QStringLiteral("apply"), file, QStringLiteral("--watch"),
                       QStringLiteral("--dev-dir"), dev.path()});
    QByteArray err;
    QDeadlineTimer ready(30000);
    while (!err.contains("watching") && !ready.hasExpired() && watch.waitForReadyRead(1000))
        err += watch.readAllStandardError();
    if (!err.contains("watching"))
        return 1;
    QThread::msleep(500); // its start is over

    const double cpu0 = ProcessCpuOf(watch.processId());
    const double ticks0 = ProcessTicksOf(watch.processId());
    const auto t0 = Clock::now();
    QThread::sleep(kIdleSeconds);
    const double idleWall = SecondsSince(t0);
    const double cpu1 = ProcessCpuOf(watch.processId());
    if (cpu0 < 0 || cpu1 < 0)
        return 1;
    const double idleCpu = cpu1 - cpu0;

    int status = 0;
    std::vector<double> appear, whole;
    const QString link = dev.filePath(QStringLiteral("ttyUSB0"));
    for (int i = 0; i < kRuns; ++i) {
        reader.sim.clearLog();
        reader.first = 0;
        const long long at = Now();
        if (!QFile::link(reader.sim.portName(), link))
            return 1;
        // The reader matches: its apply is the 80 reads.
        if (!reader.sim.waitForCommands(kImageSize, 30000))
            status = 1;
        appear.push_back(Seconds(reader.first - at));
        QThread::msleep(100); // the port is closed again
        QFile::remove(link);
        QThread::msleep(100);

        // The same reader, by a whole process started for it.
        reader.sim.clearLog();
        reader.first = 0;
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        const long long started = Now();
        p.start(gCtl, {QStringLiteral("apply"), file, QStringLiteral("-q"),
                       QStringLiteral("--port"), reader.sim.portName()});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            status = 1;
        whole.push_back(Seconds(reader.first - started));
    }
    // The same clock over the plug-ins, to show it counts.
    const double busyCpu = ProcessTicksOf(watch.processId()) - ticks0;
    ::kill(pid_t(watch.processId()), SIGTERM);
    if (!watch.waitForFinished(30000) || watch.exitCode() != 0)
        status = 1;

    const double a = Median(appear), w = Median(whole);
    std::printf("first command after the link appears: median %.2f ms, at most %.2f ms; a whole "
                "process's first command %.2f ms after its start\n",
                a * 1e3, *std::max_element(appear.begin(), appear.end()) * 1e3, w * 1e3);
    std::printf("waiting: %.3f ms of CPU in %.1f s; the %d plug-ins after it: %.0f ms of CPU "
                "(in clock ticks, ended threads too)\n",
                idleCpu * 1e3, idleWall, kRuns, busyCpu * 1e3);
    Row(QStringLiteral("kdxctl apply --watch: a device's first command after its link appears "
                       "(median of %1)")
            .arg(kRuns),
        Fixed(a * 1e3, 2) + " ms",
        QStringLiteral("a whole kdxctl apply --port: first command after the process start %1 "
                       "ms")
            .arg(Fixed(w * 1e3, 2)),
        Fixed(a / w, 3), QStringLiteral("<= 50 ms"), Met(a <= 0.050));
    Row(QStringLiteral("kdxctl apply --watch: the same, the slowest of %1").arg(kRuns),
        Fixed(*std::max_element(appear.begin(), appear.end()) * 1e3, 2) + " ms",
        QStringLiteral("median %1 ms").arg(Fixed(a * 1e3, 2)),
        Fixed(*std::max_element(appear.begin(), appear.end()) / a, 3));
    Row(QStringLiteral("kdxctl apply --watch waiting, no device coming: process CPU / wall"),
        Fixed(idleCpu / idleWall * 100, 4) + " %",
        QStringLiteral("%1 ms of CPU in %2 s").arg(Fixed(idleCpu * 1e3, 3), Fixed(idleWall, 1)),
        Fixed(idleCpu / idleWall, 6), QStringLiteral("< 0.01 %"), Met(idleCpu / idleWall < 0.0001));
    return status;
}
