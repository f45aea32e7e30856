// kdxctl and the ports other programs hold, as root: a terminal held
// exclusively by another process, one merely open in another, live, stale and
// empty lock files, two runs at once on one reader by two names, one device
// given under two names, relative port paths, read -o files that would share
// a name, and the messages about ports. Every port is a pseudo-terminal of
// the test's own; lock files go to a lock folder of the test's own, given to
// kdxctl, or, for the serial library's own lock (whose folders cannot be
// given to it), to a folder of the test's own mounted on the system's lock
// folder in a mount namespace of kdxctl's own.

#include "core/link.h"
#include "ctl/ctl.h"
#include "ctlutil.h"
#include "holder.h"
#include "simreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace ctlutil;
using holder::THolder;

namespace {

const QString kData = QStringLiteral(KDX_TEST_DATA);

QByteArray PidText(qint64 pid) { return QByteArray::number(pid).rightJustified(10, ' ') + '\n'; }

bool WriteFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// What has arrived on a terminal's master side (without waiting).
QByteArray Drain(int master)
{
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    QByteArray got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0)
        got.append(buf, n);
    ::fcntl(master, F_SETFL, flags);
    return got;
}

// The device-number lock name of the device at `path`: LCK.MMM.mmm.
// The environment of a kdxctl on a slow disk (tests/slowdisk.cpp): the path
// ending in `match` waits `ms` milliseconds for what `variable` names
// (KDX_SLOW_UNLINK_MS, KDX_SLOW_SYNC_MS); each wait is noted in `seen`.
QProcessEnvironment SlowDisk(const QString &match, const QString &variable, int ms,
                             const QString &seen)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KDX_SLOW_DISK));
    env.insert(QStringLiteral("KDX_SLOW_MATCH"), match);
    env.insert(variable, QString::number(ms));
    env.insert(QStringLiteral("KDX_SLOW_SEEN"), seen);
    // A sanitizer's runtime wants to be loaded first; it is loaded second.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));
    return env;
}

QString NumberLock(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QString::asprintf("LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
}

// The serial library's lock of device `path` in `dir`: LCK..pts_N for
// /dev/pts/N, LCK.._tmp_x_ttyUSB0 for /tmp/x/ttyUSB0.
QString LibraryLock(const QString &dir, const QString &path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return dir + QStringLiteral("/LCK..") + name;
}

// kdxctl in a mount namespace of its own, where the system's lock folder
// (/var/lock, the first the serial library tries) is `lockDir`, a folder of
// the test's: the serial library takes its lock there, and the test plants
// and reads that lock without touching the system's. Status 97: no mount
// namespace of its own may be made here.
TRun CtlWithLibraryLocks(const QStringList &args, const QString &lockDir)
{
    QProcess p;
    const QByteArray dir = QFile::encodeName(lockDir);
    p.setChildProcessModifier([dir]() {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dir.constData(), "/var/lock", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(97);
    });
    p.start(QStringLiteral(KDX_CTL), args);
    TRun r;
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    if (!r.crashed && r.status != 97)
        CheckJsonRun(args, r.out, r.status, __FILE__, __LINE__);
    return r;
}

QStringList Locks(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("LCK*")}, QDir::Files | QDir::System);
}

TConfigImage Shop()
{
    TConfigImage image{};
    if (!ReadSetupFile(kData + QStringLiteral("/shop.kdx"), image).ok)
        qWarning("cannot read shop.kdx");
    return image;
}

} // namespace

