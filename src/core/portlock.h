#pragma once

// Whether another program holds a serial device, looked at by the device
// itself (its device number), whatever name it was opened by: the kernel's
// exclusive hold, a live lock file in the lock folder, or simply open in
// another process. And this program's own hold of a device while it uses it:
// a lock file named by the device number (LCK.MMM.mmm), so that two runs that
// name one device differently still exclude each other.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <thread>

// Where the lock files and the processes are looked for. The defaults are the
// system's; tests give a lock folder of their own.
struct TLockPlaces {
    QStringList lockDirs{QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
    QString procDir = QStringLiteral("/proc");
    // Where a lock file's bare device name ("LCK..ttyUSB0") is looked for,
    // besides the folder of the device itself.
    QStringList deviceDirs{QStringLiteral("/dev")};
};

// The places every port opened from now on is checked in.
[[nodiscard]] TLockPlaces &PortLockPlaces();

// Other processes that have the device (number `rdev`) open. `blocking`
// leaves out the other end of a pseudo-terminal: a process that holds its
// master side (a simulated reader, a terminal emulator) is the line itself,
// not a user of the port.
struct TOpenBy {
    QStringList all;      // "PID (name)"
    QStringList blocking; // of those, the ones that count as holding the port
    int error = 0;        // errno when the process folder, or what a holder's
                          // descriptor is, could not be read
};
[[nodiscard]] TOpenBy OpenElsewhere(dev_t rdev, const QString &procDir);

// While one of these lives, the checks of OpenElsewhere() share one look at
// the processes, taken by the first of them: for ports opened together (a
// run on forty readers looks once, not forty times). The look is dropped
// when the last one ends; without one, every check looks afresh.
class TSharedProcessLook
{
public:
    TSharedProcessLook();
    // Begins the look at once, on a thread of its own, in the process folder
    // of PortLockPlaces(): for a run that has other work to do (files to
    // read, threads to start) before its ports are opened. The first check
    // takes that look, waiting for it if it is still under way; without a
    // thread the first check looks itself, as above.
    enum class Begin { Now };
    explicit TSharedProcessLook(Begin);
    ~TSharedProcessLook();
    TSharedProcessLook(const TSharedProcessLook &) = delete;
    TSharedProcessLook &operator=(const TSharedProcessLook &) = delete;

private:
    std::thread ahead;
};

// A lock file in `lockDirs` naming device `rdev` (by any of its names, or by
// its number) for a live process other than this one; empty when none. Names
// are looked for in /dev and `deviceDirs`.
// Stale ones (their process gone) and empty ones are not counted, and are
// removed when `removeStale`, as the serial-lock convention has it.
[[nodiscard]] QString LiveLockFile(dev_t rdev, const QStringList &lockDirs,
                                   const QStringList &deviceDirs, QString &ownerPid,
                                   bool removeStale);

// The name of process `pid` ("minicom"), or empty.
[[nodiscard]] QString ProcessName(const QString &procDir, const QString &pid);

// The lock file the serial library takes when it opens `path`.
[[nodiscard]] QString SerialLibraryLockFile(const QString &path);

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
    void release();

private:
    QString lockFile;
};
