// kdxctl apply --watch as a process, on a made-up device folder of the
// test's own: links named like serial devices (ttyUSB0, ...) to simulated
// readers' pseudo-terminals appear and vanish as adapters plugged in and
// unplugged. Each reader gets its apply once an appearance, one at a time;
// one that fails or is held by another program is said and the watch goes
// on; a signal ends it with the session's summary and status. Every --log
// line and --json object is checked against the schema.

#include "ctlutil.h"
#include "holder.h"
#include "simreader.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <poll.h>

using namespace ctlutil;
using holder::THolder;

namespace {

const QString kShop = QStringLiteral(KDX_TEST_DATA "/shop.kdx");

// shop.kdx with the buzzer at Maximum (address 1: 0x32 for its 0x22): an
// apply of shop.kdx writes "82000122" alone.
TConfigImage LoudShop()
{
    TConfigImage image = LoadFile(kShop);
    image[1] = 0x32;
    return image;
}

const QStringList kOneWrite{QStringLiteral("82000122"), QStringLiteral("8400")};

// What is wrong with the lines of a --log: empty when each is an object of
// the schema's watchLog.
QString LogProblems(const QByteArray &lines)
{
    QProcess check;
    check.start(QStringLiteral("python3"), {QStringLiteral(KDX_JSON_CHECK),
                                            QStringLiteral(KDX_JSON_SCHEMA), QStringLiteral("--log")});
    if (!check.waitForStarted(10000))
        return QStringLiteral("cannot start python3 to check the log");
    check.write(lines);
    check.closeWriteChannel();
    if (!check.waitForFinished(60000))
        return QStringLiteral("the log check did not end");
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
        return QString();
    return QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
}

QList<QJsonObject> LogObjects(const QByteArray &lines)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : lines.split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// A made-up device folder: links in it stand for adapters plugged in.
struct DevDir {
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    bool plug(const QString &name, const QString &target)
    {
        return QFile::link(target, path(name));
    }
    bool unplug(const QString &name) { return QFile::remove(path(name)); }
    // The by-id link an adapter gets beside its node.
    bool byId(const QString &name, const QString &target)
    {
        return QDir().mkpath(path(QStringLiteral("serial/by-id"))) &&
               QFile::link(target, path(QStringLiteral("serial/by-id/") + name));
    }
};

// kdxctl apply --watch running; its standard output read line by line.
class TWatchRun
{
public:
    explicit TWatchRun(const QStringList &args) : args(args)
    {
        p.start(QStringLiteral(KDX_CTL), args);
    }
    ~TWatchRun()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }
    bool started() { return p.waitForStarted(10000); }
    // Waits until `n` lines are out on standard output.
    bool waitForLines(int n, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (read() < n && !deadline.hasExpired() && p.state() == QProcess::Running)
            p.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        return read() >= n;
    }
    [[nodiscard]] QStringList lines() { return read(), out; }
    // What it said so far, and whether it still runs: for a failure's message.
    [[nodiscard]] QString said()
    {
        read();
        err += p.readAllStandardError();
        return QStringLiteral("%1; standard output:\n%2\nstandard error:\n%3")
            .arg(p.state() == QProcess::Running ? QStringLiteral("running")
                                                : QStringLiteral("ended with %1").arg(p.exitCode()),
                 out.join(QLatin1Char('\n')), QString::fromUtf8(err));
    }
    // Waits until kdxctl says on standard error that it watches the folder.
    bool waitUntilWatching(int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!err.contains("kdxctl: watching ") && !deadline.hasExpired() &&
               p.state() == QProcess::Running) {
            p.waitForReadyRead(50);
            err += p.readAllStandardError();
        }
        return err.contains("kdxctl: watching ");
    }
    // Waits until kdxctl watches a folder (an inotify watch among its
    // descriptors): what is plugged in from then on is new to it. For
    // --json, which says nothing on standard error meanwhile.
    bool waitUntilFolderWatched(int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        const QString fdinfo = QStringLiteral("/proc/%1/fdinfo").arg(p.processId());
        while (!deadline.hasExpired() && p.state() == QProcess::Running) {
            for (const QString &fd : QDir(fdinfo).entryList(QDir::Files)) {
                QFile f(fdinfo + QLatin1Char('/') + fd);
                if (f.open(QIODevice::ReadOnly) && f.readAll().contains("inotify wd:"))
                    return true;
            }
            QThread::msleep(5);
        }
        return false;
    }
    // Sends `signal` and waits for the end.
    TRun stop(int signal)
    {
        ::kill(pid_t(p.processId()), signal);
        TRun r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        read();
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.status = p.exitCode();
        r.out = rest + pending;
        r.err = err + p.readAllStandardError();
        if (!r.crashed)
            CheckJsonRun(args, r.out, r.status, __FILE__, __LINE__);
        return r;
    }

