#include "core/portlock.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <linux/magic.h>
#include <memory>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// The device locks this process holds (a second claim of one of them is
// another part of this program wanting a port already in use).
QMutex gHeldMutex;
QSet<QString> gHeld;

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString TooManyFiles()
{
    return QStringLiteral("too many open files: the process has reached its limit of open "
                          "files (ulimit -n)");
}

bool Alive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// The start of a small regular file (at most `limit` bytes), read with the
// system's own calls: this runs when descriptors may be short, where nothing
// beyond the one descriptor it needs may be asked for. Empty when it cannot be
// read; `opened` says whether it was opened at all, and errno why not where it
// was not (EINVAL: not a regular file). Anything else by that name
// is not opened as what it is: the lock folders may be written by anybody, and
// a FIFO there would stop the program in its open, a link could have it open a
// device (a terminal, a serial port) as root.
QByteArray ReadSmall(const QString &path, qsizetype limit = 4096, bool *opened = nullptr)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    int fd = -1;
    if (::lstat(name.constData(), &st) == 0) {
        if (S_ISREG(st.st_mode))
            fd =
                ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        else
            errno = EINVAL;
    }
    // It may have been swapped since it was looked at.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (opened)
        *opened = fd >= 0;
    if (fd < 0)
        return QByteArray();
    QByteArray text(limit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, text.data() + got, size_t(limit - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    text.truncate(got);
    return text;
}

// When process `pid` started, in seconds since the epoch; -1 when unknown.
double StartTime(qint64 pid)
{
    static const double boot = [] {
        for (const QByteArray &line : ReadSmall(QStringLiteral("/proc/stat"), 1 << 20).split('\n'))
            if (line.startsWith("btime "))
                return line.mid(6).trimmed().toDouble();
        return -1.0;
    }();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || ticks <= 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    buf[n] = 0;
    // The fields after the command name, which may itself hold blanks and ')'.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    // state is field 3; starttime is field 22.
    int field = 2;
    for (; *p && field < 22; ++p)
        if (*p == ' ')
            ++field;
    return boot + std::strtod(p, nullptr) / double(ticks);
}

// Whether the lock file at `path`, naming `pid`, is held: its process lives
// and is the one that wrote it. Process numbers come round again, and a
// process that started after the file was written cannot have written it: the
// file is stale, left by a run that was killed.
bool LockHeld(qint64 pid, const QString &path)
{
    if (!Alive(pid))
        return false;
    struct stat st {
    };
    const double started = StartTime(pid);
    if (started < 0 || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    const double written = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    // The start time has a clock tick's precision: a second's room.
    return started <= written + 1.0;
}

// The process a lock file names: 0 when it names none (empty, or not a
// number). An empty file may be one that is being written this moment: it is
// given a short while to be filled.
qint64 LockOwner(const QString &path, bool *exists = nullptr)
{
    for (int attempt = 0;; ++attempt) {
        bool opened = false;
        const QByteArray text = ReadSmall(path, 128, &opened);
        if (!opened) {
            if (exists)
                *exists = QFileInfo(path).isSymLink() || QFileInfo::exists(path);
            return 0;
        }
        if (exists)
            *exists = true;
        if (text.isEmpty() && attempt < 5) {
            QThread::msleep(20);
            continue;
        }
        // The ASCII form (HDB: ten columns, or the serial library's "PID\n
        // program\nhost"), or the old binary form of four bytes.
        bool ok = false;
        const qint64 pid = text.split('\n').value(0).trimmed().toLongLong(&ok);
        if (ok)
            return pid;
        if (text.size() == 4) {
            qint32 binary = 0;
            std::memcpy(&binary, text.constData(), 4);
            return binary;
        }
        return 0;
    }
}

int PtyIndex(dev_t rdev)
{
    const unsigned maj = major(rdev);
    if (maj < 136 || maj > 143)
        return -1;
    return int((maj - 136) * 256 + minor(rdev));
}

// Whether /proc/PID/fd/FD is the master side of pseudo-terminal `index`.
// Short of descriptors to read it with, that cannot be told: `error` is set
// to EMFILE or ENFILE then.
bool IsMasterOf(const QString &fdInfo, int index, int &error)
{
    bool opened = false;
    const QByteArray info = ReadSmall(fdInfo, 2048, &opened);
    if (!opened && (errno == EMFILE || errno == ENFILE))
        error = errno;
    for (const QByteArray &line : info.split('\n'))
        if (line.startsWith("tty-index:"))
            return line.mid(10).trimmed().toInt() == index;
    return false;
}

// The paths that lock name `encoded` (after "LCK..") may stand for: the
// serial library writes the path with "/dev/" taken off and '/' made '_', so
// each '_' is either itself or a folder's end. Only folders that exist are
// followed.
void Decode(const QString &base, const QStringList &parts, int i, const QString &component,
            QStringList &out)
{
    if (out.size() >= 32)
        return;
    if (i + 1 == parts.size()) {
        out << base + component;
        return;
    }
    Decode(base, parts, i + 1, component + QLatin1Char('_') + parts[i + 1], out);
    if (!component.isEmpty() && QFileInfo(base + component).isDir())
        Decode(base + component + QLatin1Char('/'), parts, i + 1, parts[i + 1], out);
}

// Whether lock file `name` names device `rdev`.
bool NamesDevice(const QString &name, dev_t rdev, const QStringList &deviceDirs)
{
    if (!name.startsWith(QLatin1String("LCK.")))
        return false;
    if (!name.startsWith(QLatin1String("LCK.."))) {
        // LCK.MMM.mmm: by device number.
        const QStringList n = name.mid(4).split(QLatin1Char('.'));
        bool okMajor = false, okMinor = false;
        if (n.size() != 2)
            return false;
        const uint maj = n[0].toUInt(&okMajor), min = n[1].toUInt(&okMinor);
        return okMajor && okMinor && makedev(maj, min) == rdev;
    }
    QString encoded = name.mid(5);
    if (encoded.isEmpty())
        return false;
    QStringList bases;
    if (encoded.startsWith(QLatin1Char('_'))) {
        bases << QStringLiteral("/");
        encoded.remove(0, 1);
    } else {
        bases << QStringLiteral("/dev/");
        for (const QString &d : deviceDirs)
            bases << (d.endsWith(QLatin1Char('/')) ? d : d + QLatin1Char('/'));
        bases.removeDuplicates();
    }
    QStringList paths;
    const QStringList parts = encoded.split(QLatin1Char('_'));
    for (const QString &base : bases)
        Decode(base, parts, 0, parts.front(), paths);
    for (const QString &p : paths) {
        struct stat st {
        };
        if (::stat(QFile::encodeName(p).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == rdev)
            return true;
    }
    return false;
}

QString DeviceLockName(dev_t rdev)
{
    return QString::asprintf("LCK.%03u.%03u", major(rdev), minor(rdev));
}

QString BusyText(const TOpenBy &by, bool exclusive)
{
    if (!by.blocking.isEmpty())
        return QStringLiteral("held by %1").arg(by.blocking.join(QStringLiteral(", ")));
    if (exclusive && !by.all.isEmpty())
        return QStringLiteral("held by %1").arg(by.all.join(QStringLiteral(", ")));
    return QStringLiteral("another program holds it exclusively");
}

QString LockedText(const QString &file, const QString &pid, const QString &procDir)
{
    return QStringLiteral("locked by %1 (process %2 %3)")
        .arg(file, pid, ProcessName(procDir, pid))
        .trimmed();
}

} // namespace

TLockPlaces &PortLockPlaces()
{
    static TLockPlaces places;
    return places;
}

QString ProcessName(const QString &procDir, const QString &pid)
{
    return QString::fromLocal8Bit(
               ReadSmall(procDir + QLatin1Char('/') + pid + QStringLiteral("/comm"), 256))
        .trimmed();
}

namespace {

// One look at every process's open descriptors: for each process, the
// character devices it has open, and which of its descriptors are the
// pseudo-terminal multiplexer (the master side of some terminal).
struct TProcessLook {
    struct Process {
        long pid = 0;
        std::vector<dev_t> devices;
        std::vector<int> masters; // descriptors of /dev/ptmx
    };
    std::vector<Process> processes;
    int error = 0; // errno when the process folder could not be read
};

bool IsNumber(const char *name)
{
    if (!*name)
        return false;
    for (const char *c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// The names in the open folder `dir`, handed to `each` one by one with their
// type (DT_DIR, DT_LNK ...; DT_UNKNOWN where the file system does not say), read with
// the system's own call into a buffer on the stack: no allocation, nor the
// two more calls of a directory stream, for each of the hundreds of folders a
// look at the processes reads. False when the folder could not be read.
// `procfs` says the folder is the kernel's process folder, which fills the
// buffer as far as its entries go: a read that leaves room for more was the
// last, and the call that would say so is saved.
template <class Each>
bool ForEachName(int dir, Each each, bool procfs = false)
{
    alignas(dirent64) char buffer[8192];
    // Room for the longest name the process folder has, with its header.
    constexpr ssize_t kRoomLeft = 256;
    for (;;) {
        const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buffer + at);
            at += e->d_reclen;
            each(e->d_name, e->d_type);
        }
        if (procfs && n <= ssize_t(sizeof buffer) - kRoomLeft)
            return true;
    }
}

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
                    if (st.st_rdev == makedev(5, 2))
                        found.masters.push_back(int(std::strtol(fd, nullptr, 10)));
                    else
                        found.devices.push_back(st.st_rdev);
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

// The look shared by the checks made while a TSharedProcessLook lives.
QMutex gLookMutex;
int gLookSharers = 0;
std::shared_ptr<const TProcessLook> gLook;
QString gLookDir;
// The look begun ahead of the checks, and the folder it looks in.
std::shared_future<std::shared_ptr<const TProcessLook>> gAhead;
QString gAheadDir;

std::shared_ptr<const TProcessLook> Look(const QString &procDir)
{
    {
        QMutexLocker locked(&gLookMutex);
        if (gLookSharers > 0) {
            // The first check takes it; checks on other threads meanwhile
            // wait for it rather than take one each.
            if (!gLook || gLookDir != procDir) {
                if (gAhead.valid() && gAheadDir == procDir)
                    gLook = gAhead.get();
                else
                    gLook = std::make_shared<const TProcessLook>(LookAtProcesses(procDir));
                gAhead = {};
                gLookDir = procDir;
            }
            return gLook;
        }
    }
    // Nothing shared: a look of its own, which holds up no check on another
    // thread.
    return std::make_shared<const TProcessLook>(LookAtProcesses(procDir));
}

} // namespace

TSharedProcessLook::TSharedProcessLook()
{
    QMutexLocker locked(&gLookMutex);
    ++gLookSharers;
}

TSharedProcessLook::TSharedProcessLook(Begin) : TSharedProcessLook()
{
    QMutexLocker locked(&gLookMutex);
    if (gLook || gAhead.valid())
        return; // a look is shared already
    const QString dir = PortLockPlaces().procDir;
    std::packaged_task<std::shared_ptr<const TProcessLook>()> task(
        [dir]() { return std::make_shared<const TProcessLook>(LookAtProcesses(dir)); });
    std::shared_future<std::shared_ptr<const TProcessLook>> result = task.get_future().share();
    try {
        ahead = std::thread(std::move(task));
    } catch (const std::system_error &) {
        return; // no thread: the first check looks itself
    }
    gAhead = std::move(result);
    gAheadDir = dir;
}

TSharedProcessLook::~TSharedProcessLook()
{
    // A look begun ahead is never left running: its thread reads the process
    // folder with descriptors of this process.
    if (ahead.joinable())
        ahead.join();
    QMutexLocker locked(&gLookMutex);
    if (--gLookSharers == 0) {
        gLook.reset();
        gLookDir.clear();
        gAhead = {};
        gAheadDir.clear();
    }
}

TOpenBy OpenElsewhere(dev_t rdev, const QString &procDir)
{
    TOpenBy by;
    const int pty = PtyIndex(rdev);
    const std::shared_ptr<const TProcessLook> look = Look(procDir);
    by.error = look->error;
    for (const TProcessLook::Process &p : look->processes) {
        if (std::find(p.devices.begin(), p.devices.end(), rdev) == p.devices.end())
            continue;
        const QString pid = QString::number(p.pid);
        bool master = false;
        for (int fd : p.masters)
            if (pty >= 0 && IsMasterOf(QStringLiteral("%1/%2/fdinfo/%3").arg(procDir, pid).arg(fd),
                                       pty, by.error))
                master = true;
        const QString who = QStringLiteral("%1 (%2)").arg(pid, ProcessName(procDir, pid));
        by.all << who;
        if (!master)
            by.blocking << who;
    }
    return by;
}

namespace {

// The names of the lock files (LCK.*) in `dir`: the files of every kind but
// folders, in the order of their names, as a listing of the folder would give
// them. A folder already in `listed` (the same one by another name, as
// /var/lock is /run/lock) is not read again.
QStringList LockNames(const QString &dir, std::vector<std::pair<dev_t, ino_t>> &listed)
{
    QStringList names;
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 ||
        std::find(listed.begin(), listed.end(), std::pair{st.st_dev, st.st_ino}) != listed.end()) {
        ::close(fd);
        return names;
    }
    listed.emplace_back(st.st_dev, st.st_ino);
    (void)ForEachName(fd, [&](const char *name, unsigned char type) {
        if (std::strncmp(name, "LCK.", 4) != 0 || type == DT_DIR)
            return;
        // A link counts as what it leads to; one that leads nowhere is still
        // listed.
        struct stat to {
        };
        if ((type == DT_LNK || type == DT_UNKNOWN) && ::fstatat(fd, name, &to, 0) == 0 &&
            S_ISDIR(to.st_mode))
            return;
        names << QFile::decodeName(name);
    });
    ::close(fd);
    names.sort(Qt::CaseInsensitive);
    return names;
}

} // namespace

QString LiveLockFile(dev_t rdev, const QStringList &lockDirs, const QStringList &deviceDirs,
                     QString &ownerPid, bool removeStale)
{
    std::vector<std::pair<dev_t, ino_t>> listed;
    for (const QString &dir : lockDirs) {
        const QStringList names = LockNames(dir, listed);
        for (const QString &name : names) {
            if (!NamesDevice(name, rdev, deviceDirs))
                continue;
            const QString path = dir + QLatin1Char('/') + name;
            const qint64 pid = LockOwner(path);
            if (pid == ::getpid())
                continue;
            if (LockHeld(pid, path)) {
                ownerPid = QString::number(pid);
                return path;
            }
            if (removeStale)
                ::unlink(QFile::encodeName(path).constData());
        }
    }
    return QString();
}

QString SerialLibraryLockFile(const QString &path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QStringLiteral("/LCK.."));
    // The folders the serial library tries, in its order: the first it may
    // read and either holds the file or may be written.
    const QStringList dirs{QStringLiteral("/var/lock"),
                           QStringLiteral("/etc/locks"),
                           QStringLiteral("/var/spool/locks"),
                           QStringLiteral("/var/spool/uucp"),
                           QStringLiteral("/tmp"),
                           QStringLiteral("/var/tmp"),
                           QStringLiteral("/var/lock/lockdev"),
                           QStringLiteral("/run/lock"),
                           QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    for (const QString &dir : dirs) {
        const QFileInfo info(dir);
        if (info.isReadable() && (QFileInfo::exists(dir + name) || info.isWritable()))
            return dir + name;
    }
    return QString();
}

bool TPortClaim::take(const QString &device, const TLockPlaces &places, QString &why, bool &busy)
{
    release();
    busy = false;
    const QByteArray path = QFile::encodeName(device);
    struct stat st {
    };
    if (::stat(path.constData(), &st) != 0) {
        why = SystemError(errno);
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        why = S_ISREG(st.st_mode)
                  ? QStringLiteral("not a serial port: a regular file, not a device")
                  : QStringLiteral("not a serial port: not a character device");
        return false;
    }
    const dev_t rdev = st.st_rdev;

    // The device's own lock first, before the device is opened at all: of
    // two runs that name one device differently, only one gets it.
    const QString lockName = DeviceLockName(rdev);
    for (const QString &dir : places.lockDirs) {
        if (::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0)
            continue;
        const QString file = dir + QLatin1Char('/') + lockName;
        const QByteArray filePath = QFile::encodeName(file);
        for (int attempt = 0; attempt < 2 && lockFile.isEmpty(); ++attempt) {
            const int lock =
                ::open(filePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (lock >= 0) {
                const QByteArray text =
                    QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n';
                const bool written =
                    ::write(lock, text.constData(), size_t(text.size())) == ssize_t(text.size());
                const int error = errno;
                ::close(lock);
                if (!written) {
                    ::unlink(filePath.constData());
                    why = QStringLiteral("cannot write the lock file %1: %2")
                              .arg(file, SystemError(error));
                    return false;
                }
                lockFile = file;
                QMutexLocker locked(&gHeldMutex);
                gHeld.insert(file);
                break;
            }
            const int error = errno;
            if (error == EMFILE || error == ENFILE) {
                why = TooManyFiles();
                return false;
            }
            if (error != EEXIST) {
                why = QStringLiteral("cannot make the lock file %1: %2")
                          .arg(file, SystemError(error));
                return false;
            }
            const qint64 owner = LockOwner(file);
            bool ours = false;
            {
                QMutexLocker locked(&gHeldMutex);
                ours = gHeld.contains(file);
            }
            if (owner == ::getpid() && ours) {
                busy = true;
                why = QStringLiteral("busy: already in use by this program");
                return false;
            }
            if (owner != ::getpid() && LockHeld(owner, file)) {
                busy = true;
                why = QStringLiteral("busy: ") +
                      LockedText(file, QString::number(owner), places.procDir);
                return false;
            }
            // Its process is gone, or it never named one: stale.
            ::unlink(filePath.constData());
        }
        break;
    }

    // Only then is the device opened, to ask for its exclusive hold: a run
    // refused by the lock above never shows up as one more holder.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EBUSY) {
            busy = true;
            why = QStringLiteral("busy: ") + BusyText(OpenElsewhere(rdev, places.procDir), true);
        } else if (error == EMFILE || error == ENFILE) {
            why = TooManyFiles();
        } else {
            why = SystemError(error);
        }
        release();
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (!::isatty(fd)) {
        why = QStringLiteral("not a serial port: not a terminal device");
        release();
        return false;
    }
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0)
        exclusive = 0;

    // The lock files first: ports opened together read them while the look
    // at the processes they share is still under way.
    QString owner;
    QString locked =
        LiveLockFile(rdev, places.lockDirs,
                     places.deviceDirs + QStringList{QFileInfo(device).path()}, owner, true);
    // The serial library's own lock, wherever the folders above are.
    const QString library = SerialLibraryLockFile(device);
    if (locked.isEmpty() && !library.isEmpty()) {
        bool exists = false;
        const qint64 pid = LockOwner(library, &exists);
        if (exists && pid != ::getpid() && LockHeld(pid, library)) {
            locked = library;
            owner = QString::number(pid);
        } else if (exists && pid != ::getpid()) {
            ::unlink(QFile::encodeName(library).constData());
        }
    }
    const TOpenBy by = OpenElsewhere(rdev, places.procDir);
    if (by.error == EMFILE || by.error == ENFILE) {
        why = TooManyFiles();
        release();
        return false;
    }
    if (exclusive || !by.blocking.isEmpty() || !locked.isEmpty()) {
        busy = true;
        why = QStringLiteral("busy: ") + (locked.isEmpty() || exclusive
                                              ? BusyText(by, exclusive)
                                              : LockedText(locked, owner, places.procDir));
        release();
        return false;
    }
    return true;
}

void TPortClaim::release()
{
    if (lockFile.isEmpty())
        return;
    // Only a lock that is still this process's goes.
    if (LockOwner(lockFile) == ::getpid())
        ::unlink(QFile::encodeName(lockFile).constData());
    {
        QMutexLocker locked(&gHeldMutex);
        gHeld.remove(lockFile);
    }
    lockFile.clear();
}
