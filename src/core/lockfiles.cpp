#include "core/lockfiles.h"

#include "core/sysread.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

bool Alive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// What /proc/PID/stat says of process `pid`: when it started, in seconds
// since the epoch (-1 when unknown), and whether it has ended already and
// only waits for its parent to collect it (a zombie holds no files, and can
// never be the one at work on a port).
struct TProcessState {
    double started = -1;
    bool ended = false;
};
TProcessState ProcessState(qint64 pid)
{
    TProcessState state;
    static const double boot = [] {
        for (const QByteArray &line : ReadSmall(QStringLiteral("/proc/stat"), 1 << 20).split('\n'))
            if (line.startsWith("btime "))
                return line.mid(6).trimmed().toDouble();
        return -1.0;
    }();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return state;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return state;
    buf[n] = 0;
    // The fields after the command name, which may itself hold blanks and ')'.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return state;
    // state is field 3 (" Z" or " X" for one that has ended); starttime is
    // field 22.
    state.ended = p[1] == ' ' && (p[2] == 'Z' || p[2] == 'X');
    if (boot < 0 || ticks <= 0)
        return state;
    int field = 2;
    for (; *p && field < 22; ++p)
        if (*p == ' ')
            ++field;
    state.started = boot + std::strtod(p, nullptr) / double(ticks);
    return state;
}

// The process a lock's text names: the ASCII form (HDB: ten columns, or the
// serial library's "PID\nprogram\nhost"), or the old binary form of four
// bytes. 0 when it names none; -1 when the number is no process's (a process
// number is a positive int).
qint64 OwnerIn(const QByteArray &text)
{
    bool ok = false;
    qint64 pid = text.split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok && text.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, text.constData(), 4);
        pid = binary;
        ok = true;
    }
    if (!ok)
        return 0;
    return pid > 0 && pid <= INT_MAX ? pid : -1;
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

// Whether lock file `name` names `device`.
bool NamesDevice(const QString &name, const TDeviceId &device, const QStringList &deviceDirs)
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
        return okMajor && okMinor && makedev(maj, min) == device.rdev;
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
            SameDevice(DeviceIdOf(st), device))
            return true;
    }
    return false;
}

// The names of the lock files (LCK.*) in `dir`: the files of every kind but
// folders, in the order of their names, as a listing of the folder would give
// them. A folder already in `listed` (the same one by another name, as
// /var/lock is /run/lock) is not read again.
QStringList LockNames(const QString &dir, std::vector<std::pair<dev_t, ino_t>> &listed, int &error)
{
    QStringList names;
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Short of descriptors, a folder that may hold locks is not read:
        // that is no answer.
        if (errno == EMFILE || errno == ENFILE)
            error = errno;
        return names;
    }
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

// A name of this process's own in the folder of `path`, for a file on its
// way in or out: not a lock's name (LCK.*), so no listing takes it for one.
QString OwnName(const QString &path, const char *what)
{
    static std::atomic<unsigned> counter{0};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + QString::asprintf("%s.%d.%u", what, int(::getpid()), ++counter);
}

bool SameLock(const TLockSeen &a, const TLockSeen &b)
{
    return a.kind == b.kind && a.dev == b.dev && a.ino == b.ino && a.text == b.text &&
           a.written.tv_sec == b.written.tv_sec && a.written.tv_nsec == b.written.tv_nsec;
}

} // namespace

