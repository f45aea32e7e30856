#include "core/portlock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString TooManyFiles()
{
    return QStringLiteral("too many open files: the process has reached its limit of open "
                          "files (ulimit -n)");
}

QString FolderInPlace(const QString &file)
{
    return QStringLiteral("cannot take the lock file %1: a folder is in its place, not a lock "
                          "file; remove it")
        .arg(file);
}

} // namespace

QString BusyText(const TOpenBy &by, bool exclusive)
{
    if (!by.blocking.isEmpty())
        return QStringLiteral("held by %1").arg(by.blocking.join(QStringLiteral(", ")));
    // Only the line's other end has it open: the exclusive hold was taken by
    // a process that has gone since, or by that end itself. It stays until
    // the terminal is closed on every side.
    if (exclusive && !by.all.isEmpty())
        return QStringLiteral("the exclusive flag (TIOCEXCL) is set but no process holds it "
                              "besides the line's other end, %1; it stays set until that end "
                              "closes the line and opens it again")
            .arg(by.all.join(QStringLiteral(", ")));
    return QStringLiteral("the exclusive flag (TIOCEXCL) is set but no process here holds it; it "
                          "stays set until the line is closed on every side");
}

namespace {

QString LockedText(const QString &file, const QString &pid, const QString &procDir)
{
    return QStringLiteral("locked by %1 (process %2 %3)")
        .arg(file, pid, ProcessName(procDir, pid))
        .trimmed();
}

} // namespace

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
    const TDeviceId id = DeviceIdOf(st);

    // The device's own lock first, before the device is opened at all: of
    // two runs that name one device differently, only one gets it. A lock is
    // whole once it is there, so one that is empty is no run's at work.
    const QString lockName = DeviceLockName(id.rdev);
    for (const QString &dir : places.lockDirs) {
        if (::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0)
            continue;
        const QString file = dir + QLatin1Char('/') + lockName;
        TLockSeen seen;
        for (int attempt = 0; attempt < 3 && lockFile.isEmpty(); ++attempt) {
            if (MakeLock(file, &lockMade)) {
                lockFile = file;
                NoteOwnLock(file, lockMade);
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
            seen = ReadLock(file);
            if (seen.error == EMFILE || seen.error == ENFILE) {
                why = TooManyFiles();
                return false;
            }
            if (seen.kind == TLockSeen::Kind::Folder) {
                why = FolderInPlace(file);
                return false;
            }
            // One this process holds: another part of this program wants a
            // port already in use.
            if (seen.pid == ::getpid() && IsOwnLock(file)) {
                busy = true;
                why = QStringLiteral("busy: already in use by this program");
                return false;
            }
            if (seen.pid != ::getpid() && LockHeld(seen)) {
                busy = true;
                why = QStringLiteral("busy: ") +
                      LockedText(file, QString::number(seen.pid), places.procDir);
                return false;
            }
            // Its process is gone, it never named one, or it is no file: stale.
            if (!RemoveStaleLock(file, seen) && (errno == EMFILE || errno == ENFILE)) {
                why = TooManyFiles();
                return false;
            }
        }
        if (lockFile.isEmpty()) {
            // Made and removed again by others under its hand each time.
            busy = true;
            why = QStringLiteral("busy: the lock file %1 is being taken and let go by another "
                                 "program")
                      .arg(file);
            return false;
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
            why = QStringLiteral("busy: ") + BusyText(OpenElsewhere(id, places.procDir), true);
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
    int shortOf = 0;
    QString locked =
        LiveLockFile(id, places.lockDirs, places.deviceDirs + QStringList{QFileInfo(device).path()},
                     owner, true, &shortOf);
    if (locked.isEmpty() && shortOf != 0) {
        why = TooManyFiles();
        release();
        return false;
    }
    // The serial library's own lock, wherever the folders above are.
    const QString library = SerialLibraryLockFile(device, places.libraryLockDirs);
    libraryLock = library;
    if (locked.isEmpty() && !library.isEmpty()) {
        const TLockSeen seen = ReadLock(library);
        if (seen.kind == TLockSeen::Kind::Folder) {
            // The library cannot take its lock there: the port cannot be opened.
            why = FolderInPlace(library);
            release();
            return false;
        }
        if (seen.kind != TLockSeen::Kind::None && seen.pid != ::getpid()) {
            if (LockHeld(seen)) {
                locked = library;
                owner = QString::number(seen.pid);
            } else {
                (void)RemoveStaleLock(library, seen);
            }
        }
    }
    const TOpenBy by = OpenElsewhere(id, places.procDir);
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

void TPortClaim::noteLibraryLock()
{
    struct stat st {
    };
    if (libraryLock.isEmpty() || libraryLockNoted ||
        ::lstat(QFile::encodeName(libraryLock).constData(), &st) != 0)
        return;
    NoteOwnLock(libraryLock, st);
    libraryLockNoted = true;
}

void TPortClaim::release()
{
    if (libraryLockNoted)
        ForgetOwnLock(libraryLock);
    libraryLockNoted = false;
    libraryLock.clear();
    if (lockFile.isEmpty())
        return;
    // Only a lock that is still the one this process made goes (it is known
    // by its inode: no descriptor is needed, which may be short now).
    const QByteArray name = QFile::encodeName(lockFile);
    struct stat now {
    };
    if (::lstat(name.constData(), &now) == 0 && now.st_dev == lockMade.st_dev &&
        now.st_ino == lockMade.st_ino)
        ::unlink(name.constData());
    ForgetOwnLock(lockFile);
    lockFile.clear();
}
