// The simulated reader, seen from a plain descriptor on its pseudo-terminal:
// the configuration protocol it answers and the faults it can be told to have.

#include "simreader.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Each cell holds 0xFF minus its address, so a reply shows which cell was read: address 0x24 gives
// 0xDB. Two cells break the pattern on purpose.
TConfigImage SampleImage()
{
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(0xFF - a);
    // A value below 0x10 shows that the reply keeps its leading zero, "0A" and not "A".
    image[1] = 0x0A;
    // The highest address the protocol tests read successfully. Its value has a letter digit, so
    // the lower-case fault is visible in it.
    image[0x4F] = 0xC8;
    return image;
}

// The program's side of the line, without any of the program's code.
class Client
{
public:
    explicit Client(const QString &path)
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
        // O_NONBLOCK makes a read with nothing waiting fail with EAGAIN instead of stalling the
        // test.
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        // Without raw mode the terminal layer would echo, turn the reply's CR into LF and hold
        // characters back until a line end, so replies could not be compared byte for byte.
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
    [[nodiscard]] bool ok() const { return fd >= 0; }

    // The result of the write is dropped on purpose: a command that did not get out shows up as a
    // missing reply in receive().
    void send(const QByteArray &bytes)
    {
        (void)!::write(fd, bytes.constData(), size_t(bytes.size()));
    }

    // Reads until `count` characters arrived, the line hung up, or `ms` passed.
    QByteArray receive(int count, int ms = 3000)
    {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && !hungUp) {
            // The limit covers the whole call, not each wait: with ms at 300 and 200 already gone,
            // the next poll waits at most 100.
            const int left = ms - int(clock.elapsed());
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the loop's own checks, which decide
            // whether to stop.
            if (::poll(&p, 1, left) <= 0)
                continue;
            char buffer[256];
            // Takes whatever is waiting, so the result can be longer than count. Surplus
            // characters are returned too and make the caller's comparison fail.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, qsizetype(n));
                // Set once in the client's life, but measured on this call's clock. The difference
                // to lastAt means something only when a single receive() took in all the
                // characters.
                if (firstAt < 0)
                    firstAt = clock.nsecsElapsed();
                lastAt = clock.nsecsElapsed();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of file, or an error other than "nothing yet" and "interrupted", means the
                // other end is gone.
                hungUp = true;
            }
        }
        return got;
    }

    // Adds the CR that ends a command, so an empty command sends an empty line.
    QByteArray ask(const QByteArray &command, int count, int ms = 3000)
    {
        send(command + '\r');
        return receive(count, ms);
    }

    // Never cleared: once set, later receive() calls return at once with nothing.
    bool hungUp = false;
    // Nanoseconds since the start of the receive() call that set them; -1 until a character
    // arrives.
    qint64 firstAt = -1, lastAt = -1;

private:
    int fd = -1;
};

} // namespace

// Makes the struct known to Qt's meta-type system, through which addColumn and QFETCH handle the
// column's type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TSimFaults)

class TestSim : public QObject
{
    Q_OBJECT
private slots:
    void answersTheProtocol_data();
    void answersTheProtocol();
    void misbehavesAsTold_data();
    void misbehavesAsTold();
    void staysSilentFromAnAddress();
    void answersLate();
    void pacesItsOutput();
    void hangsUpAfterCommands();
    void hangUpReachesTheProgramSide();
    void survivesThePortBeingClosedAndReopened();
};

void TestSim::answersTheProtocol_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("read 0") << QByteArray("800000") << QByteArray("FF\r");
    QTest::newRow("read 1") << QByteArray("800001") << QByteArray("0A\r");
    QTest::newRow("read 4F") << QByteArray("80004F") << QByteArray("C8\r");
    QTest::newRow("read 50") << QByteArray("800050") << QByteArray("ERROR\r");
    QTest::newRow("read lower-case address") << QByteArray("80004f") << QByteArray("ERROR\r");
    QTest::newRow("read short") << QByteArray("80000") << QByteArray("ERROR\r");
    QTest::newRow("read long") << QByteArray("8000001") << QByteArray("ERROR\r");
    // 8200, then address 05, then value 12: the one row that changes the image.
    QTest::newRow("write") << QByteArray("82000512") << QByteArray("OK\r");
    QTest::newRow("write 50") << QByteArray("82005012") << QByteArray("ERROR\r");
    QTest::newRow("write bad value") << QByteArray("820005G2") << QByteArray("ERROR\r");
    QTest::newRow("write short") << QByteArray("8200051") << QByteArray("ERROR\r");
    QTest::newRow("close") << QByteArray("8400") << QByteArray("OK\r");
    QTest::newRow("close with more") << QByteArray("84000") << QByteArray("ERROR\r");
    QTest::newRow("empty line") << QByteArray() << QByteArray("ERROR\r");
    QTest::newRow("other") << QByteArray("hello") << QByteArray("ERROR\r");
    // Line feeds are dropped wherever they stand, so this is read as 800001.
    QTest::newRow("lf ignored") << QByteArray("\n80\n0001") << QByteArray("0A\r");
}

