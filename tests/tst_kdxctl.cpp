// kdxctl as a process against simulated readers on pseudo-terminals: read,
// write, verify, apply, show and diff, several readers at once, failures of
// one reader among others, exit statuses, JSON, and an interrupted transfer.
// Every port is a pseudo-terminal of the test's own, passed with --port or in
// a made-up device folder.

#include "core/link.h"
#include "ctl/ctl.h"
#include "ctl/jobs.h"
#include "ctlutil.h"
#include "simreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace ctlutil;

namespace {

const QString kData = QStringLiteral(KDX_TEST_DATA);

// The serial library's lock file for `device` in any of the folders it uses
// for them; empty when there is none.
QString LockFileOf(const QString &device)
{
    // For example /dev/pts/5 loses its /dev/ and becomes LCK..pts_5, since a slash cannot be part
    // of a file name.
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name = QStringLiteral("LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *dir : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                            "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const QString path = QString::fromLatin1(dir) + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

// After kdxctl has ended, its ports are free: no lock file is left and the
// port opens (exclusively) at once.
bool PortIsFree(const QString &device, QString &why)
{
    // The lock file is looked for first, while this process does not hold the port itself, so a
    // file found here was left by someone else. An empty result means there is none, and why then
    // stays empty.
    why = LockFileOf(device);
    if (!why.isEmpty()) {
        why = device + QStringLiteral(": lock file left: ") + why;
        return false;
    }
    // The port table has this one device, which makes it port number 1.
    TComm comm({device});
    comm.setCommPort(1);
    try {
        comm.setPortOpen(true);
    } catch (const ECommError &e) {
        why = QString::fromStdString(e.what());
        return false;
    }
    // The port is closed again so that this check does not keep it busy for the tests that follow.
    comm.setPortOpen(false);
    return true;
}

// Gives an empty object when the device is not listed. Values taken from it then read as false, 0
// or an empty string, which is why bytes_written is fetched with toInt(-1) where a missing entry
// must not pass for a count.
QJsonObject PortOf(const QJsonObject &doc, const QString &device)
{
    for (const QJsonValue &v : doc.value(QStringLiteral("ports")).toArray())
        if (v.toObject().value(QStringLiteral("device")).toString() == device)
            return v.toObject();
    return {};
}

} // namespace

// The tests judge kdxctl by its exit status, its output and the log of commands each simulated
// reader received. Status 0 is success, 1 a difference found, 2 wrong usage, 3 no port or no
// reader, 4 a failed or mismatching transfer, 5 a file error, and 128 plus the signal number an
// interruption. In a log, an empty entry is the probe, 80 starts a read, 82 a write, and 8400
// closes a write.
class TestKdxctl : public QObject
{
    Q_OBJECT

private slots:
    void versionAndHelp()
    {
        const TRun v = Ctl({QStringLiteral("--version")});
        QCOMPARE(v.status, 0);
        // The version is a string literal from the build, joined to the name at compile time.
        QCOMPARE(v.out.trimmed(), QByteArray("kdxctl " KDX_VERSION));
        const TRun h = Ctl({QStringLiteral("--help")});
        QCOMPARE(h.status, 0);
        QVERIFY2(h.out.startsWith("Usage: kdxctl [options]"), h.out.left(80).constData());
        for (const char *word : {"ports", "read", "write", "verify", "apply", "show", "diff",
                                 "--port", "--all", "--json", "Exit status"})
            QVERIFY2(h.out.contains(word), word);
        // The option works, and tests below use it to point kdxctl at a made-up device folder, but
        // the help must not list it.
        QVERIFY(!h.out.contains("--dev-dir"));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        // None of the files or ports named in these rows has to exist: the command line is judged
        // first, so the answer is status 2 and not a file error (5) or a port error (3).
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
        QTest::newRow("unknown option") << QStringList{QStringLiteral("read"), QStringLiteral("--frob")};
        QTest::newRow("write without file") << QStringList{QStringLiteral("write")};
        QTest::newRow("verify with two files")
            << QStringList{QStringLiteral("verify"), QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("read with a file") << QStringList{QStringLiteral("read"), QStringLiteral("x.kdx")};
        QTest::newRow("output on apply") << QStringList{QStringLiteral("apply"), QStringLiteral("a.kdx"),
                                                        QStringLiteral("-o"), QStringLiteral("b")};
        QTest::newRow("port and all") << QStringList{QStringLiteral("read"), QStringLiteral("--all"),
                                                     QStringLiteral("--port"), QStringLiteral("/x")};
        QTest::newRow("show two") << QStringList{QStringLiteral("show"), QStringLiteral("a"),
                                                 QStringLiteral("b")};
        QTest::newRow("show none") << QStringList{QStringLiteral("show")};
        QTest::newRow("diff one") << QStringList{QStringLiteral("diff"), QStringLiteral("a")};
        // Only one side of a diff may be the reader.
        QTest::newRow("diff two readers") << QStringList{QStringLiteral("diff"), QStringLiteral("--reader"),
                                                         QStringLiteral("--reader")};
        QTest::newRow("watch on write") << QStringList{QStringLiteral("write"), QStringLiteral("a.kdx"),
                                                       QStringLiteral("--watch")};
        QTest::newRow("all-bytes on write") << QStringList{QStringLiteral("write"), QStringLiteral("a.kdx"),
                                                           QStringLiteral("--all-bytes")};
        QTest::newRow("new-only without watch") << QStringList{QStringLiteral("apply"), QStringLiteral("a.kdx"),
                                                               QStringLiteral("--new-only")};
        QTest::newRow("log without watch") << QStringList{QStringLiteral("apply"), QStringLiteral("a.kdx"),
                                                          QStringLiteral("--log"), QStringLiteral("x.log")};
        QTest::newRow("watch with port") << QStringList{QStringLiteral("apply"), QStringLiteral("a.kdx"),
                                                        QStringLiteral("--watch"), QStringLiteral("--port"),
                                                        QStringLiteral("/x")};
        QTest::newRow("watch with all") << QStringList{QStringLiteral("apply"), QStringLiteral("a.kdx"),
                                                       QStringLiteral("--watch"), QStringLiteral("--all")};
        // Without -o the setup text goes to standard output, which has room for one reader's text
        // only, so two ports are refused.
        QTest::newRow("read several to stdout")
            << QStringList{QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("/x/a"),
                           QStringLiteral("--port"), QStringLiteral("/x/b")};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        const TRun r = Ctl(args);
        QCOMPARE(r.status, 2);
        // Exactly one line is expected, so the full help text must not follow an error.
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY(r.err.startsWith("kdxctl: "));
        QVERIFY(r.out.isEmpty());
    }

    void fileErrors_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << "write" << "/nonexistent/x.kdx" << "File not found";
        QTest::newRow("bad token") << "verify" << kData + "/bad-token.kdx" << "Invalid numeric input";
        QTest::newRow("show missing") << "show" << "/nonexistent/x.kdx" << "File not found";
    }
    void fileErrors()
    {
        QFETCH(QString, command);
        QFETCH(QString, file);
        QFETCH(QString, says);
        Sims sims;
        // A reader that would answer is at hand, so status 5 can only come from the file, and the
        // empty log shows that the file is loaded before the port is used.
        QVERIFY(sims.start(1));
        // show takes a port only with --reader.
        const TRun r = Ctl(QStringList{command, file} +
                           (command == QLatin1String("show") ? QStringList() : sims.portArgs()));
        QCOMPARE(r.status, 5);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.err.contains(says.toUtf8()) && r.err.contains(file.toUtf8()), r.err);
        // Nothing reached the reader.
        QVERIFY(sims[0].log().isEmpty());
    }

    void readPrintsTheSetupFileText()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        const TRun r = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-q")} + sims.portArgs());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, SetupText(SampleImage()));
        QVERIFY(r.err.isEmpty());
        // With --port a read sends no probe: the log starts with the first read command. Without
        // --port the probe comes first, as withoutPortTheWindowsComOrderIsUsed shows.
        QCOMPARE(sims[0].log(), Reads());
    }

