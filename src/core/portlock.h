#pragma once

// Whether another program holds a serial device, looked at by the device
// itself, whatever name it was opened by: the kernel's exclusive hold, a live
// lock file in the lock folder, or simply open in another process. And this
// program's own hold of a device while it uses it: a lock file named by the
// device number (LCK.MMM.mmm), so that two runs that name one device
// differently still exclude each other.

#include "core/lockfiles.h"
#include "core/openfiles.h"

#include <QString>
#include <QStringList>

// Where the lock files and the processes are looked for. The defaults are the
// system's; tests give folders of their own.
struct TLockPlaces {
    QStringList lockDirs{QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
    QString procDir = QStringLiteral("/proc");
    // Where a lock file's bare device name ("LCK..ttyUSB0") is looked for,
    // besides /dev and the folder of the device itself.
    QStringList deviceDirs{QStringLiteral("/dev")};
    // Where the serial library's own lock of the device is looked for. The
    // library itself always takes it in the first of its own folders that it
    // may write (see SerialLibraryLockDirs()).
    QStringList libraryLockDirs = SerialLibraryLockDirs();
};

// Who holds a device, in words: "held by 123 (minicom)" for the processes
// that hold it; `exclusive` says the kernel's exclusive hold is set, which
// without a holder is said as what it is: the flag left set.
[[nodiscard]] QString BusyText(const TOpenBy &by, bool exclusive);

// This program's hold of one device, from take() until release().
class TPortClaim
{
public:
    TPortClaim() = default;
    ~TPortClaim() { release(); }
    TPortClaim(const TPortClaim &) = delete;
    TPortClaim &operator=(const TPortClaim &) = delete;

    // Looks whether another program holds `device` and, if none does, takes
    // the device's lock. False with `why` when it may not be used: "busy: held
    // by 123 (minicom)", "not a serial port: ...", or the system's reason.
    // `busy` tells the first kind.
    bool take(const QString &device, const TLockPlaces &places, QString &why, bool &busy);
    // The serial library has just taken its lock file of the device (the one
    // take() looked at): this process's own until release().
    void noteLibraryLock();
    void release();

private:
    QString lockFile;
    QString libraryLock; // where the serial library takes its lock of the device
    bool libraryLockNoted = false;
    struct stat lockMade {
    }; // the lock file made, to know it again when it is let go
};
