// The serial link against the simulated reader on a pseudo-terminal: port
// discovery, the probe, the exchanges and their reply judging, the Upload and
// Download loops, and faults of the line.

#include "core/link.h"
#include "core/portlock.h"
#include "holder.h"
#include "linkutil.h"
#include "simreader.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <memory>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace linkutil;

namespace {

// Multiplying by 37 and letting the cast to quint8 wrap gives each address its own byte before the
// three fixed values go in. A reply that belongs to another address therefore shows: address 3
// holds 122, address 4 holds 159, and address 12 holds 455 - 256 = 199.
TConfigImage SampleImage()
{
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(a * 37 + 11);
    // The fixed bytes cover the edges of two-digit hex: a value that needs a leading zero, zero
    // itself, and one with the top bit set.
    image[10] = 0x0A;
    image[37] = 0x00;
    image[79] = 0xC8;
    return image;
}

// The reader's commands, written out independently of the program's builders.
QString ReadText(int a)
{
    // The address is padded to two upper-case digits, so 12 gives "80000C". An address above 255
    // would print three digits and break the fixed length.
    return QString::asprintf("8000%02X", a);
}

QString WriteText(int a, int v)
{
    return QString::asprintf("8200%02X%02X", a, v);
}

// RUSAGE_THREAD counts the calling thread alone, so time spent by other threads stays out of the
// figure. User and system time are added and brought to milliseconds: 1 s and 250000 us make 1250.
double ThreadCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
        + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The simulated reader with the program's link opened on it as COM1.
struct Rig {
    // Declared before the link so that it is destroyed after it: the link lets go of its port
    // while the simulated reader still exists.
    TSimReader sim;
    std::unique_ptr<TReaderLink> link;

    // The image and the faults are set before the port is opened, so the first command already
    // meets them. A false return means the simulator did not start or the port did not open as
    // COM1, and the link must not be used then; it may still be null.
    [[nodiscard]] bool start(const TSimFaults &faults = {})
    {
        if (!sim.start())
            return false;
        sim.setImage(SampleImage());
        sim.setFaults(faults);
        link = std::make_unique<TReaderLink>(TPortTable{sim.portName()});
        return link->OpenReaderPort() && link->Comm1.CommPort() == 1;
    }
};

// Says which of the three judges or exchanges a data row is meant for.
enum class Kind { Probe, OK, Hex };

} // namespace

// QTest keeps column values in QVariant, which needs the enum declared as a metatype. The macro
// specialises a template in Qt's scope, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class TestLink : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs the private slots in the order declared here. A slot whose name ends in _data is
    // not a test: it fills the table for the slot of the same name, which then runs once for each
    // row. The tests share no members; each builds its own ports and readers.
    void judgesReplies_data();
    void judgesReplies();
    void buildsCommandTexts_data();
    void buildsCommandTexts();

    void keepsFirstPortThatOpens();
    void failsWhenNoPortOpens_data();
    void failsWhenNoPortOpens();
    void portsOpenedTogetherSeeTheirOwnHolders_data();
    void portsOpenedTogetherSeeTheirOwnHolders();
    void aLookBegunAheadEndsWithItsRun();
    void portNamesMeanWhatTheySay_data();
    void portNamesMeanWhatTheySay();
    void opensAPortGivenRelatively();
    void checksInThePlacesItIsGiven_data();
    void checksInThePlacesItIsGiven();
    void opensWithTheLineSettings();
    void countsWhatHasArrived();

    void exchangesThroughTheLine_data();
    void exchangesThroughTheLine();
    void discardsNoiseBeforeTheCommand_data();
    void discardsNoiseBeforeTheCommand();
    void commandWaitsForAFullQueue();
    void discardsLateReplyInNextExchange();
    void refusesNestedExchange();
    void failsCleanlyWhenReaderHangsUp_data();
    void failsCleanlyWhenReaderHangsUp();

    void uploadReadsWholeImage();
    void uploadStopsAtFirstSilentRead();
    void downloadWritesWholeImageThenCloses();
    void downloadSendsTheImageOfItsStart();
    void downloadStopsAtFirstFailedWrite();
    void downloadReportsRefusedClose();
};