TLockSeen ReadLock(const QString &path)
{
    TLockSeen seen;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::lstat(name.constData(), &st) != 0)
        return seen;
    bool opened = false;
    struct stat read {
    };
    if (S_ISREG(st.st_mode))
        seen.text = ReadSmall(path, 128, &opened, &read);
    if (opened) {
        seen.kind = TLockSeen::Kind::File;
        seen.pid = OwnerIn(seen.text);
        st = read;
    } else if (S_ISREG(st.st_mode) && (errno == EMFILE || errno == ENFILE)) {
        // Short of descriptors: a file that may be a lock, not judged unread.
        seen.kind = TLockSeen::Kind::File;
        seen.error = errno;
    } else {
        struct stat to {
        };
        const bool folder =
            S_ISDIR(st.st_mode) ||
            (S_ISLNK(st.st_mode) && ::stat(name.constData(), &to) == 0 && S_ISDIR(to.st_mode));
        seen.kind = folder ? TLockSeen::Kind::Folder : TLockSeen::Kind::Other;
        seen.text.clear();
    }
    seen.dev = st.st_dev;
    seen.ino = st.st_ino;
    seen.written = st.st_mtim;
    return seen;
}

bool LockHeld(const TLockSeen &lock)
{
    if (lock.kind != TLockSeen::Kind::File || lock.error != 0 || !Alive(lock.pid))
        return false;
    const TProcessState state = ProcessState(lock.pid);
    if (state.ended)
        return false;
    const double started = state.started;
    if (started < 0)
        return true;
    const double written = double(lock.written.tv_sec) + double(lock.written.tv_nsec) / 1e9;
    // The start time has a clock tick's precision: a second's room.
    return started <= written + 1.0;
}

bool RemoveStaleLock(const QString &path, const TLockSeen &seen)
{
    if (seen.kind == TLockSeen::Kind::None || seen.kind == TLockSeen::Kind::Folder ||
        seen.error != 0)
        return false;
    const QByteArray name = QFile::encodeName(path);
    // A lock file judged stale is held (flock) while it is removed: of runs
    // that judged it stale together, one removes it, and the others, once
    // they hold it, find another (or none) in its place and leave that be.
    // The descriptor kept open also keeps its inode's number from being
    // given to a new file meanwhile. What is no regular file is not opened.
    int held = -1;
    if (seen.kind == TLockSeen::Kind::File) {
        held = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        struct stat st {
        };
        if (held < 0 || ::fstat(held, &st) != 0 || st.st_dev != seen.dev || st.st_ino != seen.ino ||
            ::flock(held, LOCK_EX) != 0) {
            const int error = errno;
            if (held >= 0)
                ::close(held);
            errno = error;
            return false;
        }
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{held};
    struct stat now {
    };
    if (::lstat(name.constData(), &now) != 0 || now.st_dev != seen.dev || now.st_ino != seen.ino)
        return false; // gone, or another in its place
    const QString aside = OwnName(path, "LSTALE");
    const QByteArray asideName = QFile::encodeName(aside);
    if (::rename(name.constData(), asideName.constData()) != 0)
        return false; // gone already, or not ours to move
    const TLockSeen moved = ReadLock(aside);
    if (SameLock(moved, seen)) {
        ::unlink(asideName.constData());
        return true;
    }
    // Another's lock, put there by a program that keeps no such hold: back
    // into its place, unless yet another has been made there meanwhile.
    (void)::link(asideName.constData(), name.constData());
    ::unlink(asideName.constData());
    return false;
}

namespace {

// The text of this process's lock, written whole into `fd`, and the file
// written (its inode) into `made`. False with errno when it was not.
bool WriteOwnLock(int fd, struct stat *made)
{
    const QByteArray text = QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n';
    ssize_t n = -1;
    do
        n = ::write(fd, text.constData(), size_t(text.size()));
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(text.size())) {
        if (n >= 0)
            errno = ENOSPC;
        return false;
    }
    return !made || ::fstat(fd, made) == 0;
}

// A file with no name in the folder of `path`, the lock written into it,
// linked into place: one change of the folder, and nobody sees the file
// before it is whole. Unset where the file system makes no such files, or
// there is no /proc to link it by (AT_EMPTY_PATH would need a privilege).
std::optional<bool> MakeUnnamedLock(const QString &path, struct stat *made)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray dir = slash > 0 ? QFile::encodeName(path.left(slash)) : QByteArray(".");
    const int fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return std::nullopt;
        return false;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    bool placed = WriteOwnLock(fd, made);
    if (placed)
        placed = ::linkat(AT_FDCWD, self, AT_FDCWD, QFile::encodeName(path).constData(),
                          AT_SYMLINK_FOLLOW) == 0;
    const int error = errno;
    ::close(fd);
    if (!placed && error == ENOENT && ::access("/proc/self/fd", X_OK) != 0)
        return std::nullopt;
    errno = error;
    return placed;
}

} // namespace