void TestSim::answersTheProtocol()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    TSimReader sim;
    QVERIFY(sim.start());
    sim.setImage(SampleImage());
    QStringList sunk;
    sim.setLogSink([&sunk](const QString &c) { sunk << c; });
    Client client(sim.portName());
    QVERIFY(client.ok());

    QCOMPARE(client.ask(command, reply.size()), reply);
    QVERIFY(client.receive(1, 100).isEmpty());  // nothing more
    // The log holds each command without its CR and without the ignored line feeds.
    const QStringList logged{QString::fromLatin1(QByteArray(command).replace('\n', ""))};
    QCOMPARE(sim.log(), logged);
    QCOMPARE(sunk, logged);

    // Close also answers OK, so the command is checked as well as the reply. Refused writes must
    // leave the image as it was.
    TConfigImage expected = SampleImage();
    if (reply == "OK\r" && command.startsWith("8200"))
        expected[5] = 0x12;
    QCOMPARE(sim.image(), expected);
    sim.clearLog();
    QCOMPARE(sim.log(), QStringList());
}

void TestSim::misbehavesAsTold_data()
{
    QTest::addColumn<TSimFaults>("faults");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    TSimFaults f;
    f.lowerCase = true;
    QTest::newRow("lower case") << f << QByteArray("80004F") << QByteArray("c8\r");
    // Rows copy f, and resetting it between groups keeps one fault from leaking into the next
    // rows.
    f = {};
    f.garble = true;
    // The first character of the reply is replaced: C8 becomes X8, and OK becomes XK.
    QTest::newRow("garbled read") << f << QByteArray("80004F") << QByteArray("X8\r");
    QTest::newRow("garbled ok") << f << QByteArray("8400") << QByteArray("XK\r");
    f = {};
    f.lengthen = true;
    QTest::newRow("lengthened ok") << f << QByteArray("8400") << QByteArray("OK\r\n");
    f = {};
    f.noise = "#!";
    QTest::newRow("noise first") << f << QByteArray("800001") << QByteArray("#!0A\r");
    f = {};
    f.errorAll = true;
    QTest::newRow("error to all") << f << QByteArray("800001") << QByteArray("ERROR\r");
    QTest::newRow("error to close") << f << QByteArray("8400") << QByteArray("ERROR\r");
    f = {};
    // Replaces the whole reply, so it has to bring its own CR.
    f.replyText = "4G\r";
    QTest::newRow("set reply") << f << QByteArray("8400") << QByteArray("4G\r");
}

void TestSim::misbehavesAsTold()
{
    QFETCH(TSimFaults, faults);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    TSimReader sim;
    QVERIFY(sim.start());
    sim.setImage(SampleImage());
    sim.setFaults(faults);
    QCOMPARE(sim.faults(), faults);
    Client client(sim.portName());
    QVERIFY(client.ok());
    QCOMPARE(client.ask(command, reply.size()), reply);
    // The ask above stops once the expected length is in; this catches anything sent after it.
    QVERIFY(client.receive(1, 100).isEmpty());
}

void TestSim::staysSilentFromAnAddress()
{
    TSimReader sim;
    QVERIFY(sim.start());
    sim.setImage(SampleImage());
    TSimFaults f;
    // Address 0x24 is still answered, 0x25 and above are not. Commands without an address, such as
    // close, are answered as usual.
    f.silentFrom = 0x25;
    sim.setFaults(f);
    Client client(sim.portName());
    QVERIFY(client.ok());

    QCOMPARE(client.ask("800024", 3), QByteArray("DB\r"));
    QCOMPARE(client.ask("800025", 1, 300), QByteArray());
    QCOMPARE(client.ask("82004F00", 1, 300), QByteArray());
    QCOMPARE(sim.image(), SampleImage());  // the silent write stored nothing
    QCOMPARE(client.ask("8400", 3), QByteArray("OK\r"));
    QCOMPARE(client.ask("", 6), QByteArray("ERROR\r"));
    // The two unanswered commands count and are logged like the others.
    QVERIFY(sim.waitForCommands(5, 20000));
    QCOMPARE(sim.log(), (QStringList{"800024", "800025", "82004F00", "8400", ""}));
}