void TestLink::judgesReplies_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");  // hex value or -1; 1/0 for OK and probe

    QTest::newRow("ok exact") << Kind::OK << QByteArray("OK\r") << 1;
    QTest::newRow("ok extra char") << Kind::OK << QByteArray("OK\rX") << 0;
    QTest::newRow("ok lower case") << Kind::OK << QByteArray("ok\r") << 0;
    QTest::newRow("ok lf for cr") << Kind::OK << QByteArray("OK\n") << 0;
    // The length is given because the text begins with a NUL. Without it the array would end there
    // and this row would only repeat the empty one.
    QTest::newRow("ok noise first") << Kind::OK << QByteArray("\0OK\r", 4) << 0;
    QTest::newRow("ok empty") << Kind::OK << QByteArray() << 0;
    QTest::newRow("probe exact") << Kind::Probe << QByteArray("ERROR\r") << 1;
    QTest::newRow("probe ok") << Kind::Probe << QByteArray("OK\r") << 0;
    QTest::newRow("probe crlf") << Kind::Probe << QByteArray("ERROR\r\n") << 0;
    QTest::newRow("probe lower case") << Kind::Probe << QByteArray("error\r") << 0;
    // Two digits are read as one byte, high digit first: 4 * 16 + 15 = 79. The next row asks the
    // same of lower case.
    QTest::newRow("hex 4F") << Kind::Hex << QByteArray("4F\r") << 79;
    QTest::newRow("hex 4f") << Kind::Hex << QByteArray("4f\r") << 79;
    QTest::newRow("hex 00") << Kind::Hex << QByteArray("00\r") << 0;
    QTest::newRow("hex FF") << Kind::Hex << QByteArray("FF\r") << 255;
    QTest::newRow("hex aB") << Kind::Hex << QByteArray("aB\r") << 171;
    QTest::newRow("hex 4G") << Kind::Hex << QByteArray("4G\r") << -1;
    QTest::newRow("hex single digit") << Kind::Hex << QByteArray("4\r") << -1;
    QTest::newRow("hex no cr") << Kind::Hex << QByteArray("4FX") << -1;
    QTest::newRow("hex extra char") << Kind::Hex << QByteArray("4F\rX") << -1;
    // Three characters with a CR among them are not enough; the CR has to be the last.
    QTest::newRow("hex cr first") << Kind::Hex << QByteArray("\r4F") << -1;
    QTest::newRow("hex sign") << Kind::Hex << QByteArray("-1\r") << -1;
    // A general number parser such as strtol skips the blank and would make 15 of this. The judge
    // must take nothing but two hex digits.
    QTest::newRow("hex space") << Kind::Hex << QByteArray(" F\r") << -1;
    QTest::newRow("hex dollar") << Kind::Hex << QByteArray("$F\r") << -1;
    QTest::newRow("hex prefix 0x") << Kind::Hex << QByteArray("0x\r") << -1;
}

void TestLink::judgesReplies()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    // The OK and probe judges answer yes or no, so their expected 1 or 0 is turned into a bool.
    // The hex judge gives the value itself, with -1 for a bad reply, which no byte can equal.
    switch (kind) {
    case Kind::OK:
        QCOMPARE(JudgeOK(reply), expected == 1);
        break;
    case Kind::Probe:
        QCOMPARE(JudgeProbe(reply), expected == 1);
        break;
    case Kind::Hex:
        QCOMPARE(JudgeHex(reply), expected);
        break;
    }
}

void TestLink::buildsCommandTexts_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("read 0") << ReadCommand(0) << QByteArray("800000");
    QTest::newRow("read 10") << ReadCommand(10) << QByteArray("80000A");
    QTest::newRow("read 79") << ReadCommand(79) << QByteArray("80004F");
    // The address comes before the value in both the call and the text. This row and the next two
    // would fail if the two were swapped.
    QTest::newRow("write 0A to 0") << WriteCommand(0, 0x0A) << QByteArray("8200000A");
    // 79 is 4F and 200 is C8. Values from 128 up would print as more than two digits if they were
    // sign-extended on the way.
    QTest::newRow("write 200 to 79") << WriteCommand(79, 200) << QByteArray("82004FC8");
    QTest::newRow("write 128 to 15") << WriteCommand(15, 128) << QByteArray("82000F80");
    QTest::newRow("write FF to 10") << WriteCommand(10, 0xFF) << QByteArray("82000AFF");
    QTest::newRow("close") << kCloseCommand << QByteArray("8400");
}

void TestLink::buildsCommandTexts()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, expected);
    QCOMPARE(command, expected);
}

void TestLink::keepsFirstPortThatOpens()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    BarePty bare;
    QVERIFY(!bare.path.isEmpty());
    TSimReader reader;
    QVERIFY(reader.start());

    // The place in the table gives the COM number: two missing devices are COM1 and COM2, the
    // silent terminal is COM3 and the simulated reader COM4.
    TReaderLink link({dir.filePath(QStringLiteral("ttyUSB0")),
                      dir.filePath(QStringLiteral("ttyUSB1")), bare.path, reader.portName()});
    QVERIFY(link.OpenReaderPort());
    // Opening is all that counts here. The link settles on COM3 although nothing there will ever
    // answer, and leaves it to the probe to find that out.
    QCOMPARE(link.Comm1.CommPort(), 3);
    QVERIFY(link.Comm1.PortOpen());
    // The list names the ports tried before the one that opened, in table order, and nothing after
    // it.
    QCOMPARE(link.openFailures(),
             (QStringList{QStringLiteral("COM1 %1: No such file or directory")
                              .arg(dir.filePath(QStringLiteral("ttyUSB0"))),
                          QStringLiteral("COM2 %1: No such file or directory")
                              .arg(dir.filePath(QStringLiteral("ttyUSB1")))}));

    // Nobody answers on COM3, and COM4 is never tried.
    QVERIFY(!ProbeReader(link));
    QCOMPARE(reader.log(), QStringList());

    // The reader on COM4 was there all along.
    TReaderLink direct({reader.portName()});
    QVERIFY(direct.OpenReaderPort());
    QVERIFY(ProbeReader(direct));
    // The probe is logged as one empty command. That is a list with one empty entry, not the empty
    // list expected above.
    QCOMPARE(reader.log(), QStringList{QString()});
}

