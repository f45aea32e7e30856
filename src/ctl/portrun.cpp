#include "ctl/portrun.h"

#include "core/portlock.h"
#include "ctl/signals.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>

#include <limits>
#include <memory>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Descriptors a port on a thread of its own holds (the port, the serial
// library's lock file, the thread's event loop), and those kept free for the
// program's own thread (the look at other programs' open files, a trace, the
// files written, the other ports' opens).
constexpr qint64 kDescriptorsOfAThreadedPort = 3;
constexpr qint64 kSpareDescriptors = 16;
// Descriptors a port's opening holds for a moment besides (the device while
// it is looked at, a lock folder read, a lock file or a process's entry
// read).
constexpr qint64 kDescriptorsOfAnOpening = 4;

// A port's thread runs an event loop and one exchange at a time: a small
// stack, which the C library keeps for the next thread when one ends (the
// default of 8 MiB is given back to the system as each of many threads
// ends, and every thread of the process waits while it is).
constexpr uint kPortThreadStack = 1024 * 1024;

// How many more descriptors the limit of open files lets the process open.
qint64 FreeDescriptors()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return std::numeric_limits<qint64>::max();
    qint64 open = -1; // the folder's own descriptor is listed too
    while (const dirent *e = ::readdir(dir))
        if (e->d_name[0] != '.')
            ++open;
    ::closedir(dir);
    return qint64(qMin<rlim_t>(limit.rlim_cur, rlim_t(std::numeric_limits<qint64>::max()))) - open;
}

} // namespace

int RunJobs(const std::vector<TPortJob *> &jobs, TRunWatcher *watcher, const TLockPlaces &places)
{
    if (jobs.empty())
        return 0;
    for (TPortJob *job : jobs)
        job->setLockPlaces(places);
    QObject context; // owns this run's connections
    // The ports are opened together: one look at who else holds them, begun
    // now (if the command has not begun it already), while the threads start.
    const TSharedProcessLook sharedLook(TSharedProcessLook::Begin::Now, places.procDir);
    const TSignalCatch catching;
    if (watcher)
        watcher->runStarts(int(jobs.size()));
    // A signal before the run: no port is opened at all.
    if (const int early = CaughtSignal()) {
        for (size_t i = 0; i < jobs.size(); ++i) {
            jobs[i]->interrupt();
            if (watcher)
                watcher->finished(int(i), jobs[i]->result());
        }
        if (watcher)
            watcher->runEnds();
        return early;
    }
    int remaining = int(jobs.size());
    int caught = 0;

    QSocketNotifier notifier(SignalDescriptor(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &context, [&]() {
        char c = 0;
        while (::read(SignalDescriptor(), &c, 1) == 1)
            ;
        if (caught == 0) {
            caught = CaughtSignal();
            for (TPortJob *job : jobs)
                job->askToStop();
        }
    });

    for (size_t i = 0; i < jobs.size(); ++i) {
        TPortJob *job = jobs[i];
        // Every exchange tells its state, from the port's thread: only
        // listened to when it is wanted.
        if (watcher && watcher->wantsStatus())
            QObject::connect(job, &TPortJob::status, &context,
                             [=](const QString &t) { watcher->status(int(i), job->device(), t); });
        QObject::connect(job, &TPortJob::finished, &context, [&, i, job]() {
            if (watcher)
                watcher->finished(int(i), job->result());
            if (--remaining == 0)
                QCoreApplication::exit(0);
        });
    }
    // Each port on a thread of its own, once there are several: a port's
    // replies then never wait while another's are handled. A thread's event
    // loop takes a descriptor of its own as it starts, and without one the
    // process is ended: threads are made only for the ports the limit of open
    // files leaves room for (the port, its lock file and the loop's own
    // descriptor each, with some to spare for this thread). Where the limit
    // leaves room besides for every port's opening at once, each port starts
    // as soon as its thread is there, while the next threads are made;
    // otherwise every thread has its loop before any port is opened. The
    // other ports run here.
    std::vector<std::unique_ptr<QThread>> threads;
    QThread *home = QThread::currentThread();
    // Started from the loops, so that a job that ends at once is counted too.
    auto start = [](TPortJob *job) {
        QMetaObject::invokeMethod(job, &TPortJob::start, Qt::QueuedConnection);
    };
    bool startedAsMade = false;
    if (jobs.size() > 1) {
        QSemaphore up;
        qint64 room = FreeDescriptors() - kSpareDescriptors;
        startedAsMade =
            room >= qint64(jobs.size()) * (kDescriptorsOfAThreadedPort + kDescriptorsOfAnOpening);
        for (TPortJob *job : jobs) {
            if (room < kDescriptorsOfAThreadedPort)
                break;
            auto thread = std::make_unique<QThread>();
            thread->setObjectName(QStringLiteral("kdxctl port"));
            thread->setStackSize(kPortThreadStack);
            QObject::connect(
                thread.get(), &QThread::started, thread.get(), [&up]() { up.release(); },
                Qt::DirectConnection);
            thread->start();
            if (!thread->isRunning())
                break; // no more threads: the rest run here
            room -= kDescriptorsOfAThreadedPort;
            job->moveToThread(thread.get());
            // A job that has finished comes back here, where its result is
            // read and it is deleted, and its thread ends, while the other
            // ports are still at work.
            QObject::connect(
                job, &TPortJob::finished, thread.get(),
                [job, home]() {
                    job->moveHome(home);
                    QThread::currentThread()->quit();
                },
                Qt::DirectConnection);
            if (startedAsMade)
                start(job);
            threads.push_back(std::move(thread));
        }
        up.acquire(int(threads.size()));
    }
    for (size_t i = startedAsMade ? threads.size() : 0; i < jobs.size(); ++i)
        start(jobs[i]);
    QCoreApplication::exec();
    for (const auto &thread : threads)
        thread->wait();
    if (watcher)
        watcher->runEnds();

    return caught;
}
