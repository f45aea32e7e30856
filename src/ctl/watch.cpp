#include "ctl/watch.h"

#include "core/mscomm.h"
#include "core/ports.h"
#include "ctl/exitstatus.h"
#include "ctl/jobs.h"
#include "ctl/streams.h"
#include "ctl/view.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ctrl+C, SIGTERM and SIGHUP reach the event loop through a socket pair.
int gWatchSignal[2] = {-1, -1};

void OnWatchSignal(int signal)
{
    const char c = char(signal);
    (void)!::write(gWatchSignal[1], &c, 1);
}

// Which node a name stands for: a link replaced by another between two looks
// at the folder is a device unplugged and plugged in again.
struct TNode {
    ino_t ino = 0;      // the name's own (a link's, not its target's) ...
    qint64 changed = 0; // ... and when it was made, in ns (an inode number is used again)
    dev_t rdev = 0;     // the device it leads to (0: none yet)
    bool operator==(const TNode &) const = default;
};

TNode NodeOf(const QString &path)
{
    TNode n;
    struct stat st {
    };
    const QByteArray p = QFile::encodeName(path);
    if (::lstat(p.constData(), &st) == 0) {
        n.ino = st.st_ino;
        n.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    if (::stat(p.constData(), &st) == 0 && S_ISCHR(st.st_mode))
        n.rdev = st.st_rdev;
    return n;
}

class TWatch : public QObject
{
public:
    TWatch(const TOptions &options, const TSource &source, TRunResult &result)
        : opt(options), source(source), res(result)
    {}
    ~TWatch() override;

    // Runs until a signal ends the watch; returns that signal.
    int run();

private:
    enum class State {
        Running, // its apply is under way
        Done,    // set up (or failed): waits until it is unplugged
        Waiting, // did not open (not busy): tried again on the folder's next change
        Busy,    // another program holds it: passed over until it appears again
    };
    struct TDevice {
        State state = State::Done;
        TNode node;
        bool again = false;    // unplugged and plugged in again while its apply ran
        bool gone = false;     // unplugged while its apply ran
        bool said = false;     // its failure to open was said (a retry says only a success)
        bool present = false;  // there when the watch began, not plugged in since
        qsizetype record = -1; // its entry in res.ports, for this appearance
        TPortJob *job = nullptr;
        QThread *thread = nullptr;
    };

    void look();
    void watchFolders();
    void start(const QString &device, TDevice &d);
    void finished(const QString &device);
    void stop(int signal);
    void say(const TPortRecord &record);

    const TOptions &opt;
    const TSource &source;
    TRunResult &res;
    QFileSystemWatcher folders;
    QHash<QString, TDevice> devices;
    int running = 0;
    int caught = 0;
    int logFd = -1;
    bool logFailed = false;
    bool firstLook = true;
    QSet<QString> atStart; // the devices there before the folder was watched
};

TWatch::~TWatch()
{
    if (logFd >= 0)
        ::close(logFd);
}

void TWatch::watchFolders()
{
    // The by-id folder may come only with the first adapter plugged in.
    QStringList want{opt.paths.devDir};
    for (const QString &dir : {QFileInfo(opt.paths.byIdDir).path(), opt.paths.byIdDir})
        if (QFileInfo(dir).isDir())
            want << dir;
    const QStringList have = folders.directories();
    for (const QString &dir : want)
        if (!have.contains(dir))
            folders.addPath(dir);
}

void TWatch::look()
{
    if (caught)
        return;
    watchFolders();
    QStringList listed;
    for (const QString &name : SerialDeviceNames(opt.paths.devDir))
        listed << opt.paths.devDir + QLatin1Char('/') + name;
    const QSet<QString> now(listed.cbegin(), listed.cend());
    // Unplugged: forgotten, so that it is set up when it comes back.
    for (auto it = devices.begin(); it != devices.end();) {
        if (now.contains(it.key())) {
            ++it;
            continue;
        }
        if (it->state == State::Running) {
            it->gone = true;
            it->again = false;
            ++it;
        } else {
            it = devices.erase(it);
        }
    }
    for (const QString &device : std::as_const(listed)) {
        const TNode node = NodeOf(device);
        auto it = devices.find(device);
        if (it == devices.end()) {
            it = devices.insert(device, TDevice{});
            it->node = node;
            it->present = atStart.contains(device); // emptied after the first look
            start(device, *it);
            continue;
        }
        TDevice &d = *it;
        const bool replaced = !(d.node == node);
        d.node = node;
        if (d.state == State::Running) {
            if (d.gone || replaced) {
                d.again = true;
                d.gone = false;
            }
            continue;
        }
        if (replaced) {
            d.said = false;
            d.present = false;
            d.record = -1;
            start(device, d);
        } else if (d.state == State::Waiting) {
            start(device, d);
        }
    }
    if (firstLook && !opt.quiet)
        Err(QStringLiteral("watching %1 for serial devices (ttyUSB*, ttyACM*, ttyS*)%2; Ctrl+C "
                           "ends")
                .arg(opt.paths.devDir,
                     opt.newOnly ? QStringLiteral(" plugged in from now on") : QString()));
    firstLook = false;
    atStart.clear();
}

void TWatch::start(const QString &device, TDevice &d)
{
    d.state = State::Running;
    d.again = d.gone = false;
    auto *job = new TPortJob(TJobKind::Apply, TPortTable{device}, source.image, false, true);
    job->setAllBytes(opt.allBytes);
    if (source.partial())
        job->setTargetFrom([this](const TConfigImage &reader) { return source.on(reader); });
    // Each device on a thread of its own: a new one's first command never
    // waits while another's replies are handled, nor for its open.
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("kdxctl watch"));
    job->moveToThread(thread);
    QThread *home = QThread::currentThread();
    QObject::connect(
        job, &TPortJob::finished, thread,
        [job, home]() {
            job->moveHome(home);
            QThread::currentThread()->quit();
        },
        Qt::DirectConnection);
    QObject::connect(job, &TPortJob::finished, this, [this, device]() { finished(device); });
    QObject::connect(thread, &QThread::started, job, &TPortJob::start);
    d.job = job;
    d.thread = thread;
    ++running;
    thread->start();
}