void TestLink::failsWhenNoPortOpens_data()
{
    QTest::addColumn<int>("entries");
    // With no entries both loops below do nothing, so the open must fail with an empty list of
    // reasons.
    QTest::newRow("empty table") << 0;
    QTest::newRow("two missing devices") << 2;
    QTest::newRow("four missing devices") << 4;
}

void TestLink::failsWhenNoPortOpens()
{
    QFETCH(int, entries);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TPortTable table;
    for (int i = 0; i < entries; ++i)
        table << dir.filePath(QStringLiteral("ttyS%1").arg(i));

    TReaderLink link(table);
    QVERIFY(!link.OpenReaderPort());
    QVERIFY(!link.Comm1.PortOpen());
    // One line for each device of the table, saying why it did not open.
    QStringList why;
    // COM numbers start at 1 while the table starts at 0, hence i + 1.
    for (int i = 0; i < entries; ++i)
        why << QStringLiteral("COM%1 %2: No such file or directory").arg(i + 1).arg(table.at(i));
    QCOMPARE(link.openFailures(), why);
    // Nothing to exchange with: fails at once.
    QVERIFY(!ExchangeOK(link, kCloseCommand));

    // A COM n beyond the table cannot be opened, even where COM1 can.
    TSimReader sim;
    QVERIFY(sim.start());
    TComm comm({sim.portName()});
    // Choosing a number outside the table is accepted; it is the opening that throws. The control
    // stays usable afterwards: with the number set back to 1 the same object opens.
    comm.setCommPort(2);
    QVERIFY_THROWS_EXCEPTION(ECommError, comm.setPortOpen(true));
    QVERIFY(!comm.PortOpen());
    comm.setCommPort(1);
    comm.setPortOpen(true);
    QVERIFY(comm.PortOpen());

    // A port in use is not taken a second time, and the reason is kept.
    TReaderLink second({sim.portName()});
    // The first control still has the port open at this point, and that is what makes it busy.
    // Closing it earlier would let this open succeed.
    QVERIFY(!second.OpenReaderPort());
    QCOMPARE(second.openFailures(),
             QStringList{QStringLiteral("COM1 %1: busy: already in use by this program")
                             .arg(sim.portName())});
}

void TestLink::portsOpenedTogetherSeeTheirOwnHolders_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::newRow("look taken by the first open") << false;
    QTest::newRow("look begun ahead on a thread") << true;
}

void TestLink::portsOpenedTogetherSeeTheirOwnHolders()
{
    // Ports opened together share one look at the other processes, taken by
    // the first open or begun ahead of them. It still tells each port's own
    // holders, and it ends with them: a holder that came later is seen by
    // the next open.
    QFETCH(bool, ahead);
    // One port nobody holds, one held before the shared look is taken, and one that gets its
    // holder only after the look has ended.
    BarePty free, held, later;
    QVERIFY(!free.path.isEmpty() && !held.path.isEmpty() && !later.path.isEmpty());
    holder::THolder other;
    QVERIFY(other.start(held.path, false));
    {
        // The look has to stay alive across the three opens and end with this block. It is
        // declared before the links, so they are destroyed first.
        const std::unique_ptr<TSharedProcessLook> together =
            ahead ? std::make_unique<TSharedProcessLook>(TSharedProcessLook::Begin::Now)
                  : std::make_unique<TSharedProcessLook>();
        TReaderLink a(TPortTable{free.path}), b(TPortTable{held.path}), c(TPortTable{later.path});
        QVERIFY(a.OpenReaderPort());
        QVERIFY(!b.OpenReaderPort());
        // Holders in these tests are reported under the name tst_link, so the process number is
        // what shows that the right one was found.
        QCOMPARE(b.openFailures(), QStringList{QStringLiteral("COM1 %1: busy: held by %2 (tst_link)")
                                                   .arg(held.path)
                                                   .arg(other.pid())});
        QVERIFY(c.OpenReaderPort());
    }

    TReaderLink d(TPortTable{later.path});
    // The port is opened and closed once with no holder, and only then taken by another process.
    // The second open on the same link must look afresh and not rely on what the first one found.
    QVERIFY(d.OpenReaderPort());
    d.Comm1.setPortOpen(false);
    holder::THolder comes;
    QVERIFY(comes.start(later.path, false));
    QVERIFY(!d.OpenReaderPort());
    QCOMPARE(d.openFailures(), QStringList{QStringLiteral("COM1 %1: busy: held by %2 (tst_link)")
                                               .arg(later.path)
                                               .arg(comes.pid())});
}