class TestCtlPorts : public QObject
{
    Q_OBJECT

private slots:
    void heldPortGetsNoByte_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<QString>("command");
        for (const char *command : {"read", "write", "apply"}) {
            for (const char *hold :
                 {"exclusive", "open", "open behind 600 other files", "open by a link of its own",
                  "exclusive, by the line's other end", "exclusive, its holder gone",
                  "exclusive, its holder gone, the line's other end open", "lock by the terminal's name",
                  "lock by device number"})
                QTest::addRow("%s, %s", hold, command) << QString::fromLatin1(hold)
                                                      << QString::fromLatin1(command);
        }
    }
    // kdxctl is given a link to the terminal; the others hold the terminal by
    // its own name or number.
    void heldPortGetsNoByte()
    {
        QFETCH(QString, hold);
        QFETCH(QString, command);
        BarePty pty;
        QVERIFY(!pty.path.isEmpty());
        QTemporaryDir dir, locks;
        const QString link = dir.filePath(QStringLiteral("till"));
        QVERIFY(QFile::link(pty.path, link));
        THolder other;
        QString lockFile;
        QString expected;
        int own = -1;
        if (hold.contains(QLatin1String("holder gone"))) {
            // The holder took the exclusive hold and ended; the flag stays
            // set as long as the terminal's master side is open.
            QVERIFY(other.start(pty.path, true));
            other.stop();
            if (hold.endsWith(QLatin1String("open"))) {
                own = ::open(QFile::encodeName(pty.path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                QVERIFY(own >= 0);
                expected = QStringLiteral("kdxctl: %1: busy: the exclusive flag (TIOCEXCL) is set but "
                                          "no process holds it besides the line's other end, %2 "
                                          "(tst_ctlports); it stays set until that end closes the "
                                          "line and opens it again; close the program that holds "
                                          "it, or give another port")
                               .arg(link)
                               .arg(::getpid());
            } else {
                expected = QStringLiteral("kdxctl: %1: busy: the exclusive flag (TIOCEXCL) is set but "
                                          "no process here holds it; it stays set until the line is "
                                          "closed on every side; close the program that holds it, "
                                          "or give another port")
                               .arg(link);
            }
        } else if (hold.startsWith(QLatin1String("exclusive, "))) {
            // This process holds the master side too: only the exclusive
            // hold tells that the port is taken.
            own = ::open(QFile::encodeName(pty.path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(own >= 0);
            QCOMPARE(::ioctl(own, TIOCEXCL), 0);
            expected = QStringLiteral("kdxctl: %1: busy: the exclusive flag (TIOCEXCL) is set but "
                                      "no process holds it besides the line's other end, %2 "
                                      "(tst_ctlports); it stays set until that end closes the "
                                      "line and opens it again; close the program that holds "
                                      "it, or give another port")
                           .arg(link)
                           .arg(::getpid());
        } else if (hold == QLatin1String("exclusive") || hold.startsWith(QLatin1String("open"))) {
            const QString byLink = dir.filePath(QStringLiteral("other"));
            if (hold.contains(QLatin1String("link")))
                QVERIFY(QFile::link(pty.path, byLink));
            QVERIFY(other.start(hold.contains(QLatin1String("link")) ? byLink : pty.path,
                                hold == QLatin1String("exclusive"),
                                hold.contains(QLatin1String("600")) ? 600 : 0));
            expected = QStringLiteral("kdxctl: %1: busy: held by %2 (tst_ctlports); close the "
                                      "program that holds it, or give another port")
                           .arg(link)
                           .arg(other.pid());
        } else {
            // A live process of another program: this test's own.
            lockFile = locks.filePath(hold.endsWith(QLatin1String("name"))
                                          ? QStringLiteral("LCK..") + pty.path.mid(5).replace(
                                                                         QLatin1Char('/'),
                                                                         QLatin1Char('_'))
                                          : NumberLock(pty.path));
            QVERIFY(WriteFile(lockFile, PidText(::getpid())));
            expected = QStringLiteral("kdxctl: %1: busy: locked by %2 (process %3 tst_ctlports); "
                                      "close the program that holds it, or give another port")
                           .arg(link, lockFile)
                           .arg(::getpid());
        }
        struct Close {
            int fd;
            ~Close()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } closeOwn{own};
        const int before = holder::ExclusiveHold(pty.path);
        QCOMPARE(before, hold.startsWith(QLatin1String("exclusive")) ? 1 : 0);
        QStringList args{command, QStringLiteral("--port"), link, QStringLiteral("-q"),
                         QStringLiteral("--lock-dir"), locks.path()};
        if (command != QLatin1String("read"))
            args.insert(1, kData + QStringLiteral("/shop.kdx"));
        const TRun r = Ctl(args);
        QCOMPARE(r.status, 3);
        QCOMPARE(r.errLines(), QStringList{expected});
        // Not a byte, and the hold as it was.
        QCOMPARE(Drain(pty.master), QByteArray());
        QCOMPARE(holder::ExclusiveHold(pty.path), before);
        if (!lockFile.isEmpty()) {
            QCOMPARE(Locks(locks.path()), QStringList{QFileInfo(lockFile).fileName()});
            QCOMPARE(QFile(lockFile).exists(), true);
        } else {
            QCOMPARE(Locks(locks.path()), QStringList());
        }

        // --json says the same: no port, busy.
        const TRun j = Ctl(args + QStringList{QStringLiteral("--json")});
        QCOMPARE(j.status, 3);
        const QJsonObject port = j.json().value(QStringLiteral("ports")).toArray().at(0).toObject();
        QCOMPARE(port.value(QStringLiteral("outcome")).toString(), QStringLiteral("no-port"));
        QVERIFY2(port.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("busy: ")),
                 j.out.constData());
        QCOMPARE(Drain(pty.master), QByteArray());
        QCOMPARE(holder::ExclusiveHold(pty.path), before);
    }

    // A pseudo-terminal's number comes again in every container (each has
    // terminals of its own): terminals of every number this test's readers
    // have, held in another container on both their sides, exclusively, are
    // other terminals. One reader and several are read, the doctor names no
    // holder, and the demo finds its simulated reader.
    void terminalsOfAnotherContainerAreNotOurs()
    {
        Sims sims;
        QVERIFY(sims.start(3));
        // The demo takes the lowest number free here: below the count of
        // terminals open now, with room for those opened meanwhile.
        int count = int(QDir(QStringLiteral("/dev/pts")).entryList(QDir::System).size()) + 8;
        for (size_t i = 0; i < 3; ++i)
            count = std::max(count, sims[i].portName().section(QLatin1Char('/'), -1).toInt() + 1);
        if (count > 1500)
            QSKIP("too many terminals open on this machine to hold each number elsewhere");
        holder::TForeignTerminals foreign;
        QString why;
        if (!foreign.start(count, why))
            QSKIP(qPrintable(QStringLiteral("no terminals of another container: %1").arg(why)));
        const QString masters = QString::number(foreign.masterSide());
        const QString slaves = QString::number(foreign.slaveSide());

        const TRun one = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--port"),
                              sims[1].portName()});
        QCOMPARE(one.err, QByteArray());
        QCOMPARE(one.status, 0);
        QCOMPARE(one.out, SetupText(sims[1].image()));

        QTemporaryDir out;
        const TRun all = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("-o"),
                                         out.filePath(QStringLiteral("shop.KDX"))} +
                             sims.portArgs());
        QCOMPARE(all.err, QByteArray());
        QCOMPARE(all.status, 0);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 3);
        for (size_t i = 0; i < 3; ++i)
            QCOMPARE(sims[i].log(), linkutil::UploadCommands() + (i == 1 ? linkutil::UploadCommands()
                                                                          : QStringList()));

        QTemporaryDir dev;
        for (size_t i = 0; i < 3; ++i)
            QVERIFY(QFile::link(sims[i].portName(), dev.filePath(QStringLiteral("ttyUSB%1").arg(i))));
        const TRun doctor = Ctl({QStringLiteral("ports"), QStringLiteral("--json"),
                                 QStringLiteral("--dev-dir"), dev.path()});
        const QJsonArray ports = doctor.json().value(QStringLiteral("ports")).toArray();
        QCOMPARE(ports.size(), 3);
        for (const QJsonValue &v : ports) {
            const QJsonObject p = v.toObject();
            QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("opens"));
            for (const QJsonValue &h : p.value(QStringLiteral("holders")).toArray()) {
                const QString pid = h.toString().section(QLatin1Char(' '), 0, 0);
                QVERIFY2(pid != masters && pid != slaves, qPrintable(h.toString()));
            }
        }

        // A process that holds one of ours, and another container's master
        // side of that number (opened there by /dev/ptmx): not the line's
        // other end, but a holder.
        holder::TForeignTerminals both;
        QVERIFY2(both.start(count, why, sims[0].portName(), true), qPrintable(why));
        sims[0].clearLog();
        const TRun held = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--port"),
                               sims[0].portName()});
        QCOMPARE(held.status, 3);
        QCOMPARE(held.errLines(),
                 QStringList{QStringLiteral("kdxctl: %1: busy: held by %2 (tst_ctlports); close the "
                                            "program that holds it, or give another port")
                                 .arg(sims[0].portName())
                                 .arg(both.masterSide())});
        QCOMPARE(sims[0].log(), QStringList());
        both.stop();

        QTemporaryDir home;
        QVERIFY(WriteSetupFile(home.filePath(QStringLiteral("default.kdx")), TConfigImage{}).ok);
        QProcess demo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        demo.setProcessEnvironment(env);
        demo.setWorkingDirectory(home.path());
        demo.start(QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                   QStringLiteral("/../kdxcfg-demo")),
                   {QStringLiteral("--quit-after-start")});
        QVERIFY(demo.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(demo.readAllStandardError());
        QVERIFY2(!err.contains(QStringLiteral("busy")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("No available Comm port !")), qPrintable(err));
        QCOMPARE(demo.exitCode(), 0);
        QVERIFY2(demo.readAllStandardOutput().startsWith("kdxcfg-demo: main window shown: "),
                 qPrintable(err));
    }

    // Found as the window finds a port, and with --all: the held one is
    // passed over and said so; the free one is used.
    void discoveryGoesOnPastABusyPort()
    {
        BarePty held;
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir dev;
        QVERIFY(QFile::link(held.path, dev.filePath(QStringLiteral("ttyUSB0"))));
        QVERIFY(QFile::link(sim.portName(), dev.filePath(QStringLiteral("ttyUSB1"))));
        THolder other;
        QVERIFY(other.start(held.path, true));
        const QString busy = QStringLiteral("busy: held by %1 (tst_ctlports)").arg(other.pid());

        const TRun r = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--dev-dir"),
                            dev.path()});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, SetupText(sim.image()));
        QCOMPARE(r.errLines(),
                 QStringList{QStringLiteral("kdxctl: COM1 %1: %2; used %3")
                                 .arg(dev.filePath(QStringLiteral("ttyUSB0")), busy,
                                      dev.filePath(QStringLiteral("ttyUSB1")))});
        QCOMPARE(Drain(held.master), QByteArray());
        QCOMPARE(holder::ExclusiveHold(held.path), 1);

        sim.clearLog();
        QTemporaryDir out;
        const TRun all = Ctl({QStringLiteral("read"), QStringLiteral("--all"), QStringLiteral("-q"),
                              QStringLiteral("-o"), out.filePath(QStringLiteral("shop.KDX")),
                              QStringLiteral("--dev-dir"), dev.path()});
        QCOMPARE(all.status, 0);
        QVERIFY2(all.errLines().contains(
                     QStringLiteral("kdxctl: %1: %2; close the program that holds it, or give "
                                    "another port (left out)")
                         .arg(dev.filePath(QStringLiteral("ttyUSB0")), busy)),
                 all.err.constData());
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("shop-ttyUSB1.KDX"))));
        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("shop-ttyUSB0.KDX"))));
        QCOMPARE(Drain(held.master), QByteArray());
        QCOMPARE(holder::ExclusiveHold(held.path), 1);
    }

    // --json names the ports that finding them passed over or left out as
    // busy (each with its COM number, or null with --all), also when no port
    // remained; a port given with --port is in its own object instead.
    void busyPortsFoundAreInTheJson_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("allBusy");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("com"); // skipped names the COM numbers
        const QString shop = kData + QStringLiteral("/shop.kdx");
        QTest::newRow("read, the window's way") << QStringList{"read"} << false << 0 << true;
        QTest::newRow("apply, the window's way") << QStringList{"apply", shop} << false << 0 << true;
        QTest::newRow("write, the window's way") << QStringList{"write", shop} << false << 0 << true;
        QTest::newRow("read --all") << QStringList{"read", "--all"} << false << 0 << false;
        QTest::newRow("verify --all") << QStringList{"verify", shop, "--all"} << false << 1 << false;
        QTest::newRow("show --reader") << QStringList{"show", "--reader"} << false << 0 << true;
        QTest::newRow("export --reader") << QStringList{"export", "--reader"} << false << 0 << true;
        QTest::newRow("diff FILE --reader")
            << QStringList{"diff", shop, "--reader"} << false << 1 << true;
        QTest::newRow("read, every port busy") << QStringList{"read"} << true << 3 << true;
        QTest::newRow("apply --all, every port busy")
            << QStringList{"apply", shop, "--all"} << true << 3 << false;
        QTest::newRow("show --reader, every port busy")
            << QStringList{"show", "--reader"} << true << 3 << true;
    }
    void busyPortsFoundAreInTheJson()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, allBusy);
        QFETCH(int, status);
        QFETCH(bool, com);
        BarePty held, second;
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir dev;
        const QString usb0 = dev.filePath(QStringLiteral("ttyUSB0"));
        const QString usb1 = dev.filePath(QStringLiteral("ttyUSB1"));
        QVERIFY(QFile::link(held.path, usb0));
        QVERIFY(QFile::link(allBusy ? second.path : sim.portName(), usb1));
        THolder other, another;
        QVERIFY(other.start(held.path, true));
        if (allBusy)
            QVERIFY(another.start(second.path, false));
        auto entry = [&](const QString &device, int number, pid_t pid) {
            return QJsonObject{
                {QStringLiteral("device"), device},
                {QStringLiteral("com"), com ? QJsonValue(number) : QJsonValue()},
                {QStringLiteral("why"), QStringLiteral("busy: held by %1 (tst_ctlports)").arg(pid)}};
        };
        QJsonArray expected{entry(usb0, 1, other.pid())};
        if (allBusy)
            expected.append(entry(usb1, 2, another.pid()));

        const TRun r = Ctl(args + QStringList{QStringLiteral("--json"), QStringLiteral("--dev-dir"),
                                              dev.path()});
        QCOMPARE(r.status, status);
        const QJsonObject doc = r.json();
        QCOMPARE(doc.value(QStringLiteral("skipped")).toArray(), expected);
        const QJsonArray ports = doc.value(QStringLiteral("ports")).toArray();
        if (!doc.contains(QStringLiteral("ports"))) {
            // show, diff, export: the reader used, or the error of none.
            if (allBusy)
                QVERIFY2(doc.value(QStringLiteral("error")).toString().contains(usb1), r.out.constData());
            else
                QVERIFY2(doc.value(QStringLiteral("source")).toString().endsWith(usb1) ||
                             doc.value(QStringLiteral("b")).toString().endsWith(usb1),
                         r.out.constData());
        } else if (allBusy && args.contains(QStringLiteral("--all"))) {
            QCOMPARE(ports.size(), 0); // left out
        } else if (allBusy) {
            QCOMPARE(ports.size(), 1);
            QCOMPARE(ports.at(0).toObject().value(QStringLiteral("outcome")).toString(),
                     QStringLiteral("no-port"));
        } else {
            QCOMPARE(ports.size(), 1);
            QCOMPARE(ports.at(0).toObject().value(QStringLiteral("device")).toString(), usb1);
        }
        // Not a byte on a held port, and its hold as it was.
        QCOMPARE(Drain(held.master), QByteArray());
        QCOMPARE(holder::ExclusiveHold(held.path), 1);
        if (allBusy)
            QCOMPARE(Drain(second.master), QByteArray());

        // Named with --port, the held port is the run's own no-port, not skipped.
        QStringList named = args;
        named.removeAll(QStringLiteral("--all"));
        const TRun n = Ctl(named + QStringList{QStringLiteral("--json"), QStringLiteral("--port"), usb0});
        QCOMPARE(n.status, 3);
        QVERIFY2(n.json().contains(QStringLiteral("skipped")), n.out.constData());
        QCOMPARE(n.json().value(QStringLiteral("skipped")).toArray(), QJsonArray());
        QCOMPARE(Drain(held.master), QByteArray());
    }

    void staleAndEmptyLocksDoNotBlock_data()
    {
        QTest::addColumn<bool>("library");
        QTest::addColumn<QString>("kind");
        for (const bool library : {false, true})
            for (const char *kind : {"stale", "empty", "no process can have its number", "a FIFO",
                                     "a link to a FIFO", "a link to a terminal"})
                QTest::addRow("%s, %s", kind,
                              library ? "the serial library's own" : "lock folder")
                    << library << QString::fromLatin1(kind);
    }
    void staleAndEmptyLocksDoNotBlock()
    {
        QFETCH(bool, library);
        QFETCH(QString, kind);
        const bool empty = kind == QLatin1String("empty");
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir locks;
        QString lockFile;
        if (library) {
            lockFile = LibraryLock(locks.path(), sim.portName());
        } else {
            lockFile = locks.filePath(NumberLock(sim.portName()));
        }
        // Left by a run that was killed; or, in a folder anybody may write,
        // no lock at all: a FIFO would stop a program that opens it to read
        // the process number, a link would have it open what it leads to.
        QTemporaryDir elsewhere;
        BarePty terminal;
        QVERIFY(!terminal.path.isEmpty());
        const QString fifo = elsewhere.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
        auto plant = [&]() {
            if (kind == QLatin1String("a FIFO"))
                return ::mkfifo(QFile::encodeName(lockFile).constData(), 0666) == 0;
            if (kind == QLatin1String("a link to a FIFO"))
                return QFile::link(fifo, lockFile);
            if (kind == QLatin1String("a link to a terminal"))
                return QFile::link(terminal.path, lockFile);
            if (kind == QLatin1String("no process can have its number"))
                return WriteFile(lockFile, "4294967297\n"); // 2^32 + 1: not process 1
            return WriteFile(lockFile, empty ? QByteArray() : PidText(holder::GonePid()));
        };
        QVERIFY(plant());
        struct Remove {
            QString path;
            ~Remove() { QFile::remove(path); }
        } remove{lockFile};

        // A run blocked by it would be killed after 20 s, as one waiting for
        // the lock to age would be.
        const QStringList args{QStringLiteral("read"), QStringLiteral("--port"), sim.portName(),
                               QStringLiteral("-q"), QStringLiteral("--lock-dir"), locks.path()};
        const TRun r = library ? CtlWithLibraryLocks(args.mid(0, 4), locks.path())
                               : Ctl(args, QString(), QStringLiteral(KDX_CTL), 20000);
        if (r.status == 97)
            QSKIP("no mount namespace of kdxctl's own may be made here");
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.out, SetupText(sim.image()));
        // Taken away as the convention has it; and nothing of the run's own left.
        QVERIFY(!QFileInfo(lockFile).exists() && !QFileInfo(lockFile).isSymLink());
        QCOMPARE(Locks(locks.path()), QStringList());
        // What a link led to was not opened: a terminal opened and closed
        // again would have hung up its other end.
        pollfd hangUp{terminal.master, POLLIN, 0};
        QCOMPARE(::poll(&hangUp, 1, 0), 0);
        QVERIFY(QFileInfo(fifo).exists());

        // The doctor agrees: it opens.
        QVERIFY(plant());
        QTemporaryDir dev;
        QVERIFY(QFile::link(sim.portName(), dev.filePath(QStringLiteral("ttyUSB0"))));
        const QStringList doctorArgs{QStringLiteral("ports"), QStringLiteral("--json"),
                                     QStringLiteral("--dev-dir"), dev.path(), QStringLiteral("--lock-dir"),
                                     library ? QStringLiteral("/var/lock") : locks.path()};
        const TRun doctor = library ? CtlWithLibraryLocks(doctorArgs, locks.path()) : Ctl(doctorArgs);
        QCOMPARE(doctor.json()
                     .value(QStringLiteral("ports"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("state"))
                     .toString(),
                 QStringLiteral("opens"));
    }

    void folderAtALocksName_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the device number's lock") << "number" << true;
        QTest::newRow("a lock by the terminal's name") << "name" << false;
        QTest::newRow("the serial library's own lock") << "library" << true;
    }
    // A folder is no lock: it names no process, so it holds no port; but
    // where this run's own lock, or the serial library's, would be made, the
    // port cannot be locked, and is not used unlocked.
    void folderAtALocksName()
    {
        QFETCH(QString, lock);
        QFETCH(bool, refused);
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir locks;
        const QString folder = lock == QLatin1String("number") ? locks.filePath(NumberLock(sim.portName()))
                                                                : LibraryLock(locks.path(), sim.portName());
        QVERIFY(QDir().mkdir(folder));
        const QStringList args{QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--port"),
                               sim.portName()};
        const TRun r = lock == QLatin1String("library")
                           ? CtlWithLibraryLocks(args, locks.path())
                           : Ctl(args + QStringList{QStringLiteral("--lock-dir"), locks.path()});
        if (r.status == 97)
            QSKIP("no mount namespace of kdxctl's own may be made here");
        if (refused) {
            QCOMPARE(r.status, 3);
            QCOMPARE(r.errLines(),
                     QStringList{QStringLiteral("kdxctl: %1: cannot open the port: cannot take the lock "
                                                "file %2: a folder is in its place, not a lock file; "
                                                "remove it; run 'kdxctl ports' to see why")
                                     .arg(sim.portName(), lock == QLatin1String("library")
                                                              ? LibraryLock(QStringLiteral("/var/lock"),
                                                                            sim.portName())
                                                              : folder)});
            QCOMPARE(sim.log(), QStringList());
        } else {
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.status, 0);
            QCOMPARE(r.out, SetupText(sim.image()));
        }
        // The doctor says the same.
        QTemporaryDir dev;
        QVERIFY(QFile::link(sim.portName(), dev.filePath(QStringLiteral("ttyUSB0"))));
        const QStringList doctorArgs{QStringLiteral("ports"), QStringLiteral("--json"),
                                     QStringLiteral("--dev-dir"), dev.path(), QStringLiteral("--lock-dir"),
                                     lock == QLatin1String("library") ? QStringLiteral("/var/lock")
                                                                      : locks.path()};
        // (The serial library names its lock by the name the port is opened by.)
        if (lock == QLatin1String("library"))
            QVERIFY(QDir().mkdir(LibraryLock(locks.path(), dev.filePath(QStringLiteral("ttyUSB0")))));
        const TRun doctor = lock == QLatin1String("library") ? CtlWithLibraryLocks(doctorArgs, locks.path())
                                                             : Ctl(doctorArgs);
        const QJsonObject port = doctor.json().value(QStringLiteral("ports")).toArray().at(0).toObject();
        QCOMPARE(port.value(QStringLiteral("state")).toString(),
                 refused ? QStringLiteral("busy") : QStringLiteral("opens"));
        if (refused) {
            const QString place = lock == QLatin1String("library")
                                      ? LibraryLock(QStringLiteral("/var/lock"), dev.filePath(QStringLiteral("ttyUSB0")))
                                      : folder;
            QCOMPARE(port.value(QStringLiteral("detail")).toString(),
                     QStringLiteral("cannot take the lock file %1: a folder is in its place, not a lock file")
                         .arg(place));
        }
        // The folder is left as it was, and no lock of the run's own.
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(Locks(locks.path()), QStringList());
    }

    // A lock left by a killed run whose process number has come round again
    // to a live process, started after the lock was written: still stale.
    // A lock written after its live process started is held.
    void lockOfAProcessNumberUsedAgain_data()
    {
        QTest::addColumn<int>("writtenAgo"); // seconds before the live process started
        QTest::addColumn<int>("status");
        QTest::newRow("written an hour before the process started") << 3600 << 0;
        QTest::newRow("written after the process started") << -5 << 3;
    }
    void lockOfAProcessNumberUsedAgain()
    {
        QFETCH(int, writtenAgo);
        QFETCH(int, status);
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir locks;
        QProcess live;
        live.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(live.waitForStarted());
        const QString lockFile = locks.filePath(NumberLock(sim.portName()));
        QVERIFY(WriteFile(lockFile, PidText(live.processId())));
        if (writtenAgo > 0) {
            const timespec times[2] = {{::time(nullptr) - writtenAgo, 0},
                                       {::time(nullptr) - writtenAgo, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(lockFile).constData(), times, 0), 0);
        } else {
            QTest::qWait(1200); // written well after the process started
            QVERIFY(WriteFile(lockFile, PidText(live.processId())));
        }
        const TRun r = Ctl({QStringLiteral("read"), QStringLiteral("--port"), sim.portName(),
                            QStringLiteral("-q"), QStringLiteral("--lock-dir"), locks.path()},
                           QString(), QStringLiteral(KDX_CTL), 20000);
        live.kill();
        live.waitForFinished();
        QCOMPARE(r.status, status);
        if (status == 0) {
            QCOMPARE(r.out, SetupText(sim.image()));
            QVERIFY(!QFile::exists(lockFile));
        } else {
            QCOMPARE(sim.log(), QStringList());
            QVERIFY2(r.err.contains("busy"), r.err.constData());
        }
    }

    // Two runs at once, one by the terminal's name and one through a link:
    // one gets in, the other is told the port is busy; the reader ends as one
    // whole write left it.
    void twoRunsOnTwoNamesOneGetsIn()
    {
        TSimReader sim;
        QVERIFY(sim.start());
        TSimFaults f;
        f.paced = true;
        sim.setFaults(f);
        QTemporaryDir dir, locks;
        const QString link = dir.filePath(QStringLiteral("reader"));
        QVERIFY(QFile::link(sim.portName(), link));
        const TConfigImage shop = Shop();
        QStringList expected = QStringList{QString()} + linkutil::DownloadCommands(shop) +
                               linkutil::UploadCommands();
        for (int round = 0; round < 2; ++round) {
            sim.setImage(SampleImage(round));
            sim.clearLog();
            QProcess a, b;
            const QStringList args{QStringLiteral("write"), kData + QStringLiteral("/shop.kdx"),
                                   QStringLiteral("-q"), QStringLiteral("--lock-dir"), locks.path(),
                                   QStringLiteral("--port")};
            a.start(QStringLiteral(KDX_CTL), args + QStringList{round ? link : sim.portName()});
            b.start(QStringLiteral(KDX_CTL), args + QStringList{round ? sim.portName() : link});
            QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
            QList<int> statuses{a.exitCode(), b.exitCode()};
            std::sort(statuses.begin(), statuses.end());
            QCOMPARE(statuses, (QList<int>{0, 3}));
            QProcess &refused = a.exitCode() == 3 ? a : b;
            const QString err = QString::fromUtf8(refused.readAllStandardError());
            QVERIFY2(err.contains(QStringLiteral(": busy: ")), qPrintable(err));
            QCOMPARE(sim.log(), expected);
            QCOMPARE(sim.image(), shop);
            QCOMPARE(Locks(locks.path()), QStringList());
        }
    }

    void oneDeviceUnderTwoNamesIsOnePort_data()
    {
        QTest::addColumn<QString>("other");
        QTest::newRow("a link") << "link";
        QTest::newRow("a by-id name") << "by-id";
        QTest::newRow("a device node of its own") << "node";
    }
    void oneDeviceUnderTwoNamesIsOnePort()
    {
        QFETCH(QString, other);
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        QString name, expectedName;
        QStringList extra;
        if (other == QLatin1String("link")) {
            name = expectedName = dir.filePath(QStringLiteral("till"));
            QVERIFY(QFile::link(sim.portName(), name));
        } else if (other == QLatin1String("by-id")) {
            QVERIFY(QFile::link(sim.portName(), dir.filePath(QStringLiteral("usb-KDX_7704_A1"))));
            name = QStringLiteral("usb-KDX_7704_A1");
            expectedName = dir.filePath(name);
            extra << QStringLiteral("--by-id-dir") << dir.path();
        } else {
            struct stat st {
            };
            QCOMPARE(::stat(QFile::encodeName(sim.portName()).constData(), &st), 0);
            name = expectedName = dir.filePath(QStringLiteral("node"));
            QCOMPARE(::mknod(QFile::encodeName(name).constData(), S_IFCHR | 0600, st.st_rdev), 0);
        }
        const TRun r = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("--json"),
                                       QStringLiteral("--port"), sim.portName(),
                                       QStringLiteral("--port"), name} +
                           extra);
        QCOMPARE(r.status, 0);
        // Read once, not twice over one line.
        QCOMPARE(sim.log(), linkutil::UploadCommands());
        const QJsonObject doc = r.json();
        QCOMPARE(doc.value(QStringLiteral("ports")).toArray().size(), 1);
        QCOMPARE(doc.value(QStringLiteral("merged")).toArray(),
                 (QJsonArray{QJsonObject{
                     {QStringLiteral("device"), sim.portName()},
                     {QStringLiteral("names"), QJsonArray{sim.portName(), expectedName}}}}));
        QCOMPARE(r.errLines(),
                 QStringList{QStringLiteral("kdxctl: %1 and %2 are one device: used once, as %1")
                                 .arg(sim.portName(), expectedName)});
    }

    // pts/reader is a path from the current folder, not /dev/pts/reader.
    void relativePortIsFromTheCurrentFolder()
    {
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("pts")));
        QVERIFY(QFile::link(sim.portName(), dir.filePath(QStringLiteral("pts/reader"))));
        const TRun r = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--port"),
                            QStringLiteral("pts/reader")},
                           dir.path());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, SetupText(sim.image()));
        QCOMPARE(sim.log(), linkutil::UploadCommands());
        const TRun j = Ctl({QStringLiteral("read"), QStringLiteral("--json"), QStringLiteral("--port"),
                            QStringLiteral("./pts/reader")},
                           dir.path());
        QCOMPARE(j.json()
                     .value(QStringLiteral("ports"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("device"))
                     .toString(),
                 QDir(dir.path()).canonicalPath() + QStringLiteral("/pts/reader"));
    }

    void readFilesNeverShareAName_data()
    {
        QTest::addColumn<QStringList>("byId"); // by-id names of tillA/reader, tillB/reader
        QTest::addColumn<QStringList>("files");
        QTest::newRow("neither has a by-id name") << QStringList{QString(), QString()} << QStringList();
        QTest::newRow("both have one")
            << QStringList{QStringLiteral("usb-KDX_A"), QStringLiteral("usb-KDX_B")}
            << QStringList{QStringLiteral("shop-usb-KDX_A.KDX"), QStringLiteral("shop-usb-KDX_B.KDX")};
        QTest::newRow("one has one")
            << QStringList{QString(), QStringLiteral("usb-KDX_B")}
            << QStringList{QStringLiteral("shop-reader.KDX"), QStringLiteral("shop-usb-KDX_B.KDX")};
    }
    void readFilesNeverShareAName()
    {
        QFETCH(QStringList, byId);
        QFETCH(QStringList, files);
        TSimReader a, b;
        QVERIFY(a.start() && b.start());
        a.setImage(SampleImage(1));
        b.setImage(SampleImage(2));
        QTemporaryDir dir, out;
        QDir d(dir.path());
        QVERIFY(d.mkpath(QStringLiteral("tillA")) && d.mkpath(QStringLiteral("tillB")) &&
                d.mkpath(QStringLiteral("by-id")));
        const QString ra = dir.filePath(QStringLiteral("tillA/reader"));
        const QString rb = dir.filePath(QStringLiteral("tillB/reader"));
        QVERIFY(QFile::link(a.portName(), ra) && QFile::link(b.portName(), rb));
        for (int i = 0; i < 2; ++i)
            if (!byId[i].isEmpty())
                QVERIFY(QFile::link(i ? rb : ra, dir.filePath(QStringLiteral("by-id/") + byId[i])));
        const TRun r = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("-o"),
                            out.filePath(QStringLiteral("shop.KDX")), QStringLiteral("--port"), ra,
                            QStringLiteral("--port"), rb, QStringLiteral("--by-id-dir"),
                            dir.filePath(QStringLiteral("by-id"))});
        if (files.isEmpty()) {
            QCOMPARE(r.status, 2);
            QCOMPARE(r.errLines(),
                     QStringList{QStringLiteral("kdxctl: %1 and %2 would both be read into %3; "
                                                "read them one at a time, each with its own -o FILE")
                                     .arg(ra, rb, out.filePath(QStringLiteral("shop-reader.KDX")))});
            // Refused before any transfer.
            QCOMPARE(a.log(), QStringList());
            QCOMPARE(b.log(), QStringList());
            QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
            return;
        }
        QCOMPARE(r.status, 0);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), files);
        TConfigImage got{};
        QVERIFY(ReadSetupFile(out.filePath(files[0]), got).ok);
        QCOMPARE(got, SampleImage(1));
        QVERIFY(ReadSetupFile(out.filePath(files[1]), got).ok);
        QCOMPARE(got, SampleImage(2));
    }

    void portMessagesSayTheRealCause_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a regular file")
            << "file" << "cannot open the port: not a serial port: a regular file, not a device";
        QTest::newRow("a folder") << "folder" << "cannot open the port: not a serial port: not a character device";
        QTest::newRow("nothing there") << "missing" << "cannot open the port: No such file or directory";
        QTest::newRow("no terminal") << "null" << "cannot open the port: not a serial port: not a terminal device";
    }
    // An explicit --port is that device, not "COM1".
    void portMessagesSayTheRealCause()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString port = dir.filePath(QStringLiteral("till"));
        if (kind == QLatin1String("file"))
            QVERIFY(WriteFile(port, "not a port\n"));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("till")));
        else if (kind == QLatin1String("null"))
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), port));
        const TRun r = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--port"), port});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.errLines(), QStringList{QStringLiteral("kdxctl: %1: %2; run 'kdxctl ports' to see why")
                                               .arg(port, expected)});
        if (kind == QLatin1String("file")) {
            QFile f(port);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("not a port\n"));
        }
    }

    void danglingByIdLinkIsListed()
    {
        QTemporaryDir dev;
        QVERIFY(QDir(dev.path()).mkpath(QStringLiteral("serial/by-id")));
        const QString link = dev.filePath(QStringLiteral("serial/by-id/usb-KDX_7704_A1-if00-port0"));
        QVERIFY(QFile::link(dev.filePath(QStringLiteral("ttyUSB7")), link));
        const TRun j = Ctl({QStringLiteral("ports"), QStringLiteral("--json"), QStringLiteral("--dev-dir"),
                            dev.path()});
        QCOMPARE(j.status, 3);
        const QJsonArray ports = j.json().value(QStringLiteral("ports")).toArray();
        QCOMPARE(ports.size(), 1);
        const QJsonObject p = ports.at(0).toObject();
        QCOMPARE(p.value(QStringLiteral("device")).toString(), link);
        QCOMPARE(p.value(QStringLiteral("state")).toString(), QStringLiteral("no such device"));
        QCOMPARE(p.value(QStringLiteral("detail")).toString(),
                 QStringLiteral("the link leads nowhere: %1 does not exist")
                     .arg(dev.filePath(QStringLiteral("ttyUSB7"))));
        const TRun t = Ctl({QStringLiteral("ports"), QStringLiteral("--dev-dir"), dev.path()});
        QVERIFY2(t.out.contains(QStringLiteral("state: no such device: the link leads nowhere: %1 "
                                               "does not exist\n")
                                    .arg(dev.filePath(QStringLiteral("ttyUSB7")))
                                    .toUtf8()),
                 t.out.constData());
    }

    void interruptedProbeSaysInterrupted_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("words") << false;
        QTest::newRow("json") << true;
    }
    void interruptedProbeSaysInterrupted()
    {
        QFETCH(bool, json);
        BarePty silent;
        QTemporaryDir dev;
        QVERIFY(QFile::link(silent.path, dev.filePath(QStringLiteral("ttyUSB0"))));
        QProcess p;
        QStringList args{QStringLiteral("ports"), QStringLiteral("--probe"), QStringLiteral("--dev-dir"),
                         dev.path()};
        if (json)
            args << QStringLiteral("--json");
        p.start(QStringLiteral(KDX_CTL), args);
        QVERIFY(p.waitForStarted());
        // The probe is on the line: stop the run before the reply time is up.
        QByteArray seen;
        QVERIFY(QTest::qWaitFor(
            [&]() {
                seen += Drain(silent.master);
                return seen.contains('\r');
            },
            10000));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 130);
        const QByteArray out = p.readAllStandardOutput();
        if (json) {
            const QJsonObject probe = QJsonDocument::fromJson(out)
                                          .object()
                                          .value(QStringLiteral("ports"))
                                          .toArray()
                                          .at(0)
                                          .toObject()
                                          .value(QStringLiteral("probe"))
                                          .toObject();
            QCOMPARE(probe.value(QStringLiteral("interrupted")).toBool(), true);
            QCOMPARE(probe.value(QStringLiteral("reader")).toBool(), false);
        } else {
            QVERIFY2(out.contains("     probe: interrupted before an answer came\n"), out.constData());
            QVERIFY(!out.contains("silence"));
        }
    }

    // One reader done while another is still being read: removing the first
    // one's lock file waits (here its lock file is a FIFO put in its place,
    // which the close opens and then waits on until the test writes to it,
    // as a close waits for a slow disk), for longer than a reply may take.
    // The other reader is read all the same, each address once, within its
    // reply times.
    void slowCloseHoldsUpNoOtherPort()
    {
        TSimReader quick, slow;
        QVERIFY(quick.start() && slow.start());
        TSimFaults f;
        f.delayMs = 10; // about 0.8 s for the 80 reads
        quick.setFaults(f);
        f.delayMs = 40; // about 3 s for the 80 reads
        slow.setFaults(f);
        QTemporaryDir locks, dir;
        // The disk under the lock folder takes 1.5 s to remove the quick
        // reader's lock, longer than the 1000 ms a reply may take, while the
        // slow one is still at its reads.
        const QString lockName = NumberLock(quick.portName());
        const QString seen = dir.filePath(QStringLiteral("seen"));
        const QStringList args{QStringLiteral("read"),       QStringLiteral("--json"),
                               QStringLiteral("--lock-dir"), locks.path(),
                               QStringLiteral("--port"),     quick.portName(),
                               QStringLiteral("--port"),     slow.portName()};
        QProcess p;
        p.setProcessEnvironment(
            SlowDisk(lockName, QStringLiteral("KDX_SLOW_UNLINK_MS"), 1500, seen));
        p.start(QStringLiteral(KDX_CTL), args);
        QVERIFY(p.waitForStarted());
        auto cleanup = qScopeGuard([&] {
            p.kill();
            p.waitForFinished();
        });
        QVERIFY(p.waitForFinished(30000));
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        CheckJsonRun(args, out, p.exitCode(), __FILE__, __LINE__);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // The slow removal did happen, once the quick reader was done.
        QFile seenFile(seen);
        QVERIFY(seenFile.open(QIODevice::ReadOnly));
        QCOMPARE(seenFile.readAll(), QFile::encodeName(locks.filePath(lockName)) + '\n');
        QVERIFY2(p.exitCode() == 0, out.constData());
        QCOMPARE(err, QByteArray());
        const QJsonArray ports =
            QJsonDocument::fromJson(out).object().value(QStringLiteral("ports")).toArray();
        QCOMPARE(ports.size(), 2);
        for (const QJsonValue &port : ports)
            QCOMPARE(port.toObject().value(QStringLiteral("outcome")).toString(),
                     QStringLiteral("ok"));
        QCOMPARE(quick.log(), linkutil::UploadCommands());
        QCOMPARE(slow.log(), linkutil::UploadCommands());
        // The close went on: the lock it took is gone.
        QCOMPARE(Locks(locks.path()), QStringList());
    }

    // Stopped while one port of two is still being opened (its lock file
    // takes the disk 3 s to sync): the other port's transfer stops at once,
    // and the port being opened gets no command at all once it is open; it is
    // closed again and its lock removed.
    void stopWhileAPortOpens()
    {
        Sims sims;
        QVERIFY(sims.start(2));
        sims.pace();
        TSimReader &quick = sims[0], &slow = sims[1];
        const QString slowLock =
            QStringLiteral("LCK..") + slow.portName().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
        QTemporaryDir dir;
        const QString seen = dir.filePath(QStringLiteral("seen"));
        const QStringList args = QStringList{QStringLiteral("write"),
                                             kData + QStringLiteral("/shop.kdx"),
                                             QStringLiteral("--json")} + sims.portArgs();
        QProcess p;
        p.setProcessEnvironment(
            SlowDisk(QLatin1Char('/') + slowLock, QStringLiteral("KDX_SLOW_SYNC_MS"), 3000, seen));
        p.start(QStringLiteral(KDX_CTL), args);
        QVERIFY(p.waitForStarted());
        auto cleanup = qScopeGuard([&] {
            p.kill();
            p.waitForFinished();
        });
        QVERIFY(quick.waitForCommands(5, 20000));
        QCOMPARE(slow.log(), QStringList());
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        const QByteArray out = p.readAllStandardOutput();
        CheckJsonRun(args, out, p.exitCode(), __FILE__, __LINE__);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        // The slow sync did happen, while the port was being opened.
        QFile seenFile(seen);
        QVERIFY(seenFile.open(QIODevice::ReadOnly));
        QVERIFY2(seenFile.readAll().endsWith(QFile::encodeName(QLatin1Char('/') + slowLock) + '\n'),
                 qPrintable(slowLock));
        const QJsonArray ports =
            QJsonDocument::fromJson(out).object().value(QStringLiteral("ports")).toArray();
        QCOMPARE(ports.size(), 2);
        const QJsonObject first = ports.at(0).toObject(), second = ports.at(1).toObject();
        QCOMPARE(first.value(QStringLiteral("device")).toString(), quick.portName());
        QCOMPARE(first.value(QStringLiteral("outcome")).toString(), QStringLiteral("interrupted"));
        QCOMPARE(second.value(QStringLiteral("device")).toString(), slow.portName());
        QCOMPARE(second.value(QStringLiteral("outcome")).toString(), QStringLiteral("interrupted"));
        QCOMPARE(second.value(QStringLiteral("error")).toString(),
                 QStringLiteral("interrupted before the transfer started"));
        QCOMPARE(second.value(QStringLiteral("changed")), QJsonValue(false));
        const int quickSeen = int(quick.log().size());
        QTest::qWait(200);
        QCOMPARE(slow.log(), QStringList());
        QCOMPARE(int(quick.log().size()), quickSeen);
        QVERIFY(!quick.log().contains(QStringLiteral("8400")));
        // Both ports were closed: their lock files are gone.
        for (const QString &dir : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")})
            QVERIFY2(!QFileInfo::exists(dir + QLatin1Char('/') + slowLock), qPrintable(dir));
    }

    // Out of file descriptors, the message says so, not a locking error.
    void tooManyOpenFilesIsNamed()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' runtime needs descriptors of its own: short of them,
        // its checks report faults that are not there.
        QSKIP("short of descriptors, the sanitizers' own checks misreport");
#endif
        TSimReader sim;
        QVERIFY(sim.start());
        int failed = 0;
        for (int limit = 5; limit <= 12; ++limit) {
            QProcess p;
            p.setChildProcessModifier([limit]() {
                const rlimit l{rlim_t(limit), rlim_t(limit)};
                ::setrlimit(RLIMIT_NOFILE, &l);
            });
            p.start(QStringLiteral(KDX_CTL),
                    {QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--port"), sim.portName()});
            QVERIFY(p.waitForFinished(20000));
            const QString err = QString::fromUtf8(p.readAllStandardError());
            QVERIFY2(!err.contains(QStringLiteral("lock")), qPrintable(err));
            // Short of descriptors, a run may also fail before or after the
            // port (the event loop, standard output); only the port's own
            // failure is looked at here.
            if (!err.contains(QStringLiteral("cannot open the port")))
                continue;
            ++failed;
            QCOMPARE(p.exitCode(), 3);
            QVERIFY2(err.contains(QStringLiteral("%1: cannot open the port: too many open files: the "
                                                 "process has reached its limit of open files "
                                                 "(ulimit -n)")
                                      .arg(sim.portName())),
                     qPrintable(err));
        }
        QVERIFY(failed > 0);
    }

    // Several ports and too few descriptors for them all: the run ends
    // normally, each port is read or says that the process has run out of
    // descriptors, and none is called busy (the simulator holds the other side
    // of each terminal, which is not told apart from a holder without a
    // descriptor to look with).
    void tooManyOpenFilesWithSeveralPorts_data()
    {
        QTest::addColumn<int>("readers");
        QTest::addColumn<int>("limit");
        QTest::newRow("8 readers, 12 descriptors") << 8 << 12;
        QTest::newRow("8 readers, 17 descriptors") << 8 << 17;
        QTest::newRow("8 readers, 22 descriptors") << 8 << 22;
        QTest::newRow("32 readers, 40 descriptors") << 32 << 40;
        QTest::newRow("32 readers, 70 descriptors") << 32 << 70;
    }
    void tooManyOpenFilesWithSeveralPorts()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("short of descriptors, the sanitizers' own checks misreport");
#endif
        QFETCH(int, readers);
        QFETCH(int, limit);
        Sims sims;
        QVERIFY(sims.start(readers));
        QTemporaryDir dir;
        QProcess p;
        p.setChildProcessModifier([limit]() {
            const rlimit l{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_NOFILE, &l);
        });
        p.start(QStringLiteral(KDX_CTL), QStringList{QStringLiteral("read"), QStringLiteral("-q"),
                                                     QStringLiteral("-o"),
                                                     dir.filePath(QStringLiteral("r.KDX"))} +
                                             sims.portArgs());
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0 || p.exitCode() == 3, qPrintable(err));
        int read = 0, short_ = 0;
        for (size_t i = 0; i < size_t(readers); ++i) {
            const QString port = sims[i].portName();
            const QString file = dir.filePath(
                QStringLiteral("r-%1.KDX").arg(port.mid(port.lastIndexOf(QLatin1Char('/')) + 1)));
            if (QFileInfo::exists(file)) {
                QCOMPARE(LoadFile(file), SampleImage());
                ++read;
                continue;
            }
            QVERIFY2(err.contains(QStringLiteral("kdxctl: %1: cannot open the port: too many open "
                                                 "files: the process has reached its limit of "
                                                 "open files (ulimit -n)")
                                      .arg(port)),
                     qPrintable(port + QLatin1Char('\n') + err));
            ++short_;
        }
        QVERIFY2(!err.contains(QStringLiteral("busy")), qPrintable(err));
        QCOMPARE(read + short_, readers);
        QCOMPARE(p.exitCode(), short_ > 0 ? 3 : 0);
    }
};

QTEST_GUILESS_MAIN(TestCtlPorts)
#include "tst_ctlports.moc"
