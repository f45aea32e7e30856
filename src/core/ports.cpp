/*
 * Finds out whether a serial device could be used right now and, if not, puts the reason and a
 * remedy into words. DiagnosePort() runs its checks in a fixed order, from the device file over
 * the permissions and a trial open to other holders and lock files, and returns at the first one
 * that fails. DiagnosePorts() calls it for the devices of the device folder and then adds by-id
 * links that lead nowhere. The identity passed in is compared with the mode bits in CheckAccess(),
 * whose result supplies the remedy when permission is what is lacking.
 */
#include "core/ports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString GroupName(gid_t gid)
{
    // A group without an entry in the group database is shown by its number, so the text is not
    // left empty.
    if (const group *g = ::getgrgid(gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

bool Has(const std::vector<gid_t> &groups, gid_t gid)
{
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

} // namespace

TIdentity CurrentIdentity()
{
    TIdentity who;
    who.uid = ::geteuid();
    const passwd *pw = ::getpwuid(who.uid);
    who.userName = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(who.uid);
    // The first call, with size 0, only asks how many groups there are; the second fills the list,
    // which is then cut to what was really returned. A failure (-1) becomes an empty list.
    const int n = ::getgroups(0, nullptr);
    who.groups.resize(size_t(std::max(n, 0)));
    if (n > 0)
        who.groups.resize(size_t(std::max(::getgroups(n, who.groups.data()), 0)));
    // getgroups() need not include the effective group, so it is added here; a duplicate does no
    // harm, since the list is only searched.
    who.groups.push_back(::getegid());
    if (pw) {
        int count = 64;
        std::vector<gid_t> list(static_cast<size_t>(count));
        // When 64 entries are too few, getgrouplist() returns -1 and stores the needed count in
        // `count`. The list is grown to that and filled by a second call.
        if (::getgrouplist(pw->pw_name, pw->pw_gid, list.data(), &count) < 0) {
            list.resize(size_t(count));
            ::getgrouplist(pw->pw_name, pw->pw_gid, list.data(), &count);
        }
        list.resize(size_t(std::max(count, 0)));
        who.accountGroups = list;
    }
    return who;
}

QString StateName(TPortState state)
{
    switch (state) {
    case TPortState::Opens:
        return QStringLiteral("opens");
    case TPortState::PermissionDenied:
        return QStringLiteral("permission denied");
    case TPortState::Busy:
        return QStringLiteral("busy");
    case TPortState::NotSerial:
        return QStringLiteral("not a serial port");
    case TPortState::Missing:
        return QStringLiteral("no such device");
    }
    return QString();
}

// Only one class of bits counts, as in the kernel: the owner's for the owner, else the group's for
// a member, else the others'. With mode 0660 and group dialout, a user who is neither owner nor
// member is judged by the last digit, 0, and refused, and `fix` then tells how to join dialout.
// Both read and write are required.
TAccess CheckAccess(mode_t mode, uid_t owner, gid_t group, const TIdentity &who)
{
    TAccess a;
    a.group = GroupName(group);
    a.inGroup = Has(who.groups, group);
    a.groupGrants = (mode & 060) == 060;
    // Root keeps the default `allowed = true`; the group fields are filled in before this so that
    // they can still be shown.
    if (who.uid == 0)
        return a;
    if (who.uid == owner)
        a.allowed = (mode & 0600) == 0600;
    else if (a.inGroup)
        a.allowed = a.groupGrants;
    else
        a.allowed = (mode & 06) == 06;
    if (a.allowed)
        return a;
    // Joining the group helps only if the group has access and the process lacks it. If the
    // account already has the group, the running session is merely older than the change, and a
    // new login is enough.
    if (a.groupGrants && !a.inGroup) {
        if (Has(who.accountGroups, group))
            a.fix = QStringLiteral("%1 is in group %2 since the last login: log out and in again")
                        .arg(who.userName, a.group);
        else
            a.fix = QStringLiteral("sudo adduser %1 %2, then log out and in again")
                        .arg(who.userName, a.group);
    } else {
        // The mode is printed in octal with four digits: 0600 gives "600", padded to "0600".
        a.fix = QStringLiteral("the device's mode %1 lets no group in: a udev rule giving it "
                               "MODE=\"0660\" and a group (e.g. dialout) is needed")
                    .arg(QString::number(mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
    }
    return a;
}

QString ResolvePort(const QString &name, const TDoctorPaths &paths)
{
    // A path is a path, a relative one from the current folder; only a bare
    // name is looked up in the device folders.
    if (name.contains(QLatin1Char('/')))
        return PortPath(name);
    const QString byId = paths.byIdDir + QLatin1Char('/') + name;
    // exists() follows links and is false for a broken one. The isSymLink() test still picks the
    // by-id path then, so the report can tell where the link leads instead of looking for the name
    // in the device folder.
    if (QFileInfo(byId).isSymLink() || QFileInfo::exists(byId))
        return byId;
    return paths.devDir + QLatin1Char('/') + name;
}

TPortReport DiagnosePort(const QString &device, const TDoctorPaths &paths, const TIdentity &who)
{
    TPortReport r;
    r.device = device;
    r.name = QFileInfo(device).fileName();
    const QFileInfo info(device);
    if (info.isSymLink())
        r.target = info.symLinkTarget();
    r.byId = ByIdName(device, paths.byIdDir);
    const QByteArray path = QFile::encodeName(device);

    struct stat st {
    };
    // stat() follows links, so `st` describes the device itself; the lock and holder checks below
    // depend on its device number.
    if (::stat(path.constData(), &st) != 0) {
        r.state = TPortState::Missing;
        r.detail = r.target.isEmpty()
                       ? QStringLiteral("the device file is gone")
                       : QStringLiteral("it leads to %1, which does not exist").arg(r.target);
        r.fix = QStringLiteral("plug the adapter in again, or pick another port");
        return r;
    }
    if (!S_ISCHR(st.st_mode)) {
        r.state = TPortState::NotSerial;
        r.detail = S_ISREG(st.st_mode) ? QStringLiteral("a regular file, not a device")
                                       : QStringLiteral("not a character device");
        r.fix = QStringLiteral("pick another port");
        return r;
    }
    r.access = CheckAccess(st.st_mode, st.st_uid, st.st_gid, who);

    errno = 0;
    // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
    // becoming the controlling terminal, and O_CLOEXEC keeps the descriptor from programs started
    // meanwhile.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Saved at once, because later calls may overwrite errno.
    const int openError = errno;
    if (fd < 0) {
        switch (openError) {
        case EACCES:
        case EPERM:
            r.state = TPortState::PermissionDenied;
            r.detail = QStringLiteral("owned by group %1, which %2 is %3in")
                           .arg(r.access.group, who.userName,
                                r.access.inGroup ? QString() : QStringLiteral("not "));
            r.fix = r.access.fix;
            return r;
        // There is no descriptor to ask for the exclusive flag here, so the hold is concluded from
        // EBUSY itself, and BusyText() is given `true`.
        case EBUSY: {
            r.state = TPortState::Busy;
            const TOpenBy by = OpenElsewhere(DeviceIdOf(st), paths.procDir);
            r.holders = by.all;
            r.detail = BusyText(by, true);
            r.fix = QStringLiteral("close the program that holds it");
            return r;
        }
        case EMFILE:
        case ENFILE:
            r.state = TPortState::NotSerial;
            r.detail = QStringLiteral("too many open files (ulimit -n)");
            r.fix = QStringLiteral("raise the limit of open files");
            return r;
        case ENOENT:
            r.state = TPortState::Missing;
            r.detail = QStringLiteral("the device file is gone");
            r.fix = QStringLiteral("plug the adapter in again, or pick another port");
            return r;
        default:
            r.state = TPortState::NotSerial;
            r.detail = QStringLiteral("no such hardware (%1)")
                           .arg(QString::fromLocal8Bit(::strerror(openError)));
            r.fix = QStringLiteral("pick another port");
            return r;
        }
    }
    // As root the permission bits do not bite; they are still worth telling.
    if (!r.access.allowed) {
        ::close(fd);
        r.state = TPortState::PermissionDenied;
        r.detail = QStringLiteral("owned by group %1, which %2 is %3in")
                       .arg(r.access.group, who.userName,
                            r.access.inGroup ? QString() : QStringLiteral("not "));
        r.fix = r.access.fix;
        return r;
    }
    // The questions that need the open descriptor are asked together, before the close; their
    // answers are judged afterwards.
    const bool tty = ::isatty(fd);
    serial_struct serial{};
    // Only a successful answer of PORT_UNKNOWN counts as a missing chip. A device that does not
    // support this request makes the ioctl fail and goes on to the next checks.
    const bool noChip = ::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN;
    int exclusive = 0;
    // An exclusive hold does not stop root; it is still another program's port.
    const bool held = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);

    if (!tty) {
        r.state = TPortState::NotSerial;
        r.detail = QStringLiteral("not a terminal device");
        r.fix = QStringLiteral("pick another port");
        return r;
    }
    if (noChip) {
        r.state = TPortState::NotSerial;
        r.detail = QStringLiteral("no such hardware: the kernel lists the port, no chip answers "
                                  "behind it");
        r.fix = QStringLiteral("pick another port; a board port needs its chip enabled");
        return r;
    }
    // By the device, whatever name the others opened it by. A process on the
    // other end of a pseudo-terminal (a simulated reader) is only shown.
    const TOpenBy by = OpenElsewhere(DeviceIdOf(st), paths.procDir);
    r.holders = by.all;
    QString owner;
    r.lockFile = LiveLockFile(DeviceIdOf(st), paths.lockDirs,
                              {paths.devDir, QFileInfo(device).path()}, owner, false);
    // One sign is enough: the exclusive flag, a live lock file or a blocking process. `by.all` may
    // hold more processes than `by.blocking`, so listed holders alone do not make the port busy.
    if (held || !r.lockFile.isEmpty() || !by.blocking.isEmpty()) {
        r.state = TPortState::Busy;
        // The lock file is named only when the exclusive flag is not set; with both present, the
        // kernel's hold is what gets reported.
        if (!r.lockFile.isEmpty() && !held)
            r.detail = QStringLiteral("locked by %1 (process %2 %3)")
                           .arg(r.lockFile, owner, ProcessName(paths.procDir, owner))
                           .trimmed();
        else
            r.detail = BusyText(by, held);
        r.fix = QStringLiteral("close the program that holds it");
        return r;
    }
    // A folder where the port's lock would be made, this program's or the
    // serial library's: the port cannot be locked, and is not used unlocked.
    QStringList lockPlaces;
    // Only the first lock folder that can be written counts, hence the break. Creating a file in a
    // folder takes both write and search permission.
    for (const QString &dir : paths.lockDirs) {
        if (::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0) {
            lockPlaces << dir + QLatin1Char('/') + DeviceLockName(st.st_rdev);
            break;
        }
    }
    // This path may be empty, which the loop below passes over.
    lockPlaces << SerialLibraryLockFile(device);
    for (const QString &place : lockPlaces) {
        if (!place.isEmpty() && ReadLock(place).kind == TLockSeen::Kind::Folder) {
            r.state = TPortState::Busy;
            r.detail = QStringLiteral("cannot take the lock file %1: a folder is in its place, not "
                                      "a lock file")
                           .arg(place);
            r.fix = QStringLiteral("remove the folder %1").arg(place);
            return r;
        }
    }
    r.state = TPortState::Opens;
    return r;
}

std::vector<TPortReport> DiagnosePorts(const TDoctorPaths &paths, const TIdentity &who)
{
    std::vector<TPortReport> reports;
    // Lives until the return, so it spans the DiagnosePort() calls of the whole loop; inside the
    // loop there would be a new one for each device.
    const TSharedProcessLook sharedLook;
    const QStringList names = SerialDeviceNames(paths.devDir);
    QList<QSerialPortInfo> infos;
    if (paths.portInfo)
        infos = QSerialPortInfo::availablePorts();
    int com = 0;
    for (const QString &name : names) {
        TPortReport r = DiagnosePort(paths.devDir + QLatin1Char('/') + name, paths, who);
        // The first four names get COM 1 to 4 whatever their state. A busy or missing device keeps
        // its number, so the ones after it do not move up.
        if (com < 4)
            r.com = ++com;
        const QString where = CanonicalDevice(r.device);
        for (const QSerialPortInfo &i : infos) {
            // A listed name may itself be a link, so the library's location is compared with both
            // the listed path and the canonical one. Without `portInfo` the list is empty and the
            // descriptive fields keep their defaults.
            if (i.systemLocation() != r.device && i.systemLocation() != where)
                continue;
            r.description = i.description();
            r.manufacturer = i.manufacturer();
            r.serialNumber = i.serialNumber();
            if (i.hasVendorIdentifier())
                r.vendorId = i.vendorIdentifier();
            if (i.hasProductIdentifier())
                r.productId = i.productIdentifier();
        }
        reports.push_back(r);
    }
    // A by-id link that leads nowhere (its adapter unplugged, or the link left
    // behind) is what a --port given by that name meets: listed as such.
    const QFileInfoList links =
        QDir(paths.byIdDir)
            .entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    // Links that lead somewhere are skipped here. The broken ones are reported without a COM
    // number, as `com` stays 0.
    for (const QFileInfo &link : links) {
        if (!link.isSymLink() || link.exists())
            continue;
        TPortReport r;
        r.device = link.filePath();
        r.name = link.fileName();
        r.byId = link.fileName();
        r.target = link.symLinkTarget();
        r.state = TPortState::Missing;
        r.detail = QStringLiteral("the link leads nowhere: %1 does not exist").arg(r.target);
        r.fix = QStringLiteral("plug the adapter in again; a link left behind can be removed");
        reports.push_back(r);
    }
    return reports;
}