void TestLink::aLookBegunAheadEndsWithItsRun()
{
    // A look begun ahead that no open took is not kept for the opens of a
    // later run: a holder that came in between is seen.
    BarePty pty;
    QVERIFY(!pty.path.isEmpty());
    {
        // The block ends the look straight away, before any port is opened. The holder is started
        // only after that, so an answer kept from this look would miss it.
        const TSharedProcessLook unused(TSharedProcessLook::Begin::Now);
    }
    holder::THolder comes;
    QVERIFY(comes.start(pty.path, false));
    {
        const TSharedProcessLook next(TSharedProcessLook::Begin::Now);
        TReaderLink link(TPortTable{pty.path});
        QVERIFY(!link.OpenReaderPort());
        QCOMPARE(link.openFailures(),
                 QStringList{QStringLiteral("COM1 %1: busy: held by %2 (tst_link)")
                                 .arg(pty.path)
                                 .arg(comes.pid())});
    }
    // No shared look exists any more, so this open has to find the holder by itself. It checks the
    // busy flag of the failure where the open above checks the text.
    TReaderLink alone(TPortTable{pty.path});
    QVERIFY(!alone.OpenReaderPort());
    QCOMPARE(alone.openFailureList().size(), 1);
    QVERIFY(alone.openFailureList().front().busy);
}

void TestLink::portNamesMeanWhatTheySay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path"); // "@" stands for the current folder

    // A name without a slash is taken as a device under /dev. One slash anywhere makes it a path,
    // as the rows below show.
    QTest::newRow("a bare device name") << "ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("an absolute path") << "/dev/pts/7" << "/dev/pts/7";
    QTest::newRow("in the current folder") << "./till" << "@/till";
    QTest::newRow("in a folder below") << "lane/till" << "@/lane/till";
    QTest::newRow("in a folder beside") << "../lane/till" << "@/../lane/till";
}

void TestLink::portNamesMeanWhatTheySay()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    // The current folder is known only when the test runs, so it is put in for the "@" here.
    // cleanPath resolves the dots: from /home/a the last row becomes /home/lane/till.
    if (path.startsWith(QLatin1Char('@')))
        path = QDir::cleanPath(QDir::currentPath() + path.mid(1));
    QCOMPARE(PortPath(name), path);
}

void TestLink::checksInThePlacesItIsGiven_data()
{
    QTest::addColumn<bool>("library"); // the lock is the serial library's own
    QTest::newRow("a lock in the lock folder") << false;
    QTest::newRow("the serial library's lock in its folder") << true;
}

