#pragma once

// The port doctor: every serial device the program would consider, what is
// known of it, and whether it can be opened, and if not, why and what to do.
// Nothing here writes to a device; a device is opened only to see whether it
// opens, and closed again at once.

#include "core/portlock.h"
#include "core/portnames.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

// Where the doctor looks. The defaults are the system's; tests give folders
// of their own (a made-up device folder of links to pseudo-terminals).
struct TDoctorPaths {
    QString devDir = QStringLiteral("/dev");
    QString byIdDir = QStringLiteral("/dev/serial/by-id");
    QStringList lockDirs{QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
    QString procDir = QStringLiteral("/proc");
    // Ask QSerialPortInfo about the devices (only for the system's own /dev:
    // its enumeration opens the board's ports to tell which have a chip).
    bool portInfo = false;
};

// Who would open the ports.
struct TIdentity {
    uid_t uid = 0;
    QString userName;
    std::vector<gid_t> groups;        // the groups the running process has
    std::vector<gid_t> accountGroups; // the groups the account has (after a new login)
};
[[nodiscard]] TIdentity CurrentIdentity();

enum class TPortState { Opens, PermissionDenied, Busy, NotSerial, Missing };
[[nodiscard]] QString StateName(TPortState state); // "opens", "permission denied", ...

// What the permission bits say for `who` (the open itself decides; this says why).
struct TAccess {
    bool allowed = true;
    QString group;            // the device's group
    bool inGroup = false;     // the process has that group
    bool groupGrants = false; // the group may read and write
    QString fix;              // one line: what to run
};
[[nodiscard]] TAccess CheckAccess(mode_t mode, uid_t owner, gid_t group, const TIdentity &who);

struct TPortReport {
    QString device; // as listed: the device folder + name
    QString name;   // ttyUSB0 ...
    int com = 0;    // 1..4 when the window would use it as COM1..COM4, else 0
    QString target; // where a link leads (empty when not a link)
    QString byId;   // its name in the by-id folder (empty: none)
    QString description, manufacturer, serialNumber;
    int vendorId = -1, productId = -1;
    TPortState state = TPortState::Opens;
    QString detail; // why, in words
    QString fix;    // what to do, one line (empty when nothing)
    TAccess access;
    QStringList holders; // "PID (name)" of other processes that hold it open
    QString lockFile;    // a lock file that holds it
    // Filled by a probe: whether one was made, the reply, and its verdict.
    bool probed = false;
    QByteArray reply;
    bool reader = false;
    bool probeInterrupted = false; // a signal stopped the probe before its end
};

// The full report of every device; nothing is written to any of them.
[[nodiscard]] std::vector<TPortReport> DiagnosePorts(const TDoctorPaths &paths,
                                                     const TIdentity &who);
[[nodiscard]] TPortReport DiagnosePort(const QString &device, const TDoctorPaths &paths,
                                       const TIdentity &who);

// Resolves what --port names: a path, a by-id name, or a bare device name.
[[nodiscard]] QString ResolvePort(const QString &name, const TDoctorPaths &paths);
