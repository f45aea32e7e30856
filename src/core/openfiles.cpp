#include "core/openfiles.h"

#include "core/sysread.h"

#include <QFile>
#include <QMutex>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <linux/magic.h>
#include <memory>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

int PtyIndex(dev_t rdev)
{
    const unsigned maj = major(rdev);
    if (maj < 136 || maj > 143)
        return -1;
    return int((maj - 136) * 256 + minor(rdev));
}

bool SameDevice(const TDeviceId &a, const TDeviceId &b)
{
    return a.rdev == b.rdev && (PtyIndex(a.rdev) < 0 || a.fs == b.fs);
}

QString ProcessName(const QString &procDir, const QString &pid)
{
    return QString::fromLocal8Bit(
               ReadSmall(procDir + QLatin1Char('/') + pid + QStringLiteral("/comm"), 256))
        .trimmed();
}

namespace {

// The pseudo-terminal multiplexer, every instance's.
const dev_t kPtmx = makedev(5, 2);

// One look at every process's open descriptors: for each process, the
// character devices it has open, and which of its descriptors are the
// pseudo-terminal multiplexer (the master side of some terminal).
struct TProcessLook {
    struct Master {
        int fd;
        dev_t fs; // the file system of the multiplexer it was opened by
    };
    struct Process {
        long pid = 0;
        std::vector<TDeviceId> devices;
        std::vector<Master> masters;
        // The number of each master's terminal (-1 where it cannot be read),
        // read the first time a check needs it: ports opened together all
        // ask about the one program that holds their other ends (a hub
        // served by one process, a test's simulated readers).
        mutable std::vector<int> indices;
        mutable bool indexed = false;
    };
    std::vector<Process> processes;
    int error = 0; // errno when the process folder could not be read
};

// Everything is looked at relative to folder descriptors: no path is built
// and nothing allocated for a process that holds no device.
TProcessLook LookAtProcesses(const QString &procDir)
{
    TProcessLook look;
    const int proc =
        ::open(QFile::encodeName(procDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        look.error = errno;
        return look;
    }
    // The kernel's process folder (not a folder made to stand for it) is read
    // with the shortcuts it allows. Where the kernel gives the number of a
    // process's descriptors as the size of its descriptor folder (Linux 6.2
    // on), a process with none (the kernel's own threads, most of the
    // processes on a quiet machine) is passed over with one call instead of
    // four; that is trusted only when this process's own folder, which holds
    // at least the one just opened, says so.
    struct statfs fs {
    };
    const bool procfs = ::fstatfs(proc, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    struct stat self {
    };
    const bool counted = procfs && ::fstatat(proc, "self/fd", &self, 0) == 0 && self.st_size > 0;
    const long selfPid = long(::getpid());
    const bool listed = ForEachName(
        proc,
        [&](const char *name, unsigned char) {
            if (!IsNumber(name))
                return;
            const long pid = std::strtol(name, nullptr, 10);
            if (pid == selfPid)
                return;
            char fdPath[64];
            if (std::snprintf(fdPath, sizeof fdPath, "%s/fd", name) >= int(sizeof fdPath))
                return;
            if (counted) {
                struct stat st {
                };
                if (::fstatat(proc, fdPath, &st, 0) == 0 && st.st_size == 0)
                    return;
            }
            const int fdDir = ::openat(proc, fdPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fdDir < 0) {
                // Out of descriptors, the look would find nobody: that is no answer.
                if (errno == EMFILE || errno == ENFILE)
                    look.error = errno;
                return;
            }
            TProcessLook::Process found;
            (void)ForEachName(
                fdDir,
                [&](const char *fd, unsigned char) {
                    if (!IsNumber(fd))
                        return;
                    struct stat st {
                    };
                    if (::fstatat(fdDir, fd, &st, 0) != 0 || !S_ISCHR(st.st_mode))
                        return;
                    if (st.st_rdev == kPtmx)
                        found.masters.push_back({int(std::strtol(fd, nullptr, 10)), st.st_dev});
                    else
                        found.devices.push_back(DeviceIdOf(st));
                },
                procfs);
            ::close(fdDir);
            if (!found.devices.empty()) {
                found.pid = pid;
                look.processes.push_back(std::move(found));
            }
        },
        procfs);
    if (!listed)
        look.error = errno;
    ::close(proc);
    return look;
}

// The number of the terminal whose master is descriptor `m` of process
// `pid`; -1 when it cannot be read, and `error` set to EMFILE or ENFILE when
// that was for want of descriptors.
int TerminalIndex(const QString &procDir, const QString &pid, const TProcessLook::Master &m,
                  int &error)
{
    bool opened = false;
    const QByteArray info = ReadSmall(
        QStringLiteral("%1/%2/fdinfo/%3").arg(procDir, pid, QString::number(m.fd)), 2048, &opened);
    if (!opened && (errno == EMFILE || errno == ENFILE))
        error = errno;
    int index = -1;
    for (const QByteArray &line : info.split('\n'))
        if (line.startsWith("tty-index:")) {
            bool ok = false;
            const int n = line.mid(10).trimmed().toInt(&ok);
            index = ok ? n : -1;
        }
    return index;
}

// The terminal numbers of all the masters of `p`, read once per look.
QMutex gIndexMutex;
std::vector<int> TerminalIndices(const QString &procDir, const QString &pid,
                                 const TProcessLook::Process &p, int &error)
{
    QMutexLocker locked(&gIndexMutex);
    if (p.indexed)
        return p.indices;
    int shortOf = 0;
    std::vector<int> indices;
    indices.reserve(p.masters.size());
    for (const TProcessLook::Master &m : p.masters)
        indices.push_back(TerminalIndex(procDir, pid, m, shortOf));
    if (shortOf != 0) {
        // Not an answer to keep: the next check reads them again.
        error = shortOf;
        return indices;
    }
    p.indices = indices;
    p.indexed = true;
    return indices;
}

// Whether descriptor `m` of process `pid`, the master of terminal number
// `masterIndex`, is the master side of the terminal numbered `index` in the
// instance `instance` of the terminals' file system: the same number, and the
// same instance. A multiplexer opened in that file system (pts/ptmx) is of
// its instance; one opened by the device node beside it (/dev/ptmx) is of the
// instance at pts/ in that folder, as the process sees its folders.
bool IsMasterOf(const QString &procDir, const QString &pid, const TProcessLook::Master &m,
                int masterIndex, int index, dev_t instance)
{
    if (masterIndex != index)
        return false;
    if (m.fs == instance)
        return true;
    // Where the process opened it, as the process names its folders.
    char target[4096];
    const QByteArray fdLink =
        QFile::encodeName(QStringLiteral("%1/%2/fd/%3").arg(procDir, pid, QString::number(m.fd)));
    const ssize_t n = ::readlink(fdLink.constData(), target, sizeof target);
    if (n <= 0 || n >= ssize_t(sizeof target) || target[0] != '/')
        return false;
    const QString link = QFile::decodeName(QByteArray(target, n));
    struct stat pts {
    };
    const QString beside = QStringLiteral("%1/%2/root%3/pts")
                               .arg(procDir, pid, link.left(link.lastIndexOf(QLatin1Char('/'))));
    return ::stat(QFile::encodeName(beside).constData(), &pts) == 0 && pts.st_dev == instance;
}

// The look shared by the checks made while a TSharedProcessLook lives, and
// the folder it looks in: begun ahead of the checks, or by the first check
// that needs it. The lock is never held while a look is under way: ports
// opened together take their lock files meanwhile, and only their look at
// the processes waits for it.
QMutex gLookMutex;
int gLookSharers = 0;
std::shared_future<std::shared_ptr<const TProcessLook>> gLook;
QString gLookDir;

std::shared_ptr<const TProcessLook> Look(const QString &procDir)
{
    std::promise<std::shared_ptr<const TProcessLook>> mine;
    std::shared_future<std::shared_ptr<const TProcessLook>> shared;
    bool looks = false;
    {
        QMutexLocker locked(&gLookMutex);
        if (gLookSharers > 0) {
            // The first check takes it; checks on other threads meanwhile
            // wait for it rather than take one each.
            if (!gLook.valid() || gLookDir != procDir) {
                gLook = mine.get_future().share();
                gLookDir = procDir;
                looks = true;
            }
            shared = gLook;
        }
    }
    // Nothing shared: a look of its own, which holds up no check on another
    // thread.
    if (!shared.valid())
        return std::make_shared<const TProcessLook>(LookAtProcesses(procDir));
    if (looks)
        mine.set_value(std::make_shared<const TProcessLook>(LookAtProcesses(procDir)));
    return shared.get();
}

} // namespace

TSharedProcessLook::TSharedProcessLook()
{
    QMutexLocker locked(&gLookMutex);
    ++gLookSharers;
}

TSharedProcessLook::TSharedProcessLook(Begin, const QString &procDir) : TSharedProcessLook()
{
    QMutexLocker locked(&gLookMutex);
    if (gLook.valid())
        return; // a look is shared already
    const QString dir = procDir;
    std::packaged_task<std::shared_ptr<const TProcessLook>()> task(
        [dir]() { return std::make_shared<const TProcessLook>(LookAtProcesses(dir)); });
    std::shared_future<std::shared_ptr<const TProcessLook>> result = task.get_future().share();
    try {
        ahead = std::thread(std::move(task));
    } catch (const std::system_error &) {
        return; // no thread: the first check looks itself
    }
    gLook = std::move(result);
    gLookDir = dir;
}

TSharedProcessLook::~TSharedProcessLook()
{
    // A look begun ahead is never left running: its thread reads the process
    // folder with descriptors of this process.
    if (ahead.joinable())
        ahead.join();
    QMutexLocker locked(&gLookMutex);
    if (--gLookSharers == 0) {
        gLook = {};
        gLookDir.clear();
    }
}

TOpenBy OpenElsewhere(const TDeviceId &device, const QString &procDir)
{
    TOpenBy by;
    const int pty = PtyIndex(device.rdev);
    const std::shared_ptr<const TProcessLook> look = Look(procDir);
    by.error = look->error;
    for (const TProcessLook::Process &p : look->processes) {
        if (std::none_of(p.devices.begin(), p.devices.end(),
                         [&](const TDeviceId &d) { return SameDevice(d, device); }))
            continue;
        const QString pid = QString::number(p.pid);
        bool master = false;
        if (pty >= 0 && !p.masters.empty()) {
            const std::vector<int> indices = TerminalIndices(procDir, pid, p, by.error);
            for (size_t i = 0; i < p.masters.size(); ++i)
                if (IsMasterOf(procDir, pid, p.masters[i], indices[i], pty, device.fs))
                    master = true;
        }
        const QString who = QStringLiteral("%1 (%2)").arg(pid, ProcessName(procDir, pid));
        by.all << who;
        if (!master)
            by.blocking << who;
    }
    return by;
}