// The control looks for locks, and makes its own, in the folders its owner
// gives it, not in the system's.
void TestLink::checksInThePlacesItIsGiven()
{
    QFETCH(bool, library);
    TSimReader sim;
    QVERIFY(sim.start());
    QTemporaryDir locks, libraryLocks;
    TLockPlaces places;
    places.lockDirs = {locks.path()};
    places.libraryLockDirs = {libraryLocks.path()};
    QProcess live;
    // The lock must name a process that is running, or it would count as stale. The process name
    // "sleep" also turns up in the reason expected below.
    live.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(live.waitForStarted());
    // mid(5) cuts off "/dev/" and the slashes left become underscores, so /dev/pts/7 is locked by
    // LCK..pts_7.
    const QString lock = (library ? libraryLocks.path() : locks.path()) + QStringLiteral("/LCK..") +
                         sim.portName().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    {
        // The inner block closes the file, and so writes it out, before the link looks for locks.
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The process number is padded to ten characters and followed by a newline, 11 bytes in
        // all: 4321 is written after six spaces.
        QVERIFY(f.write(QByteArray::number(live.processId()).rightJustified(10, ' ') + '\n') == 11);
    }
    TReaderLink link(TPortTable{sim.portName()});
    // The places have to be set before the port is opened, since that is when locks are looked for
    // and made.
    link.Comm1.setLockPlaces(places);
    QVERIFY(!link.OpenReaderPort());
    QCOMPARE(link.openFailureList().size(), 1);
    QCOMPARE(link.openFailureList().front().why,
             QStringLiteral("busy: locked by %1 (process %2 sleep)").arg(lock).arg(live.processId()));
    QCOMPARE(sim.log(), QStringList());

    // Let go: the port opens, and its lock is made in the lock folder given.
    live.kill();
    // Waiting also reaps the process. Until then its number still exists in the system, and the
    // lock could pass for a live one.
    live.waitForFinished();
    QVERIFY2(link.OpenReaderPort(), qPrintable(link.openFailures().join(QLatin1Char('\n'))));
    struct stat st {
    };
    QCOMPARE(::stat(QFile::encodeName(sim.portName()).constData(), &st), 0);
    // The lock made by the control is named after the device numbers, not the path: major 136 and
    // minor 7 give LCK.136.007. That is why the device is looked up with stat first.
    const QString own = locks.filePath(QString::asprintf("LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev)));
    QFile made(own);
    QVERIFY(made.open(QIODevice::ReadOnly));
    QCOMPARE(made.readAll(), QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n');
    QVERIFY(!QFileInfo::exists(lock)); // stale since its process ended: removed
    // Closing the port must take its own lock file away again.
    link.Comm1.setPortOpen(false);
    QVERIFY(!QFileInfo::exists(own));
}

void TestLink::opensAPortGivenRelatively()
{
    // A name with a folder in it is the file there, from the current
    // folder, as a shell would take it; not a device under /dev.
    Rig rig;
    QVERIFY(rig.sim.start());
    rig.sim.setImage(SampleImage());
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("lane")));
    // The first argument is what the link points to, the second is the link to make: lane/till
    // leads to the simulated reader's terminal.
    QVERIFY(QFile::link(rig.sim.portName(), dir.filePath(QStringLiteral("lane/till"))));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    TReaderLink link(TPortTable{QStringLiteral("lane/till")});
    const bool opened = link.OpenReaderPort();
    // The current folder belongs to the whole process. It is put back before the result of the
    // open is checked, because a failed check leaves the function at once and later tests would
    // run in a folder that is being removed.
    QVERIFY(QDir::setCurrent(before));
    QVERIFY2(opened, qPrintable(link.openFailures().join(QLatin1Char('\n'))));
    // The exchange runs after the folder has been changed back. An open port no longer depends on
    // its name, so the byte at address 12, 199, still comes through.
    QCOMPARE(ExchangeHex(link, ReadCommand(12)), int(SampleImage()[12]));
    QCOMPARE(rig.sim.log(), QStringList{ReadText(12)});
}

void TestLink::opensWithTheLineSettings()
{
    Rig rig;
    QVERIFY(rig.start());
    QSerialPort &port = rig.link->Comm1.port();
    QCOMPARE(port.readBufferSize(), qint64(1024));

    // The settings are read back from the device itself through its descriptor, so the test sees
    // what the terminal was really given: 9600 baud both ways, 8 data bits, no parity, one stop
    // bit, no flow control.
    termios t{};
    QCOMPARE(tcgetattr(int(port.handle()), &t), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(cfgetispeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(t.c_cflag & PARENB));
    QVERIFY(!(t.c_cflag & CSTOPB));
    QVERIFY(!(t.c_cflag & CRTSCTS));
    QVERIFY(!(t.c_iflag & (IXON | IXOFF)));
    // Raw: CR reaches the program as CR.
    QVERIFY(!(t.c_iflag & (ICRNL | IGNCR)));
    QVERIFY(!(t.c_lflag & ICANON));

    // The port stays open and its number cannot be changed meanwhile.
    rig.link->Comm1.setCommPort(2);
    QCOMPARE(rig.link->Comm1.CommPort(), 1);
}

void TestLink::countsWhatHasArrived()
{
    Rig rig;
    QVERIFY(rig.start());
    TComm &comm = rig.link->Comm1;
    QSignalSpy received(&comm, &TComm::received);
    rig.sim.sendRaw("abcdefgh");

    // Characters are taken in as the port reports them, from the event loop.
    QTRY_COMPARE(comm.InBufferCount(), 8);
    // Eight characters may come in one piece or several, so the number of signals has only a lower
    // bound.
    QVERIFY(received.count() >= 1);
    // Pending shows the characters and leaves them in the buffer; Input takes them out, and a
    // second Input finds nothing.
    QCOMPARE(comm.Pending(), QByteArray("abcdefgh"));
    QCOMPARE(comm.InBufferCount(), 8);
    QCOMPARE(comm.Input(), QByteArray("abcdefgh"));
    QCOMPARE(comm.InBufferCount(), 0);
    QCOMPARE(comm.Input(), QByteArray());
}

void TestLink::exchangesThroughTheLine_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("leftOver");  // characters left in the buffer; -1: any

    QTest::newRow("hex lower case") << Kind::Hex << QByteArray("4f\r") << 79 << 0;
    QTest::newRow("hex bad digit") << Kind::Hex << QByteArray("4G\r") << -1 << 0;
    // A hex reply is three characters long. Only two come, so the exchange waits out its reply
    // time and leaves both in the buffer.
    QTest::newRow("hex single digit times out") << Kind::Hex << QByteArray("4\r") << -1 << 2;
    // The third character completes the count, so this reply is taken out and judged bad although
    // it has no CR.
    QTest::newRow("hex three chars without cr") << Kind::Hex << QByteArray("4FX") << -1 << 0;
    QTest::newRow("ok exact") << Kind::OK << QByteArray("OK\r") << 1 << 0;
    QTest::newRow("ok with extra char") << Kind::OK << QByteArray("OK\rX") << 0 << 0;
    // The six characters may arrive in more than one piece, so how many are left behind is not
    // checked.
    QTest::newRow("ok answered error") << Kind::OK << QByteArray("ERROR\r") << 0 << -1;
    QTest::newRow("probe answered") << Kind::Probe << QByteArray("ERROR\r") << 1 << 0;
    // The probe waits for the six characters of "ERROR" and its CR. The three of "OK" and CR never
    // make that up, so they stay behind when time runs out.
    QTest::newRow("probe answered ok times out") << Kind::Probe << QByteArray("OK\r") << 0 << 3;
}

void TestLink::exchangesThroughTheLine()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    QFETCH(int, leftOver);

    TSimFaults faults;
    faults.replyText = reply;
    Rig rig;
    QVERIFY(rig.start(faults));
    TReaderLink &link = *rig.link;

    QElapsedTimer clock;
    clock.start();
    const double cpu0 = ThreadCpuMs();
    switch (kind) {
    case Kind::OK:
        QCOMPARE(ExchangeOK(link, kCloseCommand), expected == 1);
        break;
    case Kind::Probe:
        QCOMPARE(ProbeReader(link), expected == 1);
        break;
    case Kind::Hex:
        QCOMPARE(ExchangeHex(link, ReadCommand(5)), expected);
        break;
    }
    const double cpu = ThreadCpuMs() - cpu0;
    // Time and CPU use are printed for the rows that time out and are not checked, so a slow
    // machine does not fail the test.
    if (leftOver > 0)
        qInfo("timed out after %lld ms, using %.1f ms of CPU", qlonglong(clock.elapsed()), cpu);

    QVERIFY(!link.Timer1.isActive());
    QVERIFY(!link.busy());
    // A timed-out reply stays in the buffer for the next exchange to discard.
    if (leftOver >= 0)
        QCOMPARE(link.Comm1.InBufferCount(), leftOver);
    // One command reached the reader: a bad or missing reply is not answered by sending the
    // command again.
    QCOMPARE(rig.sim.log().size(), 1);
}

