#pragma once

// Who else has a device open: a look at every other process's open files in
// the process folder (/proc), by the device itself (its number), whatever name
// it was opened by.

#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <thread>

// A device as it was opened: its number, and the file system of the file it
// was opened by. A pseudo-terminal's number is the same in every instance of
// the terminals' file system (each container has its own): only the same
// number in the same instance is the same terminal. Every other device is
// its number, whatever file it was opened by.
struct TDeviceId {
    dev_t rdev = 0;
    dev_t fs = 0;
};
[[nodiscard]] inline TDeviceId DeviceIdOf(const struct stat &st) { return {st.st_rdev, st.st_dev}; }

// The number of pseudo-terminal `rdev` (its slave side), or -1 when it is none.
[[nodiscard]] int PtyIndex(dev_t rdev);
// Whether two opened devices are the same one.
[[nodiscard]] bool SameDevice(const TDeviceId &a, const TDeviceId &b);

// Other processes that have `device` open. `blocking` leaves out the other
// end of a pseudo-terminal: a process that holds its master side (a simulated
// reader, a terminal emulator) is the line itself, not a user of the port.
struct TOpenBy {
    QStringList all;      // "PID (name)"
    QStringList blocking; // of those, the ones that count as holding the port
    int error = 0;        // errno when the process folder, or what a holder's
                          // descriptor is, could not be read
};
[[nodiscard]] TOpenBy OpenElsewhere(const TDeviceId &device, const QString &procDir);

// While one of these lives, the checks of OpenElsewhere() share one look at
// the processes, taken by the first of them: for ports opened together (a
// run on forty readers looks once, not forty times). The look is dropped
// when the last one ends; without one, every check looks afresh.
class TSharedProcessLook
{
public:
    TSharedProcessLook();
    // Begins the look at once, on a thread of its own, in process folder
    // `procDir`: for a run that has other work to do (files to read, threads
    // to start) before its ports are opened. The first check in that folder
    // takes that look, waiting for it if it is still under way; without a
    // thread the first check looks itself, as above.
    enum class Begin { Now };
    explicit TSharedProcessLook(Begin, const QString &procDir = QStringLiteral("/proc"));
    ~TSharedProcessLook();
    TSharedProcessLook(const TSharedProcessLook &) = delete;
    TSharedProcessLook &operator=(const TSharedProcessLook &) = delete;

private:
    std::thread ahead;
};

// The name of process `pid` ("minicom"), or empty.
[[nodiscard]] QString ProcessName(const QString &procDir, const QString &pid);