private:
    int read()
    {
        const QByteArray got = p.readAllStandardOutput();
        rest += got;
        pending += got;
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            out << QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
        }
        return int(out.size());
    }

    QStringList args;
    QProcess p;
    QStringList out;
    QByteArray pending, rest, err;
};

// Waits until the --log file holds `n` lines.
bool WaitForLogLines(const QString &path, int n, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().count('\n') >= n)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

QStringList WatchArgs(const DevDir &dev, const QStringList &more = {})
{
    return QStringList{QStringLiteral("apply"), kShop, QStringLiteral("--watch"),
                       QStringLiteral("--dev-dir"), dev.dir.path()} +
           more;
}

} // namespace

class TestCtlWatch : public QObject
{
    Q_OBJECT

private slots:
    // One there at the start and one plugged in, each with its by-id name;
    // the second unplugged and plugged in again is set up again. Only the
    // address that differs is written, and the log says it all.
    void setsUpEachReaderAsItIsPluggedIn()
    {
        Sims sims;
        QVERIFY(sims.start(2, LoudShop()));
        DevDir dev;
        QVERIFY(dev.plug(QStringLiteral("ttyUSB0"), sims[0].portName()));
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("watch.log"));
        TWatchRun run(WatchArgs(dev, {QStringLiteral("--log"), log}));
        QVERIFY(run.started());
        QVERIFY2(run.waitForLines(1), qPrintable(run.said()));
        QCOMPARE(run.lines().value(0),
                 dev.path(QStringLiteral("ttyUSB0")) +
                     QStringLiteral(": ok, changed 1 setting(s): Buzzer Volume Maximum -> Medium"));
        QCOMPARE(sims[0].log(), Reads() + kOneWrite + Reads());

        QVERIFY(dev.byId(QStringLiteral("usb-KDX_7704_B-if00-port0"), sims[1].portName()));
        QVERIFY(dev.plug(QStringLiteral("ttyUSB1"), sims[1].portName()));
        QVERIFY(run.waitForLines(2));
        QCOMPARE(run.lines().value(1),
                 dev.path(QStringLiteral("ttyUSB1")) +
                     QStringLiteral(" (usb-KDX_7704_B-if00-port0): ok, changed 1 setting(s): "
                                    "Buzzer Volume Maximum -> Medium"));
        QCOMPARE(sims[1].log(), Reads() + kOneWrite + Reads());

        // Unplugged, turned up loud elsewhere, plugged in again.
        QVERIFY(dev.unplug(QStringLiteral("ttyUSB1")));
        QTest::qWait(200);
        sims[1].setImage(LoudShop());
        sims[1].clearLog();
        QVERIFY(dev.plug(QStringLiteral("ttyUSB1"), sims[1].portName()));
        QVERIFY(run.waitForLines(3));
        QCOMPARE(run.lines().value(2), run.lines().value(1));
        QCOMPARE(sims[1].log(), Reads() + kOneWrite + Reads());
        QCOMPARE(sims[0].log(), Reads() + kOneWrite + Reads()); // not again

