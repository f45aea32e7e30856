#pragma once

// The serial-lock convention: a lock file LCK..NAME (the device's path) or
// LCK.MMM.mmm (its number) in a lock folder, holding the process number of its
// owner in ten columns. Reading them, judging them stale, removing stale ones,
// and making this process's own.

#include "core/openfiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

// What is at a lock file's name, as read once.
struct TLockSeen {
    enum class Kind {
        None,   // nothing
        File,   // a regular file: a lock
        Folder, // a folder (a link to one too): no lock, and no lock can be made there
        Other,  // anything else (a FIFO, a device, a link to one): no lock
    };
    Kind kind = Kind::None;
    // The process it names: 0 when it names none (empty, not a number), -1
    // when it names a number no process can have.
    qint64 pid = 0;
    // What was read: the file (or the link itself), its text and when it was written.
    dev_t dev = 0;
    ino_t ino = 0;
    QByteArray text;
    timespec written{};
    // errno when a regular file there could not be read (EMFILE: short of
    // descriptors); nothing is known of it then.
    int error = 0;
};
[[nodiscard]] TLockSeen ReadLock(const QString &path);

// Whether lock `lock` is held: its process lives (one that has ended and only
// waits to be collected by its parent, a zombie, does not) and is the one
// that wrote it.
// Process numbers come round again, and a process that started after the file
// was written cannot have written it: the file is stale, left by a run that
// was killed. What is no regular file, or names no possible process, is never
// held.
[[nodiscard]] bool LockHeld(const TLockSeen &lock);

// Removes the stale lock at `path`, but only if it is still the one `seen`:
// it is moved aside under a name of its own in the same folder first, and put
// back if what was moved is another (a run that took the port meanwhile).
// A folder is never removed. True when it went.
bool RemoveStaleLock(const QString &path, const TLockSeen &seen);

// Makes the lock file `path`, naming this process, whole before it appears:
// written as a file with no name (or, where the file system has none of
// those, under another name) and linked into place, which fails when a file
// is there (errno EEXIST). False with errno when it was not made. `made` is
// the file made (its inode), for its removal when let go.
bool MakeLock(const QString &path, struct stat *made = nullptr);

// The lock files this process holds (its own device locks, and the serial
// library's locks of the ports it has open), each known by its inode: no
// look for another program's lock reads them again. Forgotten when let go.
void NoteOwnLock(const QString &path, const struct stat &made);
void ForgetOwnLock(const QString &path);
// Whether `path` is one of them, still the very file noted.
[[nodiscard]] bool IsOwnLock(const QString &path);

// The device-number lock's name: LCK.MMM.mmm.
[[nodiscard]] QString DeviceLockName(dev_t rdev);

// A lock file in `lockDirs` naming `device` (by any of its names, or by its
// number) for a live process other than this one; empty when none. This
// process's own locks are passed over unread (ports opened together each
// look at the folder while the others' locks are there). Names are
// looked for in /dev and `deviceDirs`. Stale ones (their process gone, or
// one that cannot be), empty ones and what is no file at all are not counted,
// and are removed when `removeStale`, as the serial-lock convention has it;
// folders are passed over. A folder that could not be read for want of
// descriptors sets `error` to EMFILE or ENFILE.
[[nodiscard]] QString LiveLockFile(const TDeviceId &device, const QStringList &lockDirs,
                                   const QStringList &deviceDirs, QString &ownerPid,
                                   bool removeStale, int *error = nullptr);

// The folders the serial library tries for its own lock files, in its order.
// They are the library's own: it cannot be told to take its lock elsewhere.
[[nodiscard]] QStringList SerialLibraryLockDirs();
// The lock file the serial library takes when it opens `path`: the first of
// `dirs` that may be read and either holds the file or may be written.
[[nodiscard]] QString SerialLibraryLockFile(const QString &path,
                                            const QStringList &dirs = SerialLibraryLockDirs());
