// The port doctor (kdxctl ports) on a made-up device folder: links to
// pseudo-terminals of the test's own, a regular file, a link to nowhere, a
// terminal held exclusively or by a lock file, one the user may not open; the
// COM order, by-id names, the probe's verdicts, and the permission advice.

#include "core/mscomm.h"
#include "core/ports.h"
#include "core/trace.h"
#include "ctl/ctl.h"
#include "ctlutil.h"
#include "holder.h"
#include "simreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

using namespace ctlutil;

namespace {

// Picks the first entry of the "ports" array with that name. A device the report lacks yields an
// empty object, whose values are undefined rather than null, so the isNull() checks below fail for
// a missing device instead of passing by accident.
QJsonObject Port(const QJsonObject &doc, const QString &name)
{
    for (const QJsonValue &v : doc.value(QStringLiteral("ports")).toArray())
        if (v.toObject().value(QStringLiteral("name")).toString() == name)
            return v.toObject();
    return {};
}

// Makes a regular file that merely bears a device's name. A failed open goes unreported here and
// shows up later, as a device missing from the listing.
void Touch(const QString &path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("not a port\n");
}

// Builds an identity without asking the system, so the advice can be checked for any user. An
// empty account list means the account has the same groups as the session. The copy is taken from
// who.groups because groups has already been moved from by then.
TIdentity Someone(uid_t uid, std::vector<gid_t> groups, std::vector<gid_t> account = {})
{
    TIdentity who;
    who.uid = uid;
    who.userName = QStringLiteral("till");
    who.groups = std::move(groups);
    who.accountGroups = account.empty() ? who.groups : std::move(account);
    return who;
}

} // namespace

// Each private slot is one case that QtTest calls by itself, and a slot ending in _data supplies
// the rows for the slot it is named after. The class has no fields: every case makes its own
// folders and terminals and drops them at its end, so none depends on another having run.
class TestDoctor : public QObject
{
    Q_OBJECT

private slots:
    void listsInTheWindowsComOrder()
    {
        // Seven names go in, deliberately out of order and with one, ttyX0, of a kind the doctor
        // does not list.
        QTemporaryDir dev;
        const QStringList names{QStringLiteral("ttyS1"),   QStringLiteral("ttyUSB10"),
                                QStringLiteral("ttyACM0"), QStringLiteral("ttyUSB2"),
                                QStringLiteral("ttyS0"),   QStringLiteral("ttyX0"),
                                QStringLiteral("ttyS10")};
        for (const QString &n : names)
            Touch(dev.filePath(n));
        const QStringList order = SerialDeviceNames(dev.path());
        // USB comes before ACM and ACM before the plain ttyS ports, and within a kind the number
        // counts, not the text: ttyUSB2 stands before ttyUSB10, which a plain string sort would
        // turn round.
        QCOMPARE(order, (QStringList{QStringLiteral("ttyUSB2"), QStringLiteral("ttyUSB10"),
                                     QStringLiteral("ttyACM0"), QStringLiteral("ttyS0"),
                                     QStringLiteral("ttyS1"), QStringLiteral("ttyS10")}));
        // The first four are the window's COM1 to COM4.
        QStringList first;
        for (const QString &n : order.mid(0, 4))
            first << dev.path() + QLatin1Char('/') + n;
        // The table gets the raw, unsorted names, ttyX0 included, so it has to sort and filter by
        // itself and still end at four paths.
        QCOMPARE(PortTableFrom(dev.path(), names), first);

        const TRun r = Ctl({QStringLiteral("ports"), QStringLiteral("--json"), QStringLiteral("--dev-dir"),
                            dev.path()});
        const QJsonArray ports = r.json().value(QStringLiteral("ports")).toArray();
        QCOMPARE(ports.size(), 6);
        for (int i = 0; i < 6; ++i) {
            const QJsonObject p = ports.at(i).toObject();
            QCOMPARE(p.value(QStringLiteral("name")).toString(), order.at(i));
            // COM numbers start at 1 and there are only four of them: ttyUSB2 is 1 and ttyS0 is 4,
            // while ttyS1 and ttyS10 are still listed, with a null number.
            if (i < 4)
                QCOMPARE(p.value(QStringLiteral("com")).toInt(), i + 1);
            else
                QVERIFY(p.value(QStringLiteral("com")).isNull());
        }
        // Regular files all of them: none opens.
        QCOMPARE(r.status, 3);
    }