void TestLink::discardsNoiseBeforeTheCommand_data()
{
    QTest::addColumn<bool>("taken"); // the program has taken the noise in already

    QTest::newRow("taken in by the program") << true;
    QTest::newRow("still in the device's queue") << false;
}

void TestLink::discardsNoiseBeforeTheCommand()
{
    QFETCH(bool, taken);
    Rig rig;
    QVERIFY(rig.start());
    TReaderLink &link = *rig.link;
    // The length keeps the NUL in the middle from ending the text. Six characters are more than a
    // hex reply needs, so noise left in place would be judged as the reply.
    const QByteArray noise("7\r\0ERR", 6);
    rig.sim.sendRaw(noise);
    if (taken) {
        QTRY_COMPARE(link.Comm1.InBufferCount(), 6);
    } else {
        // Without the event loop the program never sees it come: it waits
        // in the device's queue.
        const int fd = int(link.Comm1.port().handle());
        int queued = 0;
        QDeadlineTimer deadline(5000);
        // The wait sleeps instead of running the event loop, which would let the program take the
        // characters in and turn this row into the other one. TIOCINQ tells how many bytes the
        // device holds; the wait gives up after 5 seconds.
        while ((::ioctl(fd, TIOCINQ, &queued) != 0 || queued < 6) && !deadline.hasExpired())
            QThread::usleep(500);
        QCOMPARE(queued, 6);
        QCOMPARE(link.Comm1.InBufferCount(), 0);
    }

    QCOMPARE(ExchangeHex(link, ReadCommand(12)), int(SampleImage()[12]));
    QCOMPARE(rig.sim.log(), QStringList{ReadText(12)});
    QCOMPARE(link.Comm1.InBufferCount(), 0);
}

void TestLink::commandWaitsForAFullQueue()
{
    // A terminal whose other end reads nothing until the device's queue is
    // full: the command cannot go out at once, and must go out whole, once,
    // when the other end reads again.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    // The other side of the terminal cannot be opened until it has been granted and unlocked, so
    // this comes before the control opens it.
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    TComm comm(TPortTable{slave});
    comm.setCommPort(1);
    comm.setPortOpen(true);
    QVERIFY(comm.PortOpen());
    QSignalSpy sent(&comm, &TComm::sent);

    // The filler is written straight to the descriptor, past the serial port's own buffer. What
    // that buffer reports later is then the command alone.
    const int fd = int(comm.port().handle());
    const QByteArray filler(512, 'x');
    qsizetype queued = 0;
    // Filled until it stays full: the kernel moves what was written on to the
    // other end's buffer a moment after a write, so one EAGAIN is not yet a
    // full queue. Full is: no room for 3 x 20 ms in a row.
    for (int stayedFull = 0; stayedFull < 3;) {
        const ssize_t n = ::write(fd, filler.constData(), size_t(filler.size()));
        if (n > 0) {
            // A write may take only part of the filler, so the bytes really taken are added up.
            // Any success starts the count of full waits again.
            queued += n;
            stayedFull = 0;
            continue;
        }
        // This relies on the port's descriptor being non-blocking; otherwise the write would hang
        // once the queue is full. An error other than EAGAIN ends the test.
        QCOMPARE(errno, EAGAIN);
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, 20) == 0)
            ++stayedFull;
    }

    comm.Output("800005\r");
    // All seven characters, six and the CR, are still waiting in the program: none slipped into
    // the full queue.
    QCOMPARE(comm.port().bytesToWrite(), qint64(7));

    // The other end reads it all; the event loop hands the command over
    // once there is room.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QByteArray got;
    QDeadlineTimer deadline(5000);
    // The reading end was made non-blocking so that an empty read returns at once and qWait can
    // run the event loop. The command leaves only from there; a blocking read would stop both
    // sides.
    while (got.size() < queued + 7 && !deadline.hasExpired()) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, qsizetype(n));
        else
            QTest::qWait(5);
    }
    QCOMPARE(got.size(), queued + 7);
    // The last eight bytes are one filler character and the command, so it went out whole and
    // behind everything queued before it.
    QCOMPARE(got.right(8), QByteArray("x800005\r"));
    QCOMPARE(got.count('x'), queued);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("800005\r"));
    comm.setPortOpen(false);
    ::close(master);
}