bool MakeLock(const QString &path, struct stat *made)
{
    if (const std::optional<bool> unnamed = MakeUnnamedLock(path, made))
        return *unnamed;
    const QString temporary = OwnName(path, "LTMP");
    const QByteArray temp = QFile::encodeName(temporary);
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Not synced: other processes see it whole through the link, and one left
    // by a crash names a process that is gone (a stale lock).
    bool whole = WriteOwnLock(fd, made);
    int error = errno;
    if (::close(fd) != 0 && whole) {
        whole = false;
        error = errno;
    }
    const bool placed = whole && ::link(temp.constData(), QFile::encodeName(path).constData()) == 0;
    if (whole && !placed)
        error = errno;
    ::unlink(temp.constData());
    errno = error;
    return placed;
}

QString DeviceLockName(dev_t rdev)
{
    return QString::asprintf("LCK.%03u.%03u", major(rdev), minor(rdev));
}

QString LiveLockFile(const TDeviceId &device, const QStringList &lockDirs,
                     const QStringList &deviceDirs, QString &ownerPid, bool removeStale, int *error)
{
    std::vector<std::pair<dev_t, ino_t>> listed;
    int shortOf = 0;
    for (const QString &dir : lockDirs) {
        const QStringList names = LockNames(dir, listed, shortOf);
        if (shortOf != 0 && error)
            *error = shortOf;
        for (const QString &name : names) {
            const QString path = dir + QLatin1Char('/') + name;
            if (IsOwnLock(path) || !NamesDevice(name, device, deviceDirs))
                continue;
            const TLockSeen lock = ReadLock(path);
            if (lock.kind == TLockSeen::Kind::Folder || lock.pid == ::getpid())
                continue;
            if (LockHeld(lock)) {
                ownerPid = QString::number(lock.pid);
                return path;
            }
            if (removeStale)
                (void)RemoveStaleLock(path, lock);
        }
    }
    return QString();
}

QStringList SerialLibraryLockDirs()
{
    // As the serial library lists them; the last is the temporary folder.
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

QString SerialLibraryLockFile(const QString &path, const QStringList &dirs)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QStringLiteral("/LCK.."));
    for (const QString &dir : dirs) {
        const QFileInfo info(dir);
        if (info.isReadable() && (QFileInfo::exists(dir + name) || info.isWritable()))
            return dir + name;
    }
    return QString();
}

namespace {

QMutex gOwnMutex;
QHash<QString, std::pair<dev_t, ino_t>> gOwn;

} // namespace

void NoteOwnLock(const QString &path, const struct stat &made)
{
    QMutexLocker locked(&gOwnMutex);
    gOwn.insert(path, {made.st_dev, made.st_ino});
}

void ForgetOwnLock(const QString &path)
{
    QMutexLocker locked(&gOwnMutex);
    gOwn.remove(path);
}

bool IsOwnLock(const QString &path)
{
    std::pair<dev_t, ino_t> made{};
    {
        QMutexLocker locked(&gOwnMutex);
        const auto it = gOwn.constFind(path);
        if (it == gOwn.constEnd())
            return false;
        made = *it;
    }
    struct stat now {
    };
    return ::lstat(QFile::encodeName(path).constData(), &now) == 0 && now.st_dev == made.first &&
           now.st_ino == made.second;
}