    void readIntoAFileReplacesIt()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("out.KDX"));
        // The file starts as an all-zero setup, so old and new contents can be told apart.
        QVERIFY(WriteSetupFile(file, TConfigImage{}).ok);
        const TRun r = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-o"), file} +
                           sims.portArgs());
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.isEmpty());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), SetupText(SampleImage()));
        // The folder must hold this one file: a temporary file used on the way may not stay
        // behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.KDX")});
    }

    void failedReadLeavesTheFileAlone()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        TSimFaults f;
        // The reader answers for addresses 0 to 49 and falls silent from 50 on, so the read breaks
        // off when most of the image has already arrived.
        f.silentFrom = 50;
        sims[0].setFaults(f);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("out.KDX"));
        QVERIFY(WriteSetupFile(file, TConfigImage{}).ok);
        const TRun r = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("-o"),
                                       file} +
                           sims.portArgs());
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.contains("address 50"), r.err);
        // The all-zero setup is still there in full: a partial image must never reach the file.
        QCOMPARE(LoadFile(file), TConfigImage{});
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.KDX")});
    }

    void readIntoAFolderThatIsNotThereIsAFileError()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        const TRun r = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-o"),
                                       QStringLiteral("/nonexistent/out.KDX")} +
                           sims.portArgs());
        QCOMPARE(r.status, 5);
        // This run has no -q, so other lines may appear on standard error. Exactly one of them may
        // name the file, and it has to name the port as well, so that the user knows whose data
        // was not saved.
        QCOMPARE(r.errLines().filter(QStringLiteral("/nonexistent/out.KDX")).size(), 1);
        QVERIFY(r.errLines().filter(QStringLiteral("/nonexistent/out.KDX")).front().contains(
            sims[0].portName()));
    }

    void writeSendsTheFileThenReadsItBack_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::newRow("verified") << true;
        QTest::newRow("no verify") << false;
    }
    void writeSendsTheFileThenReadsItBack()
    {
        QFETCH(bool, verify);
        Sims sims;
        QVERIFY(sims.start(1));
        const QString file = kData + QStringLiteral("/shop.kdx");
        const TConfigImage image = LoadFile(file);
        QStringList args{QStringLiteral("write"), file};
        if (!verify)
            args << QStringLiteral("--no-verify");
        const TRun r = Ctl(args + sims.portArgs());
        QCOMPARE(r.status, 0);
        QCOMPARE(sims[0].image(), image);
        // The probe, 80 writes, the closing command, and the read-back.
        QStringList expected = QStringList{QString()} + Writes(image) + QStringList{QStringLiteral("8400")};
        // With --no-verify the log must end at the closing command; otherwise a full read of the
        // reader follows it.
        if (verify)
            expected += Reads();
        QCOMPARE(sims[0].log(), expected);
        QVERIFY(r.out.contains(verify ? "written and verified" : "written"));
    }

    void writeFailureNamesDeviceAndAddress()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        TSimFaults f;
        // Writes to addresses 0 to 36 are acknowledged and the one to 37 is not, which leaves the
        // reader with a mix of old and new bytes. That is why the message has to ask for another
        // write.
        f.silentFrom = 37;
        sims[0].setFaults(f);
        const TRun r = Ctl(QStringList{QStringLiteral("write"), kData + QStringLiteral("/shop.kdx"),
                                       QStringLiteral("-q")} +
                           sims.portArgs());
        QCOMPARE(r.status, 4);
        QCOMPARE(r.errLines().size(), 1);
        const QString line = r.errLines().front();
        QVERIFY2(line.contains(sims[0].portName()) && line.contains(QStringLiteral("address 37")) &&
                     line.contains(QStringLiteral("write again")),
                 qPrintable(line));
        // No closing command after a failed write.
        QVERIFY(!sims[0].log().contains(QStringLiteral("8400")));
    }

    void noReaderAndNoPort_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("bare"); // a terminal nobody answers on, or no device at all
        QTest::newRow("read, silent") << "read" << true;
        QTest::newRow("write, silent") << "write" << true;
        QTest::newRow("apply, silent") << "apply" << true;
        QTest::newRow("read, no device") << "read" << false;
        QTest::newRow("verify, no device") << "verify" << false;
    }
    void noReaderAndNoPort()
    {
        QFETCH(QString, command);
        QFETCH(bool, bare);
        BarePty pty;
        // An empty path means that no pseudo-terminal could be made, and the test would then prove
        // nothing.
        QVERIFY(!pty.path.isEmpty());
        const QString device = bare ? pty.path : QStringLiteral("/nonexistent/ttyUSB9");
        QStringList args{command, QStringLiteral("-q"), QStringLiteral("--port"), device};
        // read is the one command here that takes no setup file.
        if (command != QLatin1String("read"))
            args << kData + QStringLiteral("/shop.kdx");
        const TRun r = Ctl(args);
        QCOMPARE(r.status, 3);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.err.contains(device.toUtf8()), r.err);
        // The advice depends on the cause: a port that opens but stays silent points to the
        // reader's configuration mode, a device that is missing points to the list of ports.
        QVERIFY(r.err.contains(bare ? "configuration mode" : "kdxctl ports"));
        if (bare && command == QLatin1String("write")) {
            // Only the probe went out: nothing was written to what is not a reader.
            char buf[64];
            ::fcntl(pty.master, F_SETFL, O_NONBLOCK);
            // The terminal does not block, so with nothing waiting read gives -1. The qMax turns
            // that into a length of 0, and the comparison fails cleanly instead of building an
            // array of negative size.
            const ssize_t n = ::read(pty.master, buf, sizeof buf);
            QCOMPARE(QByteArray(buf, int(qMax<ssize_t>(n, 0))), QByteArray("\r"));
        }
    }

    void verifyTellsEqualOrDifferent()
    {
        Sims sims;
        QVERIFY(sims.start(1, LoadFile(kData + QStringLiteral("/shop.kdx"))));
        const TRun same = Ctl(QStringList{QStringLiteral("verify"), kData + QStringLiteral("/shop.kdx")} +
                              sims.portArgs());
        QCOMPARE(same.status, 0);
        QVERIFY(same.out.contains("equal"));
        TConfigImage other = LoadFile(kData + QStringLiteral("/shop.kdx"));
        // Only bits 4 and 5 are replaced, so the other settings in this byte stay equal: 0x22
        // becomes 0x02 | 0x30 = 0x32, which moves the volume from Medium to Maximum.
        other[1] = quint8((other[1] & 0xCF) | 0x30);
        sims[0].setImage(other);
        // The first run's reads are dropped so that the log check below covers the second run
        // alone.
        sims[0].clearLog();
        const TRun diff = Ctl(QStringList{QStringLiteral("verify"), kData + QStringLiteral("/shop.kdx")} +
                              sims.portArgs());
        // A difference is a result and not a failure, hence status 1 and a report on standard
        // output.
        QCOMPARE(diff.status, 1);
        QVERIFY2(diff.out.contains("Buzzer Volume [buzzer_volume]: file Medium, reader Maximum"), diff.out);
        // verify only reads.
        QCOMPARE(sims[0].log(), Reads());
    }

    void applyTwiceChangesOnlyTheFirstTime()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        const QString file = kData + QStringLiteral("/shop.kdx");
        const QStringList args = QStringList{QStringLiteral("apply"), file, QStringLiteral("--json")} +
                                 sims.portArgs();
        const TRun first = Ctl(args);
        QCOMPARE(first.status, 0);
        QJsonObject doc = first.json();
        QCOMPARE(doc.value(QStringLiteral("changed")).toBool(), true);
        QJsonObject port = PortOf(doc, sims[0].portName());
        QCOMPARE(port.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
        QCOMPARE(port.value(QStringLiteral("changed")).toBool(), true);
        QVERIFY(!port.value(QStringLiteral("differences")).toArray().isEmpty());
        QCOMPARE(sims[0].image(), LoadFile(file));
        // The full set of writes appears because the sample image differs from shop.kdx at every
        // address. A sample that shared a byte with the file would make this list shorter.
        QCOMPARE(sims[0].log(), Reads() + Writes(LoadFile(file)) + QStringList{QStringLiteral("8400")} + Reads());

        // From here the reader already holds the file's image, which is the state the second run
        // has to recognise.
        sims[0].clearLog();
        const TRun second = Ctl(args);
        QCOMPARE(second.status, 0);
        doc = second.json();
        QCOMPARE(doc.value(QStringLiteral("changed")).toBool(), false);
        port = PortOf(doc, sims[0].portName());
        QCOMPARE(port.value(QStringLiteral("changed")).toBool(), false);
        QVERIFY(port.value(QStringLiteral("differences")).toArray().isEmpty());
        // One read, nothing written.
        QCOMPARE(sims[0].log(), Reads());
    }

    // apply has just read the reader: it writes only the addresses that
    // differ (in order), then 8400, then reads all 80 back; --all-bytes and
    // write send every byte. shop.kdx holds 34 (0x22) at address 1 and 114
    // (0x72) at address 14.
    void applyWritesOnlyTheAddressesThatDiffer_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<int>>("changedAt");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<int>("bytesWritten");
        const QString shop = kData + QStringLiteral("/shop.kdx");
        const QStringList all = Writes(LoadFile(shop));
        // A write command is 82, the address in four hex digits and the value in two: 82000122
        // puts 0x22 at address 0x0001.
        QTest::newRow("one setting") << QStringList{QStringLiteral("apply"), shop} << QList<int>{1}
                                     << QStringList{QStringLiteral("82000122")} << 1;
        // The changes are listed as 14 then 1, yet the writes are expected as 1 then 14: the order
        // comes from the address.
        QTest::newRow("two addresses")
            << QStringList{QStringLiteral("apply"), shop} << QList<int>{14, 1}
            << QStringList{QStringLiteral("82000122"), QStringLiteral("82000E72")} << 2;
        // Address 79 is 0x4F, the end of the image. This row fails if the search for differences
        // stops one byte early.
        QTest::newRow("last address only")
            << QStringList{QStringLiteral("apply"), shop} << QList<int>{79}
            << QStringList{QString::asprintf("82004F%02X", LoadFile(shop)[79])} << 1;
        // One byte differs and still all 80 are sent, because the option turns the selection off.
        QTest::newRow("all bytes") << QStringList{QStringLiteral("apply"), shop, QStringLiteral("--all-bytes")}
                                   << QList<int>{1} << all << 80;
    }
    void applyWritesOnlyTheAddressesThatDiffer()
    {
        QFETCH(QStringList, args);
        QFETCH(QList<int>, changedAt);
        QFETCH(QStringList, writes);
        QFETCH(int, bytesWritten);
        const TConfigImage shop = LoadFile(kData + QStringLiteral("/shop.kdx"));
        TConfigImage held = shop;
        // Flipping one bit makes the reader differ from the file at exactly these addresses: 0x22
        // at address 1 becomes 0x32.
        for (int a : changedAt)
            held[a] ^= 0x10;
        Sims sims;
        QVERIFY(sims.start(1, held));
        const TRun r = Ctl(args + QStringList{QStringLiteral("--json")} + sims.portArgs());
        QCOMPARE(r.status, 0);
        QCOMPARE(sims[0].image(), shop);
        QCOMPARE(sims[0].log(), Reads() + writes + QStringList{QStringLiteral("8400")} + Reads());
        const QJsonObject port = PortOf(r.json(), sims[0].portName());
        // The default of -1 keeps a missing key from looking like a count of 0.
        QCOMPARE(port.value(QStringLiteral("bytes_written")).toInt(-1), bytesWritten);
        QCOMPARE(port.value(QStringLiteral("changed")).toBool(), true);
    }

    // A write of only the changes that fails names the address it was at
    // (the second change, 14 = 0x0E), and counts the writes that went out.
    void applyOfChangesFailingNamesItsAddress()
    {
        const TConfigImage shop = LoadFile(kData + QStringLiteral("/shop.kdx"));
        TConfigImage held = shop;
        held[1] ^= 0x10;
        held[14] ^= 0x10;
        Sims sims;
        QVERIFY(sims.start(1, held));
        TSimFaults faults;
        faults.silentFrom = 14; // reads of 14 and above go unanswered too: the read comes first
        TSimReader *sim = &sims[0];
        // 80004F is the read of the last address, 79. Setting the fault only then lets the first
        // read finish, so that the silence meets the write phase: address 1 is acknowledged and
        // address 14 is not.
        sim->setLogSink([sim, faults](const QString &command) {
            if (command == QLatin1String("80004F"))
                sim->setFaults(faults);
        });
        const TRun r = Ctl(QStringList{QStringLiteral("apply"), kData + QStringLiteral("/shop.kdx"),
                                       QStringLiteral("--json")} +
                           sims.portArgs());
        sim->setLogSink({});
        QCOMPARE(r.status, 4);
        // The unanswered write appears once and nothing follows it, neither a second try nor the
        // closing command.
        QCOMPARE(sims[0].log(), Reads() + (QStringList{QStringLiteral("82000122"), QStringLiteral("82000E72")}));
        const QJsonObject port = PortOf(r.json(), sim->portName());
        QCOMPARE(port.value(QStringLiteral("phase")).toString(), QStringLiteral("write"));
        QCOMPARE(port.value(QStringLiteral("address")).toInt(), 14);
        // The count covers writes sent, not writes acknowledged: 14 got no reply but may have
        // reached the reader, so it is included.
        QCOMPARE(port.value(QStringLiteral("bytes_written")).toInt(), 2);
        QVERIFY2(port.value(QStringLiteral("error")).toString().startsWith(
                     QStringLiteral("no reply to the write of address 14 (0x0e)")),
                 qPrintable(port.value(QStringLiteral("error")).toString()));
    }

    // write and verify say what they sent too: write all 80, verify none.
    void writeAndVerifyCountTheBytesWritten()
    {
        const QString file = kData + QStringLiteral("/shop.kdx");
        Sims sims;
        // The reader already holds the file's contents, and write still sends all 80 bytes, since
        // unlike apply it does not compare first.
        QVERIFY(sims.start(1, LoadFile(file)));
        const TRun w = Ctl(QStringList{QStringLiteral("write"), file, QStringLiteral("--json")} + sims.portArgs());
        QCOMPARE(w.status, 0);
        QCOMPARE(PortOf(w.json(), sims[0].portName()).value(QStringLiteral("bytes_written")).toInt(-1), 80);
        const TRun v = Ctl(QStringList{QStringLiteral("verify"), file, QStringLiteral("--json")} + sims.portArgs());
        QCOMPARE(v.status, 0);
        // Here 0 is the right answer, so the default of -1 is what tells it from an entry that
        // lacks the key.
        QCOMPARE(PortOf(v.json(), sims[0].portName()).value(QStringLiteral("bytes_written")).toInt(-1), 0);
    }

    // A reader that loses a byte it was not sent (address 40, as the closing
    // command comes) is caught by the read-back of all 80.
    void applyReadBackCatchesAByteLostThatWasNotSent()
    {
        const TConfigImage shop = LoadFile(kData + QStringLiteral("/shop.kdx"));
        TConfigImage held = shop;
        held[1] ^= 0x10;
        Sims sims;
        QVERIFY(sims.start(1, held));
        TSimReader *sim = &sims[0];
        TConfigImage lost = shop;
        // One flipped bit at an address that apply has no reason to write, as the reader held the
        // right value when it was first read.
        lost[40] = quint8(shop[40] ^ 0x01);
        // The image is swapped when the closing command arrives, after the single write and before
        // the read-back. A read-back of just the written address would miss the change.
        sim->setLogSink([sim, lost](const QString &command) {
            if (command == QLatin1String("8400"))
                sim->setImage(lost);
        });
        const TRun r = Ctl(QStringList{QStringLiteral("apply"), kData + QStringLiteral("/shop.kdx"),
                                       QStringLiteral("--json")} +
                           sims.portArgs());
        sim->setLogSink({});
        QCOMPARE(r.status, 4);
        const QJsonObject port = PortOf(r.json(), sim->portName());
        QCOMPARE(port.value(QStringLiteral("outcome")).toString(), QStringLiteral("mismatch"));
        QCOMPARE(port.value(QStringLiteral("bytes_written")).toInt(-1), 1);
        const QJsonArray m = port.value(QStringLiteral("mismatches")).toArray();
        QCOMPARE(m.size(), 1);
        QCOMPARE(m[0].toObject().value(QStringLiteral("address")).toInt(), 40);
        // For a byte that was not sent, written still reports the value from the file, the one the
        // reader was meant to hold.
        QCOMPARE(m[0].toObject().value(QStringLiteral("written")).toInt(), int(shop[40]));
        QCOMPARE(m[0].toObject().value(QStringLiteral("read")).toInt(), int(shop[40] ^ 0x01));
    }

    void severalReadersAtOnceOneFailing()
    {
        Sims sims;
        QVERIFY(sims.start(4));
        TSimFaults silent;
        // Only the second reader falls silent, at address 40, while the other three answer
        // throughout.
        silent.silentFrom = 40;
        sims[1].setFaults(silent);
        const QString file = kData + QStringLiteral("/shop.kdx");
        const TConfigImage image = LoadFile(file);
        const TRun r = Ctl(QStringList{QStringLiteral("apply"), file, QStringLiteral("--json")} +
                           sims.portArgs());
        // One failed port decides the exit status even though three succeeded; the JSON document
        // tells which is which.
        QCOMPARE(r.status, 4);
        const QJsonObject doc = r.json();
        QCOMPARE(doc.value(QStringLiteral("ports")).toArray().size(), 4);
        for (size_t i = 0; i < 4; ++i) {
            const QJsonObject port = PortOf(doc, sims[i].portName());
            if (i == 1) {
                QCOMPARE(port.value(QStringLiteral("outcome")).toString(),
                         QStringLiteral("communication-error"));
                QCOMPARE(port.value(QStringLiteral("address")).toInt(), 40);
                // apply reads before it writes, so a reader silent from address 40 fails during
                // that first read and no write is ever sent to it.
                QCOMPARE(port.value(QStringLiteral("phase")).toString(), QStringLiteral("read"));
                QCOMPARE(port.value(QStringLiteral("changed")).toBool(), false);
                QCOMPARE(sims[i].image(), SampleImage()); // untouched
            } else {
                QCOMPARE(port.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
                QCOMPARE(port.value(QStringLiteral("changed")).toBool(), true);
                QCOMPARE(sims[i].image(), image);
            }
        }
    }

    // Several ports are opened at once, each on a thread of its own: every
    // one is closed and unlocked by the time kdxctl ends, those that failed
    // too.
    void everyPortIsClosedWhenKdxctlEnds_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("readers");
        QTest::addColumn<bool>("silentOne"); // one more port on which nobody answers
        QTest::addColumn<int>("status");
        QTest::newRow("apply, 1 reader") << "apply" << 1 << false << 0;
        QTest::newRow("apply, 6 readers") << "apply" << 6 << false << 0;
        // The ports with a reader succeed here, so status 3 comes from the silent port alone.
        QTest::newRow("verify, 3 readers and a silent port") << "verify" << 3 << true << 3;
        QTest::newRow("write, 2 readers and a silent port") << "write" << 2 << true << 3;
    }
    void everyPortIsClosedWhenKdxctlEnds()
    {
        QFETCH(QString, command);
        QFETCH(int, readers);
        QFETCH(bool, silentOne);
        QFETCH(int, status);
        Sims sims;
        // The readers start with the contents of shop.kdx, so apply finds nothing to write and
        // verify finds them equal. Only the silent port can then raise the status above 0.
        QVERIFY(sims.start(readers, LoadFile(kData + QStringLiteral("/shop.kdx"))));
        // The terminal is made for every row but is passed to kdxctl only when silentOne is set.
        BarePty silent;
        QStringList devices;
        for (const auto &s : sims.list)
            devices << s->portName();
        if (silentOne)
            devices << silent.path;
        QStringList args{command, kData + QStringLiteral("/shop.kdx"), QStringLiteral("-q")};
        for (const QString &d : devices)
            args << QStringLiteral("--port") << d;
        const TRun r = Ctl(args);
        QCOMPARE(r.status, status);
        // With -q the successful ports say nothing, which leaves one line for the silent port and
        // none when there is no such port.
        QCOMPARE(r.errLines().size(), silentOne ? 1 : 0);
        // The silent port is on this list too: a failed probe must release the port just as a
        // finished transfer does.
        for (const QString &d : devices) {
            QString why;
            QVERIFY2(PortIsFree(d, why), qPrintable(why));
        }
        // Every reader got at least one command, so a port that fails does not keep the others
        // from being served.
        for (size_t i = 0; i < sims.list.size(); ++i)
            QVERIFY(!sims[i].log().isEmpty());
    }

    void severalReadsNameOneFilePerPort()
    {
        Sims sims;
        QVERIFY(sims.start(2));
        // Giving the second reader another image shows that each file holds the data of the port
        // it is named after.
        sims[1].setImage(SampleImage(1));
        QTemporaryDir dir;
        const TRun r = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-o"),
                                       dir.filePath(QStringLiteral("shop.KDX"))} +
                           sims.portArgs());
        QCOMPARE(r.status, 0);
        for (size_t i = 0; i < 2; ++i) {
            // The last part of the port's path goes before the extension: with /dev/pts/5 the file
            // is shop-5.KDX.
            const QString name = dir.filePath(QStringLiteral("shop-%1.KDX")
                                                  .arg(QFileInfo(sims[i].portName()).fileName()));
            QVERIFY2(QFileInfo::exists(name), qPrintable(name));
            QCOMPARE(LoadFile(name), SampleImage(int(i)));
        }
        // The name given with -o serves only as a pattern when there are several ports and must
        // not be created itself.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("shop.KDX"))));
    }

    // With several ports every file is checked before any port opens: -o
    // naming a folder is refused as for one port (not read into "dir/-0.KDX"),
    // and so is a port's own file that is a folder. No reader gets a byte and
    // no file is written.
    void severalReadsCheckEveryFileBeforeAnyPort_data()
    {
        QTest::addColumn<QString>("output"); // in the test's folder; %1, %2: the ports' names
        QTest::addColumn<QString>("blocked"); // a folder made there first
        QTest::addColumn<QString>("named");   // the file the error names
        QTest::newRow("-o a folder with a slash") << "out/" << "out" << "out/";
        QTest::newRow("-o a folder") << "out" << "out" << "out";
        QTest::newRow("-o a folder that is not there") << "gone/" << "" << "gone/";
        // Only the second port's file is blocked. The first could be written, so a check made port
        // by port would already have read the first reader. With second port name 5 the folder is
        // shop-5.KDX and the error names ./shop-5.KDX.
        QTest::newRow("the second port's file is a folder")
            << "shop.KDX" << "shop-%2.KDX" << "./shop-%2.KDX";
    }
    void severalReadsCheckEveryFileBeforeAnyPort()
    {
        QFETCH(QString, output);
        QFETCH(QString, blocked);
        QFETCH(QString, named);
        Sims sims;
        QVERIFY(sims.start(2));
        const QString a = QFileInfo(sims[0].portName()).fileName();
        const QString b = QFileInfo(sims[1].portName()).fileName();
        QTemporaryDir dir;
        // A row without %1 or %2 passes through arg unchanged, so one call serves all rows.
        if (!blocked.isEmpty())
            QVERIFY(QDir(dir.path()).mkdir(blocked.arg(a, b)));
        // This listing is compared with the one after the run, so a file left in the folder shows
        // up whatever its name.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The folder is passed to Ctl as the working folder, because the output names in the rows
        // are relative.
        const TRun r = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-o"), output} +
                               sims.portArgs(),
                           dir.path());
        QCOMPARE(r.status, 5);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.errLines().front().startsWith(
                     QStringLiteral("kdxctl: cannot write %1: ").arg(named.arg(a, b))),
                 r.err.constData());
        QVERIFY2(r.errLines().front().endsWith(QStringLiteral("; choose another file")),
                 r.err.constData());
        QVERIFY(r.out.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // The blocking folder must stay empty too, as a file written inside it would not show in
        // the listing above.
        if (!blocked.isEmpty())
            QVERIFY(QDir(dir.filePath(blocked.arg(a, b)))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                        .isEmpty());
        QVERIFY(sims[0].log().isEmpty());
        QVERIFY(sims[1].log().isEmpty());
    }

    void allTakesEveryPortWithAReader()
    {
        Sims sims;
        QVERIFY(sims.start(2));
        BarePty silent;
        QTemporaryDir dev;
        // The links give pseudo-terminals the names under which kdxctl looks for serial devices,
        // so the search never touches the machine's real ports.
        QVERIFY(QFile::link(sims[0].portName(), dev.filePath(QStringLiteral("ttyUSB0"))));
        QVERIFY(QFile::link(silent.path, dev.filePath(QStringLiteral("ttyUSB1"))));
        QVERIFY(QFile::link(sims[1].portName(), dev.filePath(QStringLiteral("ttyACM0"))));
        // An ordinary file with a serial port's name, which must not be taken for a port.
        QFile plain(dev.filePath(QStringLiteral("ttyS0")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString file = kData + QStringLiteral("/shop.kdx");
        const TRun r = Ctl({QStringLiteral("verify"), file, QStringLiteral("--all"),
                            QStringLiteral("--json"), QStringLiteral("--dev-dir"), dev.path()});
        // Both readers hold the sample image and not shop.kdx, hence the status for a difference.
        // The silent port does not raise it to 3: with --all a port without a reader is left out,
        // not reported as a failure.
        QCOMPARE(r.status, 1);
        const QJsonArray ports = r.json().value(QStringLiteral("ports")).toArray();
        QStringList devices;
        for (const QJsonValue &p : ports) {
            devices << p.toObject().value(QStringLiteral("device")).toString();
            QCOMPARE(p.toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("different"));
        }
        // ttyUSB0 comes before ttyACM0, which is not alphabetical order, so the list must not
        // simply be sorted by name.
        QCOMPARE(devices, (QStringList{dev.filePath(QStringLiteral("ttyUSB0")),
                                       dev.filePath(QStringLiteral("ttyACM0"))}));
    }

    void withoutPortTheWindowsComOrderIsUsed()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        BarePty other;
        QTemporaryDir dev;
        // ttyUSB0 is COM1 and opens: it is used, and probed.
        QVERIFY(QFile::link(sims[0].portName(), dev.filePath(QStringLiteral("ttyUSB0"))));
        // A second port that could be opened as well but comes later in the order, so it must not
        // be picked.
        QVERIFY(QFile::link(other.path, dev.filePath(QStringLiteral("ttyS0"))));
        const TRun r = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--dev-dir"),
                            dev.path()});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, SetupText(SampleImage()));
        // The empty entry is the probe. The port was chosen by kdxctl and not named by the user,
        // so it is asked for a sign of life before the reads.
        QCOMPARE(sims[0].log(), QStringList{QString()} + Reads());
    }

    void withoutPortNoDeviceOpens_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("no device at all") << true;
        QTest::newRow("none opens") << false;
    }
    void withoutPortNoDeviceOpens()
    {
        QFETCH(bool, empty);
        QTemporaryDir dev;
        if (!empty) {
            // These links lead nowhere: the names are found in the folder, but opening them fails.
            QVERIFY(QFile::link(QStringLiteral("/nonexistent/a"), dev.filePath(QStringLiteral("ttyUSB0"))));
            QVERIFY(QFile::link(QStringLiteral("/nonexistent/b"), dev.filePath(QStringLiteral("ttyS0"))));
        }
        const TRun r = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--dev-dir"),
                            dev.path()});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.errLines().size(), 1);
        const QString line = r.errLines().front();
        // With no device at all the whole range COM1-COM4 is named; two broken entries fill COM1
        // and COM2, so the message stops there.
        QVERIFY2(line.startsWith(empty ? QStringLiteral("kdxctl: COM1-COM4: no serial device")
                                       : QStringLiteral("kdxctl: COM1-COM2: cannot open")),
                 qPrintable(line));
        // The second device is named too, which shows that the search went on after the first
        // failed to open.
        if (!empty)
            QVERIFY2(line.contains(dev.filePath(QStringLiteral("ttyS0"))), qPrintable(line));
    }

    void showAndDiff()
    {
        const QString shop = kData + QStringLiteral("/shop.kdx");
        const TRun show = Ctl({QStringLiteral("show"), shop});
        QCOMPARE(show.status, 0);
        QFile golden(kData + QStringLiteral("/shop-show.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        // The output is compared byte for byte, so any change to a setting's wording or spacing
        // needs the stored text changed with it.
        QCOMPARE(show.out, golden.readAll());

        const TRun same = Ctl({QStringLiteral("diff"), shop, shop});
        QCOMPARE(same.status, 0);
        // Equal files print nothing at all, not even the heading line.
        QVERIFY(same.out.isEmpty());

        // --default is found in the current folder first.
        QTemporaryDir work;
        QVERIFY(WriteSetupFile(work.filePath(QStringLiteral("default.kdx")), TConfigImage{}).ok);
        // The working folder holds the all-zero default.kdx just written, so the left column shows
        // that file's values.
        const TRun diff = Ctl({QStringLiteral("diff"), QStringLiteral("--default"), shop}, work.path());
        QCOMPARE(diff.status, 1);
        const QStringList lines = QString::fromUtf8(diff.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.front().startsWith(QStringLiteral("Setting")));
        QVERIFY(lines.front().contains(QStringLiteral("default.kdx")) && lines.front().endsWith(shop));
        // The all-zero default gives Off and shop.kdx gives Medium. The anchors and the size check
        // demand exactly one such line with nothing around it.
        QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^Buzzer Volume +buzzer_volume +Off +Medium$"))).size() == 1);
        QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^Inter-Character Delay +inter_character_delay +0 +10$"))).size() == 1);

        const TRun json = Ctl({QStringLiteral("diff"), QStringLiteral("--default"), shop,
                               QStringLiteral("--json")},
                              work.path());
        QCOMPARE(json.status, 1);
        const QJsonObject doc = json.json();
        QCOMPARE(doc.value(QStringLiteral("equal")).toBool(), false);
        const QJsonArray diffs = doc.value(QStringLiteral("differences")).toArray();
        // Text and JSON must agree on the number of differences; the 1 taken off is the heading
        // line.
        QCOMPARE(diffs.size(), lines.size() - 1);
        QCOMPARE(diffs.at(0).toObject().value(QStringLiteral("setting")).toString(),
                 QStringLiteral("Buzzer Volume"));
    }

    void showAndDiffTheReader()
    {
        Sims sims;
        const QString shop = kData + QStringLiteral("/shop.kdx");
        QVERIFY(sims.start(1, LoadFile(shop)));
        const TRun show = Ctl(QStringList{QStringLiteral("show"), QStringLiteral("--reader"),
                                          QStringLiteral("--rs232"), QStringLiteral("-q")} +
                              sims.portArgs());
        QCOMPARE(show.status, 0);
        QVERIFY(show.out.contains("Interface Type : RS232\n"));
        QVERIFY(show.out.contains("Interfix Code : [HT]\n"));
        const TRun diff = Ctl(QStringList{QStringLiteral("diff"), QStringLiteral("--reader"), shop,
                                          QStringLiteral("-q")} +
                              sims.portArgs());
        QCOMPARE(diff.status, 0);
        // Each command reads the reader once and writes nothing, and diff does not reuse what show
        // read.
        QCOMPARE(sims[0].log(), Reads() + Reads());
    }

    void interruptedTransferIsReported_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        // The statuses follow the shell's rule of 128 plus the signal number: SIGINT is 2 and
        // gives 130, SIGTERM is 15 and gives 143.
        QTest::newRow("Ctrl+C") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    }
    void interruptedTransferIsReported()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        Sims sims;
        QVERIFY(sims.start(2));
        for (size_t i = 0; i < 2; ++i) {
            TSimFaults f;
            f.paced = true;
            sims[i].setFaults(f);
        }
        // The process is started directly here because the test has to act while kdxctl is still
        // running.
        QProcess p;
        p.start(QStringLiteral(KDX_CTL),
                QStringList{QStringLiteral("write"), kData + QStringLiteral("/shop.kdx"),
                            QStringLiteral("-q")} +
                    sims.portArgs());
        QVERIFY(p.waitForStarted());
        // Into the writes on both ports (the probe, then some writes).
        QVERIFY(sims[0].waitForCommands(20, 20000));
        // Both readers must have 20 commands, the probe and 19 writes, before the signal is sent.
        // Otherwise one port might still be opening and would report something else.
        QVERIFY(sims[1].waitForCommands(20, 20000));
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(20000));
        // kdxctl has to catch the signal and end by itself; being killed by it would count as a
        // crash and skip the reports and the closing of the ports.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        const QStringList lines =
            QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (size_t i = 0; i < 2; ++i) {
            // The colon after the name keeps one port from matching another that begins the same
            // way, such as /dev/pts/1 and /dev/pts/12.
            QCOMPARE(lines.filter(sims[i].portName() + QLatin1Char(':')).size(), 1);
            QVERIFY2(lines.filter(sims[i].portName() + QLatin1Char(':')).front().contains(
                         QStringLiteral("interrupted during the write at address")),
                     qPrintable(lines.join('\n')));
            // Stopped: no closing command, and nothing more is sent.
            const int seen = int(sims[i].log().size());
            // A command still on its way or a transfer that went on would make the log grow within
            // this pause.
            QTest::qWait(100);
            QCOMPARE(int(sims[i].log().size()), seen);
            QVERIFY(!sims[i].log().contains(QStringLiteral("8400")));
            QString why;
            QVERIFY2(PortIsFree(sims[i].portName(), why), qPrintable(why));
        }
    }

    // A reader that keeps something other than what it acknowledged: the
    // read-back names the address and its setting.
    void readBackMismatchNamesAddressAndSetting()
    {
        TSimReader sim;
        QVERIFY(sim.start());
        const TConfigImage wanted = LoadFile(kData + QStringLiteral("/shop.kdx"));
        // The job runs inside the test and not through the program, because its status signal
        // gives the exact moment at which to change the reader's image.
        TPortJob job(TJobKind::Write, TPortTable{sim.portName()}, wanted, true, true);
        TConfigImage kept = wanted;
        // Flipping bits 4 and 5 turns 0x22 at address 1 into 0x12, while every other byte stays as
        // written.
        kept[1] ^= 0x30;
        // The connection has no context object, so the function is called directly and the image
        // is swapped before the job goes on. By then all writes are acknowledged and the read-back
        // has yet to begin.
        QObject::connect(&job, &TPortJob::status, [&](const QString &s) {
            if (s.startsWith(QStringLiteral("reading back")))
                sim.setImage(kept);
        });
        // The spy is set up before the start so that it cannot miss the end of the job.
        QSignalSpy done(&job, &TPortJob::finished);
        job.start();
        QVERIFY(done.wait(20000));
        QCOMPARE(job.result().outcome, TJobOutcome::Mismatch);
        QCOMPARE(job.result().mismatches, (QList<TMismatch>{{1, wanted[1], kept[1]}}));
        // A mismatch still counts as changed, since the writes did reach the reader.
        QVERIFY(job.result().changed);
    }
};

// No window is needed, so the tests run without a display.
QTEST_GUILESS_MAIN(TestKdxctl)
#include "tst_kdxctl.moc"