void TestLink::discardsLateReplyInNextExchange()
{
    TSimFaults late;
    // Longer than the link waits for a reply, so the first exchange gives up before the answer is
    // sent.
    late.delayMs = 1100;
    Rig rig;
    QVERIFY(rig.start(late));
    TReaderLink &link = *rig.link;

    QCOMPARE(ExchangeHex(link, ReadCommand(3)), -1);
    // The delay is lifted for the next command. The answer to the first one is still on its way
    // and arrives while the line below runs the event loop.
    rig.sim.setFaults({});
    QTRY_COMPARE(link.Comm1.InBufferCount(), 3);  // the late reply's characters

    const TConfigImage image = SampleImage();
    // The test proves something only if the two bytes differ. They are 122 and 159; taking the
    // late reply for the new one would give 122.
    QVERIFY(image[3] != image[4]);
    QCOMPARE(ExchangeHex(link, ReadCommand(4)), int(image[4]));
    QCOMPARE(link.Comm1.InBufferCount(), 0);
    QCOMPARE(rig.sim.log(), (QStringList{ReadText(3), ReadText(4)}));
}

void TestLink::refusesNestedExchange()
{
    TSimFaults slow;
    slow.delayMs = 300;
    Rig rig;
    QVERIFY(rig.start(slow));
    TReaderLink &link = *rig.link;

    // The nested results start as the opposite of what is expected, so a callback that never ran
    // or left them alone cannot pass.
    bool ran = false, nestedOK = true, nestedProbe = true, busy = false, timerRunning = false;
    int nestedHex = 0;
    // The exchange below runs the event loop while it waits, so this fires 50 ms into a reply that
    // takes 300 ms. The locals are captured by reference, which holds because the exchange returns
    // only after that.
    QTimer::singleShot(50, [&]() {
        ran = true;
        busy = link.busy();
        nestedOK = ExchangeOK(link, WriteCommand(1, 2));
        nestedHex = ExchangeHex(link, ReadCommand(2));
        nestedProbe = ProbeReader(link);
        timerRunning = link.Timer1.isActive();
    });
    QCOMPARE(ExchangeHex(link, ReadCommand(9)), int(SampleImage()[9]));

    QVERIFY(ran);
    QVERIFY(busy);
    QVERIFY(!nestedOK);
    QCOMPARE(nestedHex, -1);
    QVERIFY(!nestedProbe);
    QVERIFY(timerRunning);  // the outer exchange's reply time was left alone
    QCOMPARE(rig.sim.log(), QStringList{ReadText(9)});
    // The refused write would have put 2 at address 1, where the image holds 48.
    QCOMPARE(rig.sim.image(), SampleImage());
    QVERIFY(!link.busy());
}

void TestLink::failsCleanlyWhenReaderHangsUp_data()
{
    QTest::addColumn<bool>("whileWaiting");
    QTest::newRow("unplugged on the fourth command") << false;
    QTest::newRow("unplugged while a reply is awaited") << true;
}

void TestLink::failsCleanlyWhenReaderHangsUp()
{
    QFETCH(bool, whileWaiting);
    TSimFaults faults;
    if (whileWaiting)
        faults.delayMs = 5000;
    else
        faults.hangUpAfter = 4;
    Rig rig;
    QVERIFY(rig.start(faults));
    TReaderLink &link = *rig.link;
    if (whileWaiting)
        QTimer::singleShot(200, [&]() { rig.sim.hangUp(); });

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(UploadImage(link), std::nullopt);
    qInfo("upload ended %lld ms after it started", qlonglong(clock.elapsed()));
    // In the first case reads 0 to 3 reach the reader and the fourth ends the line. In the second
    // only read 0 was sent.
    QCOMPARE(rig.sim.log().size(), whileWaiting ? 1 : 4);
    QVERIFY(rig.sim.hungUp());
    QVERIFY(link.Comm1.LineDown());
    QVERIFY(!link.busy());

    clock.restart();
    QCOMPARE(ExchangeHex(link, ReadCommand(0)), -1);
    QVERIFY(!ExchangeOK(link, kCloseCommand));
    qInfo("two exchanges on the dead line took %lld ms", qlonglong(clock.elapsed()));
    // The port is closed from the event loop some time after the line is found dead, so this waits
    // for it. Exchanges have to fail both before and after the closing.
    QTRY_VERIFY(!link.Comm1.PortOpen());
    QCOMPARE(link.Comm1.InBufferCount(), 0);
    QCOMPARE(link.Comm1.Input(), QByteArray());
    QVERIFY(!ProbeReader(link));
}

