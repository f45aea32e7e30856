// Start-up: kdxcfg-demo from process start to its opening screen, the About
// box, beside a minimal Qt Widgets program that shows one dialog.
//
// Like is compared with like: both are whole processes started here the same
// way, on Qt's offscreen platform, with the same few lines linked in
// (firstshow.cpp) that report the moment their first window is exposed and
// painted and then end the process. The demo's probe is built from the demo's
// own unchanged main, so its road to the About box is the program's: the
// simulated reader's pseudo-terminal, the start-up sequence inside TMain
// (port search, probe exchange, name tables, default.kdx, RefreshControls),
// then the About box. Time runs from just before the process is spawned to the
// reported moment (the same monotonic clock); peak resident memory and CPU
// time are the child's own, from wait4().
#include "benchutil.h"
#include "core/lockfiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

using namespace bench;

namespace {

struct TStart {
    bool ok = false;
    double shown = 0;  // seconds from spawn to the first window painted
    double cpu = 0;    // the child's CPU seconds, user + system
    long maxRssKb = 0; // the child's peak resident set
    QByteArray title;
};

long long MonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// A probe ends with _Exit the moment its first window is painted, so the
// demo's serial port is never closed and its lock file (LCK..<port>, which
// begins with the process id) stays behind. A program that ends normally
// removes it; left there, the next start would first have to clear a stale
// lock, which an ordinary start never meets. So the lock files of an ended
// probe are removed as its own ending would have. The folders are those the
// serial port library looks in for lock files.
void RemoveLeftLocks(pid_t pid)
{
    const QByteArray id = QByteArray::number(pid);
    const QStringList folders = SerialLibraryLockDirs();
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList({QStringLiteral("LCK..*")}, QDir::Files)) {
            QFile lock(dir.filePath(name));
            if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed() == id) {
                lock.close();
                lock.remove();
            }
        }
    }
}

// The child's diagnostics go to `errors` and are shown only when it fails.
TStart Launch(const char *program, const QList<QByteArray> &environment, const QByteArray &errors)
{
    TStart r;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<char *> env;
    for (const QByteArray &e : environment)
        env.push_back(const_cast<char *>(e.constData()));
    env.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program), nullptr};

    const long long t0 = MonotonicNs();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "bench_startup: cannot start %s: %s\n", program, std::strerror(rc));
        return r;
    }
    QByteArray text;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    RemoveLeftLocks(pid);
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() >= 3 && f[0] == "SHOWN") {
            r.shown = double(f[1].toLongLong() - t0) / 1e9;
            r.title = f.size() > 3 ? line.mid(line.indexOf(f[3])).trimmed() : QByteArray();
            r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.maxRssKb = usage.ru_maxrss;
    if (!r.ok) {
        std::fprintf(stderr, "bench_startup: %s did not report its first window\n", program);
        QFile log(QString::fromLocal8Bit(errors));
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s", log.readAll().constData());
    }
    return r;
}

struct TSeries {
    std::vector<double> shown, cpu, rss;
    void add(const TStart &s)
    {
        shown.push_back(s.shown);
        cpu.push_back(s.cpu);
        rss.push_back(double(s.maxRssKb));
    }
};

} // namespace

int main()
{
    // The demo reads default.kdx from the folder it starts in.
    if (::chdir(KDX_BUILD_DIR) != 0) {
        std::fprintf(stderr, "bench_startup: no folder %s\n", KDX_BUILD_DIR);
        return 2;
    }
    QTemporaryDir runtime;
    QList<QByteArray> environment;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("QT_QPA_PLATFORM=") && !entry.startsWith("XDG_RUNTIME_DIR="))
            environment << entry;
    }
    environment << QByteArrayLiteral("QT_QPA_PLATFORM=offscreen")
                << "XDG_RUNTIME_DIR=" + runtime.path().toLocal8Bit();

    const char *demo = KDX_BENCH_DIR "/startup_probe";
    const char *reference = KDX_BENCH_DIR "/ref_dialog";
    const QByteArray errors = runtime.filePath(QStringLiteral("child-stderr")).toLocal8Bit();

    // One start of each first, not counted: it fills the file caches.
    if (!Launch(demo, environment, errors).ok || !Launch(reference, environment, errors).ok)
        return 2;

    const int runs = 15;
    TSeries d, r;
    for (int i = 0; i < runs; ++i) {
        const TStart a = Launch(demo, environment, errors);
        const TStart b = Launch(reference, environment, errors);
        if (!a.ok || !b.ok)
            return 2;
        if (a.title != "About") {
            std::fprintf(stderr,
                         "bench_startup: the demo's first window is \"%s\", not the About box\n",
                         a.title.constData());
            return 2;
        }
        d.add(a);
        r.add(b);
    }

    std::printf(
        "Start-up to the first dialog painted (offscreen), %d alternating starts, median (best):\n"
        "  kdxcfg-demo   %.1f ms (%.1f), CPU %.1f ms, peak resident %.0f kB\n"
        "  one dialog    %.1f ms (%.1f), CPU %.1f ms, peak resident %.0f kB\n",
        runs, Median(d.shown) * 1e3, Min(d.shown) * 1e3, Median(d.cpu) * 1e3, Median(d.rss),
        Median(r.shown) * 1e3, Min(r.shown) * 1e3, Median(r.cpu) * 1e3, Median(r.rss));
    // The goal for time and memory: within 1.3 times the one-dialog program.
    const double goal = 1.3;
    const double shownRatio = Median(d.shown) / Median(r.shown);
    const double rssRatio = Median(d.rss) / Median(r.rss);
    Row(QStringLiteral("Start-up: process start to About box painted"),
        QStringLiteral("%1 ms").arg(Fixed(Median(d.shown) * 1e3, 1)),
        QStringLiteral("one-dialog program %1 ms").arg(Fixed(Median(r.shown) * 1e3, 1)),
        Fixed(shownRatio, 2), QStringLiteral("<= 1.3"), Met(shownRatio <= goal));
    Row(QStringLiteral("Start-up: CPU time until then"),
        QStringLiteral("%1 ms").arg(Fixed(Median(d.cpu) * 1e3, 1)),
        QStringLiteral("one-dialog program %1 ms").arg(Fixed(Median(r.cpu) * 1e3, 1)),
        Fixed(Median(d.cpu) / Median(r.cpu), 2));
    Row(QStringLiteral("Start-up: peak resident memory"),
        QStringLiteral("%1 MB").arg(Fixed(Median(d.rss) / 1024, 1)),
        QStringLiteral("one-dialog program %1 MB").arg(Fixed(Median(r.rss) / 1024, 1)),
        Fixed(rssRatio, 2), QStringLiteral("<= 1.3"), Met(rssRatio <= goal));
    return 0;
}