void TestSim::answersLate()
{
    TSimReader sim;
    QVERIFY(sim.start());
    TSimFaults f;
    f.delayMs = 400;
    sim.setFaults(f);
    Client client(sim.portName());
    QVERIFY(client.ok());
    client.send("8400\r");
    // Waiting for the command to be taken in starts the 150 ms check well inside the 400 ms delay.
    QVERIFY(sim.waitForCommands(1, 20000));
    QCOMPARE(client.receive(1, 150), QByteArray());  // not yet
    QCOMPARE(client.receive(3), QByteArray("OK\r"));
}

void TestSim::pacesItsOutput()
{
    TSimReader sim;
    QVERIFY(sim.start());
    TSimFaults f;
    f.paced = true;
    // 93 characters of noise and the three of "OK" with its CR make the 96 asked for below.
    f.noise = QByteArray(93, '.');
    sim.setFaults(f);
    Client client(sim.portName());
    QVERIFY(client.ok());

    // One ask on a fresh client, so that firstAt and lastAt come from the same clock.
    const QByteArray got = client.ask("8400", 96);
    QCOMPARE(got, f.noise + "OK\r");
    // From the first to the last of 96 characters at 9600 baud, 8N1: 95
    // character times of 10/9600 s.
    qInfo("96 paced characters spread over %.1f ms (the line takes 99.0 ms)",
          (client.lastAt - client.firstAt) / 1e6);
}

void TestSim::hangsUpAfterCommands()
{
    TSimReader sim;
    QVERIFY(sim.start());
    TSimFaults f;
    f.hangUpAfter = 2;
    sim.setFaults(f);
    Client client(sim.portName());
    QVERIFY(client.ok());

    QCOMPARE(client.ask("8400", 3), QByteArray("OK\r"));
    // The second command is logged but gets no reply. The hang-up ends the wait before its time
    // limit.
    QCOMPARE(client.ask("8400", 3), QByteArray());
    QVERIFY(client.hungUp);
    QVERIFY(sim.hungUp());
    QCOMPARE(sim.log().size(), 2);
}

void TestSim::hangUpReachesTheProgramSide()
{
    TSimReader sim;
    QVERIFY(sim.start());
    Client client(sim.portName());
    QVERIFY(client.ok());
    QCOMPARE(client.ask("8400", 3), QByteArray("OK\r"));

    sim.hangUp();
    QVERIFY(sim.hungUp());
    // The client notices a hang-up only while receiving, so this call must come before the check
    // of its flag.
    QCOMPARE(client.receive(1), QByteArray());
    QVERIFY(client.hungUp);
    sim.sendRaw("late");  // nothing to send on; must not block
    QCOMPARE(sim.log().size(), 1);
}

void TestSim::survivesThePortBeingClosedAndReopened()
{
    TSimReader sim;
    QVERIFY(sim.start());
    sim.setImage(SampleImage());
    // Sent while no client has the port open. Each round first drains what is left, or it would
    // stand in front of the reply.
    sim.sendRaw("before anyone listens");
    // The client closes its descriptor at the end of each round, which the reader must not take
    // for a hang-up.
    for (int round = 0; round < 3; ++round) {
        Client client(sim.portName());
        QVERIFY(client.ok());
        (void)client.receive(1000, 50);  // whatever is still on the line
        QCOMPARE(client.ask("800001", 3), QByteArray("0A\r"));
    }
    QVERIFY(sim.waitForCommands(3, 20000));
    QVERIFY(!sim.hungUp());

    // A fresh start serves a new line.
    QVERIFY(sim.start());
    // The port's name is asked for again, since a new line can have another one.
    Client again(sim.portName());
    QVERIFY(again.ok());
    QCOMPARE(again.ask("8400", 3), QByteArray("OK\r"));
    // Only the new command is there: starting again emptied the log of the three earlier ones.
    QCOMPARE(sim.log(), QStringList{"8400"});
}

// Runs without a GUI application, so this test needs no display.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