    void statesOfAMadeUpDeviceFolder()
    {
        TSimReader sim;
        QVERIFY(sim.start());
        // Both must outlive the kdxctl runs below, since the links in the folder point at their
        // terminals.
        BarePty held, locked;
        QVERIFY(!held.path.isEmpty() && !locked.path.isEmpty());
        QTemporaryDir dev, locks;
        QVERIFY(QFile::link(sim.portName(), dev.filePath(QStringLiteral("ttyUSB0"))));
        QVERIFY(QFile::link(held.path, dev.filePath(QStringLiteral("ttyUSB1"))));
        QVERIFY(QFile::link(locked.path, dev.filePath(QStringLiteral("ttyUSB2"))));
        // A symbolic link may be made to a target that does not exist, which gives a device name
        // with nothing behind it.
        QVERIFY(QFile::link(QStringLiteral("/nonexistent/ttyUSB3"),
                            dev.filePath(QStringLiteral("ttyACM0"))));
        Touch(dev.filePath(QStringLiteral("ttyS0")));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), dev.filePath(QStringLiteral("ttyS1"))));
        QVERIFY(QDir().mkpath(dev.filePath(QStringLiteral("serial/by-id"))));
        // The target is relative to the link's own folder, as udev writes it: two steps up from
        // serial/by-id is the device folder. ttyUSB0 there is a link itself, so the by-id name is
        // two links away from the terminal.
        QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"),
                            dev.filePath(QStringLiteral("serial/by-id/usb-KDX_7704_A1-if00-port0"))));

        // ttyUSB1: held exclusively by this process.
        const int fd = ::open(QFile::encodeName(held.path).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        // TIOCEXCL makes further opens fail with EBUSY, except for a process with CAP_SYS_ADMIN.
        // The descriptor stays open until kdxctl has returned, as this process must also be found
        // as the holder.
        QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
        // ttyUSB2: a lock file naming this process.
        QFile lock(locks.filePath(QStringLiteral("LCK..ttyUSB2")));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The usual text form of a lock file: the process number padded on the left to ten
        // characters, then a newline. Number 1234 is written as six spaces and 1234. It names a
        // process that is alive during the run.
        lock.write(QByteArray::number(::getpid()).rightJustified(10, ' ') + "\n");
        // QFile buffers its writes, so the file is closed before kdxctl reads it.
        lock.close();

        const TRun r = Ctl({QStringLiteral("ports"), QStringLiteral("--json"), QStringLiteral("--dev-dir"),
                            dev.path(), QStringLiteral("--lock-dir"), locks.path()});
        ::close(fd);
        // One port that opens is enough for status 0, whatever the state of the others; only
        // ttyUSB0 opens here.
        QCOMPARE(r.status, 0);
        const QJsonObject doc = r.json();
        const QString me = QString::number(::getpid());

        QJsonObject p = Port(doc, QStringLiteral("ttyUSB0"));
        QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("opens"));
        QCOMPARE(p.value(QStringLiteral("by_id")).toString(), QStringLiteral("usb-KDX_7704_A1-if00-port0"));
        QCOMPARE(p.value(QStringLiteral("target")).toString(), sim.portName());
        // Without --probe the key is present but null.
        QVERIFY(p.value(QStringLiteral("probe")).isNull());

        p = Port(doc, QStringLiteral("ttyUSB1"));
        QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("busy"));
        QVERIFY(p.value(QStringLiteral("by_id")).isNull());
        // A holder is written as its process number and, in brackets, its program name. The whole
        // entry is printed on failure, as the holders depend on what runs on the machine.
        QVERIFY2(p.value(QStringLiteral("holders")).toArray().contains(
                     QStringLiteral("%1 (tst_doctor)").arg(me)),
                 qPrintable(QJsonDocument(p).toJson()));

        p = Port(doc, QStringLiteral("ttyUSB2"));
        QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("busy"));
        // The lock file is reported with its full path in the folder given by --lock-dir, not just
        // by its name.
        QCOMPARE(p.value(QStringLiteral("lock_file")).toString(), lock.fileName());
        QVERIFY(p.value(QStringLiteral("detail")).toString().contains(me));

        p = Port(doc, QStringLiteral("ttyACM0"));
        QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("no such device"));
        // The detail names the link's target, since the link itself does exist in the folder.
        QVERIFY(p.value(QStringLiteral("detail")).toString().contains(QStringLiteral("/nonexistent/ttyUSB3")));

        p = Port(doc, QStringLiteral("ttyS0"));
        QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("not a serial port"));
        QVERIFY(p.value(QStringLiteral("detail")).toString().contains(QStringLiteral("regular file")));

        p = Port(doc, QStringLiteral("ttyS1"));
        // /dev/null is a character device like a real port, so the file type alone does not settle
        // it; it is refused for not being a terminal.
        QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("not a serial port"));
        QVERIFY(p.value(QStringLiteral("detail")).toString().contains(QStringLiteral("not a terminal")));

        // The same in words: one block per device, with what to do.
        const TRun text = Ctl({QStringLiteral("ports"), QStringLiteral("--dev-dir"), dev.path(),
                               QStringLiteral("--lock-dir"), locks.path()});
        // The two-argument arg() fills both places in one pass, so a percent sign in a path cannot
        // be taken for a place marker. The device is COM1 as the first in the order.
        QVERIFY(text.out.contains(
            QStringLiteral("COM1 %1 -> %2\n     by-id: usb-KDX_7704_A1-if00-port0\n     state: opens\n")
                .arg(dev.filePath(QStringLiteral("ttyUSB0")), sim.portName())
                .toUtf8()));
        // By this second run the exclusive descriptor is closed and ttyUSB1 is free again. The
        // lock file is still there, so the busy block looked for is that of ttyUSB2.
        QVERIFY(text.out.contains("state: busy: locked by " + lock.fileName().toUtf8()));
        QVERIFY(text.out.contains("to do: close the program that holds it"));
    }

    void probeTellsReaderSilenceOrOtherBytes()
    {
        TSimReader reader, talker;
        QVERIFY(reader.start() && talker.start());
        TSimFaults f;
        // The talker is a simulator told to answer OK in place of a reader's usual reply: a device
        // that is alive on the port but is no reader.
        f.replyText = "OK\r";
        talker.setFaults(f);
        BarePty silent;
        QTemporaryDir dev;
        QVERIFY(QFile::link(reader.portName(), dev.filePath(QStringLiteral("ttyUSB0"))));
        // Nothing serves the other end of this terminal, so it opens and then stays silent.
        QVERIFY(QFile::link(silent.path, dev.filePath(QStringLiteral("ttyUSB1"))));
        QVERIFY(QFile::link(talker.portName(), dev.filePath(QStringLiteral("ttyUSB2"))));
        Touch(dev.filePath(QStringLiteral("ttyS0")));
        const TRun r = Ctl({QStringLiteral("ports"), QStringLiteral("--probe"), QStringLiteral("--json"),
                            QStringLiteral("--dev-dir"), dev.path()});
        // With one reader among the four devices the run succeeds; the last step of this case
        // shows the status without one.
        QCOMPARE(r.status, 0);
        const QJsonObject doc = r.json();
        // A null probe turns into an empty object here, so the lambda suits only devices that were
        // probed; ttyS0 is checked for null directly.
        auto probe = [&](const char *name) {
            return Port(doc, QLatin1String(name)).value(QStringLiteral("probe")).toObject();
        };
        // What tells a reader is the reply ERROR to the probe, not the absence of an error: OK
        // from the talker counts against it.
        QCOMPARE(probe("ttyUSB0").value(QStringLiteral("reply")).toString(), QStringLiteral("ERROR<CR>"));
        QCOMPARE(probe("ttyUSB0").value(QStringLiteral("reader")).toBool(), true);
        QCOMPARE(probe("ttyUSB1").value(QStringLiteral("reply")).toString(), QString());
        QCOMPARE(probe("ttyUSB1").value(QStringLiteral("reader")).toBool(), false);
        QCOMPARE(probe("ttyUSB2").value(QStringLiteral("reply")).toString(), QStringLiteral("OK<CR>"));
        QCOMPARE(probe("ttyUSB2").value(QStringLiteral("reader")).toBool(), false);
        // A regular file is no port, so nothing is sent to it and there is no verdict.
        QVERIFY(Port(doc, QStringLiteral("ttyS0")).value(QStringLiteral("probe")).isNull());
        // Each verdict but the reader's says what to do.
        QVERIFY(Port(doc, QStringLiteral("ttyUSB0")).value(QStringLiteral("fix")).isNull());
        QCOMPARE(Port(doc, QStringLiteral("ttyUSB1")).value(QStringLiteral("fix")).toString(),
                 QStringLiteral("check the cable and put the reader in configuration mode, or pick "
                                "another port"));
        QCOMPARE(Port(doc, QStringLiteral("ttyUSB2")).value(QStringLiteral("fix")).toString(),
                 QStringLiteral("another device is on this port (a printer, a display, a modem?): "
                                "pick another port, or put the reader in configuration mode"));
        // The probe is all the doctor writes.
        QCOMPARE(reader.log(), QStringList{QString()});
        QCOMPARE(talker.log(), QStringList{QString()});

        const TRun text = Ctl({QStringLiteral("ports"), QStringLiteral("--probe"),
                               QStringLiteral("--dev-dir"), dev.path()});
        QVERIFY(text.out.contains("probe: ERROR<CR>: a reader in configuration mode"));
        QVERIFY(text.out.contains("probe: silence"));
        QVERIFY(text.out.contains("probe: OK<CR>: something else answers"));
        // The line of what to do follows the verdict it is about.
        QVERIFY(text.out.contains("probe: silence: no reader answers (not in configuration mode?)\n"
                                  "     to do: check the cable and put the reader in configuration "
                                  "mode, or pick another port\n"));
        QVERIFY(text.out.contains("something else answers, not a reader in configuration mode\n"
                                  "     to do: another device is on this port"));

        // No reader answers: the doctor's status says so. (The links go: a
        // stopped reader's terminal number may be another test's a moment later.)
        QVERIFY(QFile::remove(dev.filePath(QStringLiteral("ttyUSB0"))));
        // Left are the silent ttyUSB1 and the regular file ttyS0. ttyUSB1 still opens, which would
        // do for status 0 without --probe; with it a port counts only if a reader answers, hence
        // 3.
        QVERIFY(QFile::remove(dev.filePath(QStringLiteral("ttyUSB2"))));
        QCOMPARE(Ctl({QStringLiteral("ports"), QStringLiteral("--probe"), QStringLiteral("--dev-dir"),
                      dev.path(), QStringLiteral("--json")})
                     .status,
                 3);
    }

    // Each row is a device's mode, owner and group against a user's id, session groups and account
    // groups. An empty account list stands for the same groups as the session.
    void accessAdvice_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("owner");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("uid");
        QTest::addColumn<QList<int>>("groups");
        QTest::addColumn<QList<int>>("account");
        QTest::addColumn<bool>("allowed");
        // Read in three ways by the test: empty means no advice at all, "adduser" stands for the
        // whole adduser sentence, and other text is a part the advice must contain.
        QTest::addColumn<QString>("fix");
        const QString adduser = QStringLiteral("sudo adduser till %1, then log out and in again");
        QTest::newRow("root") << 0600 << 0 << 20 << 0 << QList<int>{0} << QList<int>{} << true << "";
        // The user owns the device, so the owner bits of 0600 suffice, though group 20 is not
        // among the user's groups and has no rights anyway.
        QTest::newRow("owner") << 0600 << 1000 << 20 << 1000 << QList<int>{1000} << QList<int>{} << true << "";
        QTest::newRow("in group") << 0660 << 0 << 20 << 1000 << QList<int>{1000, 20} << QList<int>{}
                                  << true << "";
        // The same device as in the row before, but the session lacks group 20 and others have no
        // rights under 0660.
        QTest::newRow("not in group") << 0660 << 0 << 20 << 1000 << QList<int>{1000} << QList<int>{}
                                      << false << "adduser";
        // The account already has group 20 while the running session does not, as groups are fixed
        // at login. Adding the user again would change nothing; only a new login helps.
        QTest::newRow("added, not logged in again")
            << 0660 << 0 << 20 << 1000 << QList<int>{1000} << QList<int>{1000, 20} << false
            << "log out and in again";
        // The user is in group 20, but 0640 lets the group only read, and a port needs both
        // reading and writing. Joining a group cannot cure that, so the advice turns to the
        // device's mode.
        QTest::newRow("group may not write") << 0640 << 0 << 20 << 1000 << QList<int>{1000, 20}
                                             << QList<int>{} << false << "udev rule";
        // The rights of others are enough under 0666: access is allowed although the user is not
        // in the group.
        QTest::newRow("others may") << 0666 << 0 << 20 << 1000 << QList<int>{1000} << QList<int>{}
                                    << true << "";
    }
    void accessAdvice()
    {
        QFETCH(int, mode);
        QFETCH(int, owner);
        QFETCH(int, group);
        QFETCH(int, uid);
        QFETCH(QList<int>, groups);
        QFETCH(QList<int>, account);
        QFETCH(bool, allowed);
        QFETCH(QString, fix);
        std::vector<gid_t> g(groups.begin(), groups.end()), a(account.begin(), account.end());
        // The mode gets the character device type added, so that it looks like what stat() returns
        // for a port.
        const TAccess access = CheckAccess(mode_t(mode) | S_IFCHR, uid_t(owner), gid_t(group),
                                           Someone(uid_t(uid), g, a));
        QCOMPARE(access.allowed, allowed);
        // Membership follows the session's groups, not the account's: the row of the user who was
        // added but has not logged in again expects false.
        QCOMPARE(access.inGroup, groups.contains(group));
        if (fix == QLatin1String("adduser")) {
            // Group 20 has different names on different systems, or none, so the expected name is
            // looked up here. Where there is none the number stands in, as in "sudo adduser till
            // 20".
            const struct group *gr = ::getgrgid(gid_t(group));
            const QString name = gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(group);
            QCOMPARE(access.fix, QStringLiteral("sudo adduser till %1, then log out and in again").arg(name));
        } else if (fix.isEmpty()) {
            QVERIFY(access.fix.isEmpty());
        } else {
            QVERIFY2(access.fix.contains(fix), qPrintable(access.fix));
        }
    }

    // As root permissions do not bite: the case runs as nobody.
    void permissionDeniedAsAnotherUser()
    {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            QSKIP("needs root and setpriv to run the doctor as nobody");
        const group *dialout = ::getgrnam("dialout");
        if (!dialout)
            QSKIP("no dialout group here");
        // Dropping the supplementary groups matters: otherwise those of root would be kept, and
        // one of them might open the device.
        const QStringList asNobody{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                   QStringLiteral("--clear-groups")};
        // The build may lie in a folder nobody may enter.
        if (Ctl(asNobody + QStringList{QStringLiteral(KDX_CTL), QStringLiteral("--version")},
                QStringLiteral("/"), setpriv)
                .status != 0)
            QSKIP("nobody may not run kdxctl where it was built");
        BarePty pty;
        QVERIFY(!pty.path.isEmpty());
        const QByteArray path = QFile::encodeName(pty.path);
        // Root as owner, dialout as group and mode 0660 in the next step give the usual serial
        // port: nobody is neither the owner nor in the group, and others have no rights.
        QCOMPARE(::chown(path.constData(), 0, dialout->gr_gid), 0);
        QCOMPARE(::chmod(path.constData(), 0660), 0);
        QTemporaryDir dev;
        // QTemporaryDir makes its folder for the owner alone. Others get the right to list and
        // enter it, so that the refusal comes from the device and not from the folder around it.
        QVERIFY(QFile::setPermissions(dev.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QFile::link(pty.path, dev.filePath(QStringLiteral("ttyUSB0"))));
        const TRun r = Ctl(asNobody + QStringList{QStringLiteral(KDX_CTL), QStringLiteral("ports"),
                                                  QStringLiteral("--json"), QStringLiteral("--dev-dir"),
                                                  dev.path()},
                           QStringLiteral("/"), setpriv);
        QCOMPARE(r.status, 3);
        const QJsonObject p = Port(r.json(), QStringLiteral("ttyUSB0"));
        QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("permission denied"));
        QCOMPARE(p.value(QStringLiteral("group")).toString(), QStringLiteral("dialout"));
        QCOMPARE(p.value(QStringLiteral("in_group")).toBool(), false);
        // The advice names the user kdxctl runs as, not the root user who started it, and the
        // group of the terminal behind the link.
        QCOMPARE(p.value(QStringLiteral("fix")).toString(),
                 QStringLiteral("sudo adduser nobody dialout, then log out and in again"));
    }

    // A device that is no pseudo-terminal is its number wherever its file
    // is: held through a device node of the test's own, it is held. A
    // pseudo-terminal held through a link of the test's own is held too.
    void holdersAreFoundByTheDevice()
    {
        QTemporaryDir dir;
        // The word struct is needed, as stat is also the name of a function.
        struct stat zero {
        };
        QCOMPARE(::stat("/dev/zero", &zero), 0);
        const QString node = dir.filePath(QStringLiteral("zero"));
        // The new node has a path and an inode of its own and shares only the device number with
        // /dev/zero, so a search by path would miss it. Making a character device takes the
        // CAP_MKNOD privilege.
        QCOMPARE(::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, zero.st_rdev), 0);
        holder::THolder byNode;
        // A file system mounted with nodev lets the node be made but not opened, which is no
        // failure of the search.
        if (!byNode.start(node, false))
            QSKIP("device nodes cannot be opened in the temporary folder (nodev)");
        const QString who = QStringLiteral("%1 (tst_doctor)").arg(byNode.pid());
        const TOpenBy zeroBy = OpenElsewhere(DeviceIdOf(zero), QStringLiteral("/proc"));
        // Only membership is checked, since unrelated programs may have /dev/zero open as well.
        QVERIFY2(zeroBy.blocking.contains(who), qPrintable(zeroBy.all.join(QLatin1Char(' '))));

        TSimReader sim;
        QVERIFY(sim.start());
        const QString link = dir.filePath(QStringLiteral("till"));
        QVERIFY(QFile::link(sim.portName(), link));
        holder::THolder byLink;
        QVERIFY(byLink.start(link, false));
        struct stat pty {
        };
        // The terminal is looked up by its real path while the holder opened it through the link;
        // the two must meet at the same device.
        QCOMPARE(::stat(QFile::encodeName(sim.portName()).constData(), &pty), 0);
        const TOpenBy ptyBy = OpenElsewhere(DeviceIdOf(pty), QStringLiteral("/proc"));
        // Here the whole list is compared: the terminal was made for this case, so the holder must
        // be the one process that blocks it.
        QCOMPARE(ptyBy.blocking, QStringList{QStringLiteral("%1 (tst_doctor)").arg(byLink.pid())});
    }

    void portNamesResolve()
    {
        TDoctorPaths paths;
        // This folder does not exist, so a name is resolved without the device having to be there.
        paths.devDir = QStringLiteral("/made/up");
        QTemporaryDir byId;
        paths.byIdDir = byId.path();
        // The link leads nowhere, and still its name must be recognised: what counts is the entry
        // in the by-id folder, not its target.
        QVERIFY(QFile::link(QStringLiteral("/made/up/ttyUSB0"), byId.filePath(QStringLiteral("usb-X-port0"))));
        // Three forms are told apart: a full path is kept as it is, a name found in the by-id
        // folder becomes the path of that link, unresolved, and any other name is taken to lie in
        // the device folder.
        QCOMPARE(ResolvePort(QStringLiteral("/some/where"), paths), QStringLiteral("/some/where"));
        QCOMPARE(ResolvePort(QStringLiteral("usb-X-port0"), paths), byId.filePath(QStringLiteral("usb-X-port0")));
        QCOMPARE(ResolvePort(QStringLiteral("ttyUSB1"), paths), QStringLiteral("/made/up/ttyUSB1"));
    }

    void printableReplies_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("reader") << QByteArray("ERROR\r") << "ERROR<CR>";
        QTest::newRow("silence") << QByteArray() << "";
        // Carriage return and line feed have names, other unprintable bytes are shown as two hex
        // digits. 0xff must come out as such and not as a negative number, which a signed char
        // would give.
        QTest::newRow("control") << QByteArray("A\n\x07\xff", 4) << "A<LF><0x07><0xff>";
    }
    void printableReplies()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Printable(bytes), text);
    }
};

// The guiless main makes a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDoctor)
#include "tst_doctor.moc"