void TWatch::finished(const QString &device)
{
    auto it = devices.find(device);
    if (it == devices.end())
        return;
    TDevice &d = *it;
    d.thread->wait();
    delete d.thread;
    d.thread = nullptr;
    TPortRecord record;
    record.job = d.job->result();
    record.byId = ByIdName(device, opt.paths.byIdDir);
    delete d.job;
    d.job = nullptr;
    --running;
    const TJobResult &r = record.job;
    const bool notOpened = r.outcome == TJobOutcome::NoPort;
    // A device there from the start with no reader on it (the machine's own
    // serial ports, a console another program holds) is passed over, as
    // --all passes over such ports: no reader of the session, nor in the
    // log. Plugged in (again) later, it is one like any other.
    if (d.present && (notOpened || r.outcome == TJobOutcome::NoReader)) {
        record.listed = false;
        if (r.busy && !d.said)
            Err(QStringLiteral("%1: %2 (left out)").arg(device, r.error));
    }
    // Said and recorded once an appearance, unless it opened at last.
    const bool first = d.record < 0;
    if (first) {
        d.record = qsizetype(res.ports.size());
        res.ports.push_back(record);
    } else {
        res.ports[size_t(d.record)] = record;
    }
    if (record.listed && (first || !notOpened || !d.said))
        say(record);
    d.said = true;
    if (notOpened && r.busy)
        d.state = State::Busy;
    else if (notOpened)
        d.state = State::Waiting;
    else
        d.state = State::Done;
    if (caught) {
        if (running == 0)
            QCoreApplication::exit(0);
        return;
    }
    if (d.gone) {
        devices.erase(it);
    } else if (d.again) {
        d.said = false;
        d.record = -1;
        start(device, d);
    }
}