void TestLink::uploadReadsWholeImage()
{
    Rig rig;
    QVERIFY(rig.start());
    const auto image = UploadImage(*rig.link);
    QVERIFY(image);
    QCOMPARE(*image, SampleImage());
    QStringList expected;
    for (int a = 0; a < kImageSize; ++a)
        expected << ReadText(a);
    // One read for each address, in rising order, and no other command before or after.
    QCOMPARE(rig.sim.log(), expected);
}

void TestLink::uploadStopsAtFirstSilentRead()
{
    TSimFaults faults;
    // Addresses 0 to 36 are answered. Read 37 is logged but gets no reply, which makes 38
    // commands, and nothing may follow it.
    faults.silentFrom = 37;
    Rig rig;
    QVERIFY(rig.start(faults));
    QCOMPARE(UploadImage(*rig.link), std::nullopt);
    const QStringList log = rig.sim.log();
    QCOMPARE(log.size(), 38);
    QCOMPARE(log.last(), ReadText(37));
}

void TestLink::downloadWritesWholeImageThenCloses()
{
    Rig rig;
    QVERIFY(rig.start());
    TConfigImage image{};
    // Falls from 255 to 18, so nothing wraps. With the three values set below, every byte differs
    // from the one the reader starts with, so a write left out would show when the images are
    // compared.
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(255 - a * 3);
    image[0] = 0x0A;
    image[40] = 0xC8;
    image[41] = 0x80;

    QCOMPARE(DownloadImage(*rig.link, image), TDownloadOutcome::Complete);
    QCOMPARE(rig.sim.image(), image);
    QStringList expected;
    for (int a = 0; a < kImageSize; ++a)
        expected << WriteText(a, image[a]);
    expected << QStringLiteral("8400");
    QCOMPARE(rig.sim.log(), expected);
    // The expected list comes from this file's own helper. These two literals check the helper
    // too: 40 is 28 in hex and 200 is C8.
    QCOMPARE(expected.at(0), QStringLiteral("8200000A"));
    QCOMPARE(expected.at(40), QStringLiteral("820028C8"));
}

void TestLink::downloadSendsTheImageOfItsStart()
{
    Rig rig;
    QVERIFY(rig.start());
    TConfigImage image{};
    image.fill(0x11);
    bool edited = false;
    // An edit made while the first reply is awaited does not reach the reader.
    connect(&rig.link->Comm1, &TComm::received, this, [&]() {
        // The first characters received answer write 0, when address 79 is still to be sent. A
        // loop reading the caller's image as it goes would send 33 there. The flag keeps the edit
        // to the first signal.
        if (!edited) {
            edited = true;
            image[0] = 0x22;
            image[79] = 0x33;
        }
    });
    QCOMPARE(DownloadImage(*rig.link, image), TDownloadOutcome::Complete);
    QVERIFY(edited);
    TConfigImage start{};
    start.fill(0x11);
    QCOMPARE(rig.sim.image(), start);
}

void TestLink::downloadStopsAtFirstFailedWrite()
{
    TSimFaults faults;
    faults.errorAll = true;
    Rig rig;
    QVERIFY(rig.start(faults));
    QCOMPARE(DownloadImage(*rig.link, SampleImage()), TDownloadOutcome::WriteFailed);
    // The first write, "8200000B", is answered with an error and ends the run: no second write and
    // no close command follow.
    QCOMPARE(rig.sim.log(), QStringList{WriteText(0, SampleImage()[0])});
}

void TestLink::downloadReportsRefusedClose()
{
    Rig rig;
    QVERIFY(rig.start());
    // The reader turns to "ERROR" once the last write has been answered.
    TSimReader &sim = rig.sim;
    // The sink sees each command as it is logged and waits for "82004FC8". The outcome below
    // depends on that write still getting its OK and only the close meeting the error.
    sim.setLogSink([&sim](const QString &command) {
        if (command == WriteText(79, SampleImage()[79])) {
            TSimFaults f;
            f.errorAll = true;
            sim.setFaults(f);
        }
    });
    QCOMPARE(DownloadImage(*rig.link, SampleImage()), TDownloadOutcome::CloseFailed);
    const QStringList log = sim.log();
    // 80 writes and the close make 81. The refused close does not undo the writes, so the reader
    // keeps the whole image.
    QCOMPARE(log.size(), 81);
    QCOMPARE(log.last(), QStringLiteral("8400"));
    QCOMPARE(sim.image(), SampleImage());
}

// Makes a main with a QCoreApplication, which gives the serial port and the timers their event
// loop without needing a display. The moc output is included after it because the class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