        const TRun end = run.stop(SIGTERM);
        QCOMPARE(end.status, 0);
        QVERIFY2(end.err.contains("3 readers: 3 ok"), end.err.constData());
        QCOMPARE(run.lines().size(), 3);

        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray lines = f.readAll();
        const QString problems = LogProblems(lines);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        const QList<QJsonObject> records = LogObjects(lines);
        QCOMPARE(records.size(), 3);
        QFile shop(kShop);
        QVERIFY(shop.open(QIODevice::ReadOnly));
        const TConfigImage want = LoadFile(kShop);
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(want.data()), 80),
                                     QCryptographicHash::Sha256)
                .toHex();
        const QString names[3] = {dev.path(QStringLiteral("ttyUSB0")),
                                  dev.path(QStringLiteral("ttyUSB1")),
                                  dev.path(QStringLiteral("ttyUSB1"))};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject &o = records[i];
            QCOMPARE(o.value(QStringLiteral("device")).toString(), names[i]);
            QCOMPARE(o.value(QStringLiteral("by_id")).toString(),
                     i ? QStringLiteral("usb-KDX_7704_B-if00-port0") : QString());
            QCOMPARE(o.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
            QCOMPARE(o.value(QStringLiteral("changed")).toBool(), true);
            QCOMPARE(o.value(QStringLiteral("bytes_written")).toInt(), 1);
            QCOMPARE(o.value(QStringLiteral("differences")).toArray(),
                     (QJsonArray{QJsonObject{{QStringLiteral("setting"), QStringLiteral("Buzzer Volume")},
                                             {QStringLiteral("file"), QStringLiteral("Medium")},
                                             {QStringLiteral("reader"), QStringLiteral("Maximum")},
                                             {QStringLiteral("key"), QStringLiteral("buzzer_volume")},
                                             {QStringLiteral("before"),
                                              QJsonObject{{QStringLiteral("buzzer_volume"),
                                                           QStringLiteral("Maximum")}}},
                                             {QStringLiteral("after"),
                                              QJsonObject{{QStringLiteral("buzzer_volume"),
                                                           QStringLiteral("Medium")}}}}}));
            QCOMPARE(o.value(QStringLiteral("setup")).toString(), kShop);
            QCOMPARE(o.value(QStringLiteral("setup_sha256")).toString().toLatin1(), digest);
        }
    }

    // --new-only: a device there at the start is left alone; one plugged in
    // is set up. A reader already as the setup is read and said unchanged.
    void newOnlyLeavesThoseThereAtTheStart()
    {
        Sims sims;
        QVERIFY(sims.start(2, LoudShop()));
        sims[1].setImage(LoadFile(kShop));
        DevDir dev;
        QVERIFY(dev.plug(QStringLiteral("ttyACM0"), sims[0].portName()));
        TWatchRun run(WatchArgs(dev, {QStringLiteral("--new-only")}));
        QVERIFY(run.started());
        QVERIFY(run.waitUntilWatching());
        QVERIFY(dev.plug(QStringLiteral("ttyACM1"), sims[1].portName()));
        QVERIFY(run.waitForLines(1));
        QCOMPARE(run.lines().value(0),
                 dev.path(QStringLiteral("ttyACM1")) + QStringLiteral(": ok, unchanged"));
        QCOMPARE(sims[1].log(), Reads());
        const TRun end = run.stop(SIGINT);
        QCOMPARE(end.status, 0);
        QVERIFY(sims[0].log().isEmpty());
        QCOMPARE(run.lines().size(), 1);
    }

    // Devices there at the start with no reader on them (the machine's own
    // serial ports; a console another program holds) are passed over, as
    // --all passes over such ports: no line, no log record, no count in the
    // status; the held one is said on standard error. The silent one
    // plugged in again is a device like any other: its failure is said.
    void thoseThereWithNoReaderArePassedOver()
    {
        Sims sims;
        QVERIFY(sims.start(2, LoudShop()));
        BarePty silent;
        QVERIFY(!silent.path.isEmpty());
        THolder console;
        QVERIFY(console.start(sims[1].portName(), false));
        DevDir dev;
        QVERIFY(dev.plug(QStringLiteral("ttyS0"), silent.path));
        QVERIFY(dev.plug(QStringLiteral("ttyS1"), sims[1].portName()));
        QVERIFY(dev.plug(QStringLiteral("ttyUSB0"), sims[0].portName()));
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("watch.log"));
        TWatchRun run(WatchArgs(dev, {QStringLiteral("--log"), log}));
        QVERIFY(run.started());
        QVERIFY2(run.waitForLines(1), qPrintable(run.said()));
        QCOMPARE(run.lines().value(0),
                 dev.path(QStringLiteral("ttyUSB0")) +
                     QStringLiteral(": ok, changed 1 setting(s): Buzzer Volume Maximum -> Medium"));
        // The silent one's apply has ended once kdxctl has let go of its
        // terminal: its master side then reads EIO.
        {
            QDeadlineTimer deadline(20000);
            bool closed = false;
            while (!closed && !deadline.hasExpired()) {
                pollfd p{silent.master, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                char buf[256];
                const ssize_t n = ::read(silent.master, buf, sizeof buf);
                closed = n < 0 && errno == EIO;
            }
            QVERIFY(closed);
        }
        QCOMPARE(run.lines().size(), 1);
        QVERIFY(sims[1].log().isEmpty());
        const TRun idle = run.stop(SIGTERM);
        QCOMPARE(idle.status, 0);
        QVERIFY2(idle.err.contains("1 reader: 1 ok"), idle.err.constData());
        QVERIFY2(idle.err.contains(QStringLiteral("kdxctl: %1: busy: held by ")
                                       .arg(dev.path(QStringLiteral("ttyS1")))
                                       .toUtf8()) &&
                     idle.err.contains("(left out)"),
                 idle.err.constData());
        QVERIFY2(!idle.err.contains(dev.path(QStringLiteral("ttyS0")).toUtf8()), idle.err.constData());
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), 1);

        // Plugged in after the start, the silent one counts.
        DevDir later;
        TWatchRun again(WatchArgs(later));
        QVERIFY(again.started());
        QVERIFY(again.waitUntilWatching());
        QVERIFY(later.plug(QStringLiteral("ttyS0"), silent.path));
        QVERIFY2(again.waitForLines(1), qPrintable(again.said()));
        QVERIFY2(again.lines().value(0).startsWith(later.path(QStringLiteral("ttyS0")) +
                                                   QStringLiteral(": no-reader, not changed: ")),
                 qPrintable(again.lines().value(0)));
        const TRun end = again.stop(SIGTERM);
        QCOMPARE(end.status, 3);
    }

    // Forty adapters plugged in half a second apart, each unplugged again a
    // second later: every reader is set up exactly once, its commands one
    // whole apply (never two at once on it), none missed.
    void fortyReadersHalfASecondApart()
    {
        constexpr int kReaders = 40;
        Sims sims;
        QVERIFY(sims.start(kReaders, LoudShop()));
        DevDir dev;
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("watch.log"));
        TWatchRun run(WatchArgs(dev, {QStringLiteral("--log"), log}));
        QVERIFY(run.started());
        QVERIFY(run.waitUntilWatching());
        for (int i = 0; i < kReaders; ++i) {
            QVERIFY(dev.plug(QStringLiteral("ttyUSB%1").arg(i), sims[size_t(i)].portName()));
            QThread::msleep(500);
            // Unplugged once its port is open (the apply goes on on it).
            if (i >= 2) {
                QVERIFY2(sims[size_t(i - 2)].waitForCommands(1, 30000), qPrintable(run.said()));
                QVERIFY(dev.unplug(QStringLiteral("ttyUSB%1").arg(i - 2)));
            }
        }
        QVERIFY2(run.waitForLines(kReaders), qPrintable(run.said()));
        const TRun end = run.stop(SIGHUP);
        QCOMPARE(end.status, 0);
        QVERIFY2(end.err.contains("40 readers: 40 ok"), end.err.constData());
        QSet<QString> said;
        for (const QString &line : run.lines()) {
            QVERIFY2(line.endsWith(QStringLiteral(": ok, changed 1 setting(s): Buzzer Volume "
                                                  "Maximum -> Medium")),
                     qPrintable(line));
            said.insert(line.section(QLatin1Char(':'), 0, 0));
        }
        QCOMPARE(said.size(), kReaders);
        for (int i = 0; i < kReaders; ++i) {
            QVERIFY(said.contains(dev.path(QStringLiteral("ttyUSB%1").arg(i))));
            QCOMPARE(sims[size_t(i)].log(), Reads() + kOneWrite + Reads());
        }
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray lines = f.readAll();
        const QString problems = LogProblems(lines);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(LogObjects(lines).size(), kReaders);
    }

    // Unplugged and plugged in again while its apply runs (a paced reader):
    // the second apply comes after the first, not beside it.
    void pluggedInAgainDuringItsApplyIsSetUpAfterIt()
    {
        Sims sims;
        QVERIFY(sims.start(1, LoudShop()));
        sims.pace();
        DevDir dev;
        TWatchRun run(WatchArgs(dev));
        QVERIFY(run.started());
        QVERIFY(run.waitUntilWatching());
        QVERIFY(dev.plug(QStringLiteral("ttyUSB0"), sims[0].portName()));
        QVERIFY(sims[0].waitForCommands(10, 10000));
        QVERIFY(dev.unplug(QStringLiteral("ttyUSB0")));
        QTest::qWait(100);
        QVERIFY(dev.plug(QStringLiteral("ttyUSB0"), sims[0].portName()));
        QVERIFY(run.waitForLines(2));
        const TRun end = run.stop(SIGINT);
        QCOMPARE(end.status, 0);
        QCOMPARE(run.lines().value(0),
                 dev.path(QStringLiteral("ttyUSB0")) +
                     QStringLiteral(": ok, changed 1 setting(s): Buzzer Volume Maximum -> Medium"));
        QCOMPARE(run.lines().value(1), dev.path(QStringLiteral("ttyUSB0")) + QStringLiteral(": ok, unchanged"));
        QCOMPARE(sims[0].log(), Reads() + kOneWrite + Reads() + Reads());
    }

    // A port nobody answers on is said and the watch goes on; one another
    // program holds is said and passed over, not tried again on the
    // folder's next change, until it is plugged in again. The session ends
    // with the worst status of its readers.
    void failuresAreSaidAndTheWatchGoesOn()
    {
        Sims sims;
        QVERIFY(sims.start(3, LoudShop()));
        BarePty silent;
        QVERIFY(!silent.path.isEmpty());
        THolder other;
        QVERIFY(other.start(sims[1].portName(), false));
        DevDir dev;
        QTemporaryDir logDir;
        const QString log = logDir.filePath(QStringLiteral("watch.log"));
        // --json (stderr quiet: the folder is watched once the process look
        // is seen) and --log, whose lines tell when each reader is done.
        TWatchRun run(WatchArgs(dev, {QStringLiteral("--json"), QStringLiteral("--log"), log}));
        QVERIFY(run.started());
        QVERIFY(run.waitUntilFolderWatched()); // plugged in after the start
        QVERIFY(dev.plug(QStringLiteral("ttyUSB0"), silent.path));
        QVERIFY(dev.plug(QStringLiteral("ttyUSB1"), sims[1].portName()));
        QVERIFY(WaitForLogLines(log, 2));
        QVERIFY(run.lines().isEmpty()); // --json: only the object at the end
        QVERIFY(sims[1].log().isEmpty());
        other.stop();
        // A change of the folder does not bring the busy one back ...
        QVERIFY(dev.plug(QStringLiteral("ttyUSB2"), sims[2].portName()));
        QVERIFY(WaitForLogLines(log, 3));
        QVERIFY(sims[1].log().isEmpty());
        // ... plugging it in again does.
        QVERIFY(dev.unplug(QStringLiteral("ttyUSB1")));
        QVERIFY(dev.plug(QStringLiteral("ttyUSB1"), sims[1].portName()));
        QVERIFY(WaitForLogLines(log, 4));
        const TRun end = run.stop(SIGTERM);
        QCOMPARE(end.status, 3);
        QCOMPARE(sims[1].log(), Reads() + kOneWrite + Reads());
        const QJsonObject doc = end.json();
        QCOMPARE(doc.value(QStringLiteral("command")).toString(), QStringLiteral("apply"));
        QMap<QString, QStringList> outcomes;
        for (const QJsonValue &v : doc.value(QStringLiteral("ports")).toArray())
            outcomes[v.toObject().value(QStringLiteral("device")).toString()]
                << v.toObject().value(QStringLiteral("outcome")).toString();
        QCOMPARE(outcomes.value(dev.path(QStringLiteral("ttyUSB0"))), QStringList{QStringLiteral("no-reader")});
        QCOMPARE(outcomes.value(dev.path(QStringLiteral("ttyUSB1"))),
                 (QStringList{QStringLiteral("no-port"), QStringLiteral("ok")}));
        QCOMPARE(outcomes.value(dev.path(QStringLiteral("ttyUSB2"))), QStringList{QStringLiteral("ok")});
        for (const QJsonValue &v : doc.value(QStringLiteral("ports")).toArray())
            if (v.toObject().value(QStringLiteral("outcome")).toString() == QLatin1String("no-port"))
                QVERIFY2(v.toObject().value(QStringLiteral("error")).toString().startsWith(QStringLiteral("busy: held by")),
                         qPrintable(v.toObject().value(QStringLiteral("error")).toString()));
    }

    // SIGINT, SIGTERM and SIGHUP end the watch: 0 when every reader ended
    // ok; a transfer under way is stopped and its status is the signal's.
    void signalsEndTheWatch_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("duringApply");
        QTest::addColumn<int>("status");
        QTest::newRow("SIGINT, idle") << int(SIGINT) << false << 0;
        QTest::newRow("SIGTERM, idle") << int(SIGTERM) << false << 0;
        QTest::newRow("SIGHUP, idle") << int(SIGHUP) << false << 0;
        QTest::newRow("SIGINT, during an apply") << int(SIGINT) << true << 130;
        QTest::newRow("SIGTERM, during an apply") << int(SIGTERM) << true << 143;
        QTest::newRow("SIGHUP, during an apply") << int(SIGHUP) << true << 129;
    }
    void signalsEndTheWatch()
    {
        QFETCH(int, signal);
        QFETCH(bool, duringApply);
        QFETCH(int, status);
        Sims sims;
        QVERIFY(sims.start(1, LoudShop()));
        if (duringApply)
            sims.pace();
        DevDir dev;
        QVERIFY(dev.plug(QStringLiteral("ttyS0"), sims[0].portName()));
        TWatchRun run(WatchArgs(dev));
        QVERIFY(run.started());
        if (duringApply)
            QVERIFY(sims[0].waitForCommands(5, 10000));
        else
            QVERIFY(run.waitForLines(1));
        const TRun end = run.stop(signal);
        QCOMPARE(end.status, status);
        // The summary names a device outside /dev by its whole path.
        QVERIFY2(end.err.contains(duringApply ? QStringLiteral("1 reader: 0 ok, 1 failed (%1: interrupted)")
                                                    .arg(dev.path(QStringLiteral("ttyS0")))
                                                    .toUtf8()
                                              : QByteArray("1 reader: 1 ok")),
                 end.err.constData());
        if (duringApply)
            QVERIFY2(run.lines().value(0).startsWith(dev.path(QStringLiteral("ttyS0")) +
                                                     QStringLiteral(": interrupted, not changed")),
                     qPrintable(run.lines().value(0)));
    }

    // The options of the watch are for it alone, and it takes no ports.
    void usageErrorsSayWhy_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("line");
        const QString shop = kShop;
        QTest::newRow("watch on verify")
            << QStringList{QStringLiteral("verify"), shop, QStringLiteral("--watch")}
            << QStringLiteral("kdxctl: verify takes no --watch (see kdxctl verify --help)");
        QTest::newRow("new-only without watch")
            << QStringList{QStringLiteral("apply"), shop, QStringLiteral("--new-only")}
            << QStringLiteral("kdxctl: --new-only is only for apply --watch (see kdxctl --help)");
        QTest::newRow("log without watch")
            << QStringList{QStringLiteral("apply"), shop, QStringLiteral("--log"), QStringLiteral("w.log")}
            << QStringLiteral("kdxctl: --log is only for apply --watch (see kdxctl --help)");
        QTest::newRow("watch with port")
            << QStringList{QStringLiteral("apply"), shop, QStringLiteral("--watch"), QStringLiteral("-p"),
                           QStringLiteral("/nowhere/ttyUSB0")}
            << QStringLiteral("kdxctl: --watch sets up every serial device as it appears: it takes no --port");
        QTest::newRow("watch with all")
            << QStringList{QStringLiteral("apply"), shop, QStringLiteral("--watch"), QStringLiteral("--all")}
            << QStringLiteral("kdxctl: --watch sets up every serial device as it appears: it takes no --all");
    }
    void usageErrorsSayWhy()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, line);
        const TRun r = Ctl(args);
        QCOMPARE(r.status, 2);
        QCOMPARE(r.errLines(), QStringList{line});
        QVERIFY(r.out.isEmpty());
    }

    // A device folder that is not there is said at once: nothing could ever
    // appear in it.
    void aDeviceFolderThatIsNotThere()
    {
        QTemporaryDir dir;
        const QString none = dir.filePath(QStringLiteral("dev"));
        const TRun r = Ctl({QStringLiteral("apply"), kShop, QStringLiteral("--watch"),
                            QStringLiteral("--dev-dir"), none, QStringLiteral("--json")});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("no device folder ") + none);
    }

    // --log: a file it cannot append to ends the run before the watch.
    void aLogThatCannotBeWrittenIsAFileError()
    {
        DevDir dev;
        QTemporaryDir dir;
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("link.log"))));
        for (const QString &log : {dir.filePath(QStringLiteral("no/such/folder.log")), dir.path(),
                                   dir.filePath(QStringLiteral("link.log"))}) {
            const TRun r = Ctl(WatchArgs(dev, {QStringLiteral("--log"), log, QStringLiteral("--json")}));
            QCOMPARE(r.status, 5);
            QVERIFY2(r.json().value(QStringLiteral("error")).toString().startsWith(
                         QStringLiteral("cannot append to the log ") + log),
                     r.out.constData());
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere"))));
        }
    }
};

QTEST_GUILESS_MAIN(TestCtlWatch)
#include "tst_ctlwatch.moc"