void TWatch::say(const TPortRecord &record)
{
    if (!opt.json) {
        Out(WatchLine(res, record));
        (void)FlushOut(); // said as it happens; a failure is kept for the end
    }
    if (logFd < 0)
        return;
    const QByteArray line =
        WatchLogRecord(res, record,
                       source.label == QLatin1String("-") ? QStringLiteral("standard input")
                                                          : source.label,
                       QDateTime::currentDateTimeUtc()) +
        '\n';
    // One write a line, so that lines of several watches appending to one
    // log never mix.
    if (::write(logFd, line.constData(), size_t(line.size())) != line.size() && !logFailed) {
        logFailed = true;
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        res.traceFailure = QStringLiteral("cannot append to the log %1: %2").arg(opt.log, why);
        Err(res.traceFailure);
    }
}

void TWatch::stop(int signal)
{
    if (caught)
        return;
    caught = signal;
    res.signal = signal;
    folders.removePaths(folders.directories());
    for (const TDevice &d : std::as_const(devices))
        if (d.job)
            d.job->askToStop();
    if (running == 0)
        QCoreApplication::exit(0);
}

int TWatch::run()
{
    if (!opt.log.isEmpty()) {
        // Appended to, never replaced; a link or anything but a file is refused.
        logFd = ::open(QFile::encodeName(opt.log).constData(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        struct stat st {
        };
        QString why;
        if (logFd < 0)
            why = errno == ELOOP ? QStringLiteral("it is a symbolic link")
                                 : QString::fromLocal8Bit(std::strerror(errno));
        else if (::fstat(logFd, &st) != 0 || !S_ISREG(st.st_mode))
            why = QStringLiteral("not a regular file");
        if (!why.isEmpty()) {
            res.status = kExitFile;
            res.failure = QStringLiteral("cannot append to the log %1: %2; choose another file")
                              .arg(opt.log, why);
            return 0;
        }
        ::fcntl(logFd, F_SETFL, O_WRONLY | O_APPEND);
    }
    // Those there before the folder is watched are the ones there at the start.
    for (const QString &name : SerialDeviceNames(opt.paths.devDir))
        atStart.insert(opt.paths.devDir + QLatin1Char('/') + name);
    QObject::connect(&folders, &QFileSystemWatcher::directoryChanged, this, &TWatch::look);
    watchFolders();
    if (!folders.directories().contains(opt.paths.devDir)) {
        res.status = kExitNoReader;
        res.failure = QFileInfo(opt.paths.devDir).isDir()
                          ? QStringLiteral("cannot watch %1 for devices (the kernel's limit of "
                                           "watches, fs.inotify.max_user_watches?)")
                                .arg(opt.paths.devDir)
                          : QStringLiteral("no device folder %1").arg(opt.paths.devDir);
        return 0;
    }
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gWatchSignal);
    QSocketNotifier notifier(gWatchSignal[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, this, [this]() {
        char c = 0;
        if (::read(gWatchSignal[0], &c, 1) == 1)
            stop(int(c));
    });
    struct sigaction action {
    };
    action.sa_handler = OnWatchSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{}, oldHup{};
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    ::sigaction(SIGHUP, &action, &oldHup);

    if (opt.newOnly) {
        // Those there now are left as they are until they are plugged in again.
        for (const QString &name : SerialDeviceNames(opt.paths.devDir)) {
            const QString device = opt.paths.devDir + QLatin1Char('/') + name;
            TDevice d;
            d.node = NodeOf(device);
            devices.insert(device, d);
        }
    }
    // From the loop, once the signals reach it; said once the devices there
    // at the start are known.
    QMetaObject::invokeMethod(this, &TWatch::look, Qt::QueuedConnection);
    QCoreApplication::exec();

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    ::close(gWatchSignal[0]);
    ::close(gWatchSignal[1]);
    gWatchSignal[0] = gWatchSignal[1] = -1;
    return caught;
}

} // namespace

void RunWatch(const TOptions &opt, const TSource &source, TRunResult &res)
{
    res.watched = true;
    TWatch watch(opt, source, res);
    const int signal = watch.run();
    if (!res.failure.isEmpty())
        return; // it did not begin
    int status = kExitOk;
    for (const TPortRecord &p : res.ports)
        if (p.listed)
            status = Worst(status, ExitOf(p.job.outcome, signal));
    res.status = status;
    res.portsDone = true;
}
