// kdxctl and the setup-file writer as root, on what is not a setup file: a
// device made in a folder of the test's own, a FIFO, a socket, a terminal, a
// link to each. Nothing of them is replaced or written to. Standard output
// that cannot be written (a full disk, /dev/full, closed, a closed pipe) is a
// file error; a cut-off setup file is never written into a reader; SIGHUP and
// SIGPIPE during a transfer.

#include "core/link.h"
#include "ctlutil.h"
#include "oddnodes.h"
#include "scratchmount.h"
#include "simreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ctlutil;

namespace {

// Folder of the setup files that come with the tests. KDX_TEST_DATA has to be a string literal
// given by the build, as QStringLiteral takes nothing else.
const QString kData = QStringLiteral(KDX_TEST_DATA);
// The message half of a refusal. The writer test compares it exactly, together with the cause from
// the row, so a change of the wording in the program has to be made here too.
const QString kAccessDenied = QStringLiteral("File access denied");

// Asks for the effective user, not the real one, since the kernel goes by the effective one when a
// device node is made or a file system is mounted.
bool RunningAsRoot() { return ::geteuid() == 0; }

// Gives a marker text for a file that cannot be opened, so that in a comparison it is not taken
// for an empty file and shows up in the failure message.
QByteArray ReadRaw(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

using oddnodes::NodeOf;
using oddnodes::TOddNodes;
using oddnodes::WriteRaw;

// Rows shared by the writer, read and export tests. `kind` is the word handed to TOddNodes::make()
// and to NeedsRoot(), so the spelling has to suit both. `cause` is compared whole with the
// writer's result, but only looked for within kdxctl's error line. A link is expected to give the
// cause of what it leads to in the end, never "a link".
void AddNodeRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    const QString dev = QStringLiteral("not a regular file (a character device)");
    const QString fifo = QStringLiteral("not a regular file (a FIFO)");
    const QString sock = QStringLiteral("not a regular file (a socket)");
    QTest::newRow("character device") << "device" << dev;
    QTest::newRow("FIFO with a reader") << "fifo" << fifo;
    QTest::newRow("FIFO without a reader") << "lonely fifo" << fifo;
    QTest::newRow("socket") << "socket" << sock;
    // A terminal is a character device to stat(), so it shares the cause of the device rows.
    QTest::newRow("pseudo-terminal") << "terminal" << dev;
    QTest::newRow("link to a character device") << "link to device" << dev;
    QTest::newRow("link to a FIFO") << "link to fifo" << fifo;
    QTest::newRow("link to a FIFO without a reader") << "link to lonely fifo" << fifo;
    QTest::newRow("link to a socket") << "link to socket" << sock;
    QTest::newRow("link to the own pseudo-terminal") << "link to own terminal" << dev;
    QTest::newRow("link to a link to a FIFO") << "link to link to fifo" << fifo;
}

// Goes by the words of the row. "device" and "link to device" match the first test. "link to own
// terminal" matches the second, whose leading blank keeps it from matching plain "terminal"; that
// one is compared by itself. FIFOs, sockets, folders and the links to them give false, so those
// rows run for an ordinary user too.
bool NeedsRoot(const QString &kind)
{
    return kind.contains(QLatin1String("device")) || kind.endsWith(QLatin1String(" terminal")) ||
           kind == QLatin1String("terminal");
}

// Runs kdxctl with `modify` run in the child before it starts (standard
// streams set up there); SIGPIPE is as the system leaves it for a new
// program, whatever this test's process does with it.
struct TChild {
    // Open to the tests, which redirect a stream to a file or write to standard input through it.
    // A redirection has to be set before start().
    QProcess process;
    // Has to be set before start(), which takes a copy; a later change does not reach the child.
    // It runs between fork and exec, so it should do no more than plain system calls such as
    // close() and dup2(): no allocation, no Qt, no locks.
    std::function<void()> modify;
    void start(const QStringList &args, const QString &workDir = QString())
    {
        if (!workDir.isEmpty())
            process.setWorkingDirectory(workDir);
        // Copied so that the lambda holds the function itself and not a pointer to this object.
        auto extra = modify;
        // QProcess calls this in the child after it has set up the three standard streams, so a
        // close(1) or dup2() in `extra` acts on the finished streams and is not undone. The
        // signals are reset because an ignored signal stays ignored across exec: without it, a
        // SIGPIPE ignored in the test would be ignored in kdxctl as well, and the closed pipe test
        // would prove nothing.
        process.setChildProcessModifier([extra]() {
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
            if (extra)
                extra();
        });
        process.start(QStringLiteral(KDX_CTL), args);
    }
    // Ends the child's input, waits for it and gathers what it printed. A child that outlives the
    // timeout is killed and so counts as crashed, which the tests see as a status of -1 and not as
    // a hang. Output that was redirected to a file or another descriptor is not in the result.
    TRun finish(int timeoutMs = 60000)
    {
        TRun r;
        // Data written before is still delivered first; then the child sees the end of its input.
        // A command reading a setup from "-" would otherwise wait until the timeout.
        process.closeWriteChannel();
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
        }
        r.crashed = process.exitStatus() != QProcess::NormalExit;
        // The exit code means nothing after a signal, and -1 cannot be mistaken for a real one, as
        // those lie between 0 and 255.
        r.status = r.crashed ? -1 : process.exitCode();
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        return r;
    }
};

// One whole run for the tests that need nothing in between. Those that redirect to a file, feed
// standard input or send a signal use TChild directly. A program that does not start within ten
// seconds gives a default-made TRun.
TRun Run(const QStringList &args, std::function<void()> modify = {},
         const QString &workDir = QString())
{
    TChild c;
    c.modify = std::move(modify);
    c.start(args, workDir);
    if (!c.process.waitForStarted(10000))
        return {};
    return c.finish();
}

} // namespace

// The tests prove what did not happen by comparing before and after: NodeOf() and listing() for
// the files, log() and image() for the simulated reader. An empty log means that no command
// reached the reader, and a log equal to Reads() or Writes() means that the transfer ran exactly
// once and to its end. Each row makes its own readers and folders, so rows do not depend on one
// another.
class TestCtlSafety : public QObject
{
    Q_OBJECT

private slots:
    // The writer itself, as the window's Save and kdxctl use it: refused,
    // with the window's message and the cause, and the node as it was.
    void writerRefusesWhatIsNotASetupFile_data() { AddNodeRows(); }
    // Asks the check and the writer in turn. Both have to give the same message and cause, since a
    // caller may use the check alone to refuse early.
    void writerRefusesWhatIsNotASetupFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        if (NeedsRoot(kind) && !RunningAsRoot())
            QSKIP("not root: cannot make a device node");
        TOddNodes nodes;
        QVERIFY(nodes.isValid());
        const QString path = nodes.make(kind, QStringLiteral("odd.KDX"));
        QVERIFY2(!path.isEmpty(), qPrintable(nodes.why));
        // Taken after make(), so the odd node is itself part of what has to stay the same, and a
        // temporary file left behind by the writer would show as an extra entry.
        const QStringList before = nodes.listing();
        // The terminal has a path of its own, so it is compared separately from the folder's
        // listing.
        const QString ptyBefore = NodeOf(nodes.pty.path);

        QCOMPARE(CheckSetupFileTarget(path), (TFileResult{false, kAccessDenied, cause}));
        QCOMPARE(WriteSetupFile(path, SampleImage()), (TFileResult{false, kAccessDenied, cause}));
        QCOMPARE(nodes.listing(), before);
        QCOMPARE(NodeOf(nodes.pty.path), ptyBefore);
        // The listing could look the same after a write into a FIFO or a device, so the bytes that
        // came through are checked as well.
        QCOMPARE(nodes.arrived(), QByteArray());
    }

    // kdxctl read -o: the file error naming the path and the cause, before
    // any port is opened; the node as it was.
    void readIntoWhatIsNotASetupFile_data() { AddNodeRows(); }
    // The reader is running and holds a good image, so the refusal can come from the output path
    // alone.
    void readIntoWhatIsNotASetupFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        if (NeedsRoot(kind) && !RunningAsRoot())
            QSKIP("not root: cannot make a device node");
        TOddNodes nodes;
        QVERIFY(nodes.isValid());
        const QString path = nodes.make(kind, QStringLiteral("odd.KDX"));
        QVERIFY2(!path.isEmpty(), qPrintable(nodes.why));
        const QStringList before = nodes.listing();
        TSimReader sim;
        QVERIFY(sim.start());
        sim.setImage(SampleImage());
        const TRun r = Run({QStringLiteral("read"), QStringLiteral("-o"), path,
                            QStringLiteral("--port"), sim.portName()});
        QCOMPARE(r.status, 5);
        // A single line: the refusal is neither repeated nor followed by a report on the port.
        QCOMPARE(r.errLines().size(), 1);
        const QString line = r.errLines().front();
        QVERIFY2(line.contains(path) && line.contains(cause), qPrintable(line));
        QVERIFY(r.out.isEmpty());
        // Nothing was sent to the reader, so the path was looked at before the transfer and not
        // just when the result was to be saved.
        QCOMPARE(sim.log(), QStringList());
        QCOMPARE(nodes.listing(), before);
        QCOMPARE(nodes.arrived(), QByteArray());
    }

    // export -o writes its text setup the same way.
    void exportIntoWhatIsNotASetupFile_data() { AddNodeRows(); }
    // Needs no simulated reader, as export goes from a setup file to a text file. The input is a
    // good one, so status 5 comes from the output.
    void exportIntoWhatIsNotASetupFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        if (NeedsRoot(kind) && !RunningAsRoot())
            QSKIP("not root: cannot make a device node");
        TOddNodes nodes;
        QVERIFY(nodes.isValid());
        const QString path = nodes.make(kind, QStringLiteral("odd.toml"));
        QVERIFY2(!path.isEmpty(), qPrintable(nodes.why));
        const QStringList before = nodes.listing();
        const TRun r = Run({QStringLiteral("export"), kData + QStringLiteral("/shop.kdx"),
                            QStringLiteral("-o"), path});
        QCOMPARE(r.status, 5);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.errLines().front().contains(path) && r.errLines().front().contains(cause),
                 r.err.constData());
        QCOMPARE(nodes.listing(), before);
        QCOMPARE(nodes.arrived(), QByteArray());
    }

    // With several readers every port's file is checked before any port
    // opens: one that is a FIFO or a device is refused, left as it was, and
    // no reader is read (each file is checked again as it is written).
    void severalReadsOneFileIsNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO with a reader") << "fifo";
        QTest::newRow("character device") << "device";
        QTest::newRow("link to a socket") << "link to socket";
    }
    // Two readers, of which only the first has an odd node in the place of its file. The second
    // one's file could be written, yet it must not be read either: the refusal covers the whole
    // run.
    void severalReadsOneFileIsNotAFile()
    {
        QFETCH(QString, kind);
        if (NeedsRoot(kind) && !RunningAsRoot())
            QSKIP("not root: cannot make a device node");
        TSimReader a, b;
        QVERIFY(a.start() && b.start());
        a.setImage(SampleImage());
        b.setImage(SampleImage(1));
        TOddNodes nodes;
        QVERIFY(nodes.isValid());
        // With several ports, kdxctl puts the last part of the port's name into the file name
        // given with -o. For a port /dev/pts/3, shop.KDX becomes shop-3.KDX, and that is the name
        // under which the odd node has to lie for the run to meet it.
        const QString odd = nodes.make(
            kind, QStringLiteral("shop-%1.KDX").arg(QFileInfo(a.portName()).fileName()));
        QVERIFY2(!odd.isEmpty(), qPrintable(nodes.why));
        const QString before = NodeOf(odd);
        const TRun r = Run({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("-o"),
                            nodes.dir.filePath(QStringLiteral("shop.KDX")), QStringLiteral("--port"),
                            a.portName(), QStringLiteral("--port"), b.portName()});
        QCOMPARE(r.status, 5);
        QCOMPARE(r.errLines().size(), 1);
        const QString line = r.errLines().front();
        // The start names the derived path, not the shop.KDX of the command line, so the user can
        // tell which of the files is in the way. The cause after "not a regular file" differs from
        // row to row and is left open.
        QVERIFY2(line.startsWith(QStringLiteral("kdxctl: cannot write ") + odd +
                                 QStringLiteral(": not a regular file")) &&
                     line.endsWith(QStringLiteral("; choose another file")),
                 qPrintable(line));
        QCOMPARE(NodeOf(odd), before);
        QCOMPARE(nodes.arrived(), QByteArray());
        QVERIFY(a.log().isEmpty());
        QVERIFY(b.log().isEmpty());
        // The second reader's file must not be made either, not even empty by the check.
        QVERIFY(!QFileInfo::exists(nodes.dir.filePath(
            QStringLiteral("shop-%1.KDX").arg(QFileInfo(b.portName()).fileName()))));
    }

    // A link to a regular file replaces that file and stays a link, as a
    // link to a file not made yet makes it; a regular file keeps its mode.
    void writeFollowsALinkToARegularFile_data()
    {
        QTest::addColumn<bool>("ctl");
        QTest::newRow("writer") << false;
        QTest::newRow("kdxctl read -o") << true;
    }
    // Both links go through the same steps, once by calling the writer and once through kdxctl.
    // The links are compared as nodes and their targets by content.
    void writeFollowsALinkToARegularFile()
    {
        QFETCH(bool, ctl);
        TOddNodes nodes;
        QVERIFY(nodes.isValid());
        const QString link = nodes.make(QStringLiteral("link to file"), QStringLiteral("a.KDX"));
        QVERIFY(!link.isEmpty());
        const QString target = nodes.dir.filePath(QStringLiteral("target-a.KDX"));
        // Mode 0640, chosen apart from what a new file usually gets: with the common umask of 022
        // that is 0644. A writer that puts a new file in place without carrying the mode over is
        // thus found out below.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup));
        // The link's text is relative, so it counts from the folder of the link and not from the
        // working directory. The file has to appear as made-later.KDX beside the link.
        const QString dangling = nodes.dir.filePath(QStringLiteral("b.KDX"));
        QVERIFY(QFile::link(QStringLiteral("made-later.KDX"), dangling));
        const QString linkBefore = NodeOf(link);
        QVERIFY(linkBefore.startsWith(QStringLiteral("link ")));
        TSimReader sim;
        QVERIFY(sim.start());
        sim.setImage(SampleImage());
        for (const QString &path : {link, dangling}) {
            if (ctl) {
                const TRun r = Run({QStringLiteral("read"), QStringLiteral("-q"),
                                    QStringLiteral("-o"), path, QStringLiteral("--port"),
                                    sim.portName()});
                QCOMPARE(r.status, 0);
                QVERIFY(r.err.isEmpty());
            } else {
                // A default-made TFileResult stands for success, with no message and no cause.
                QCOMPARE(WriteSetupFile(path, SampleImage()), TFileResult{});
            }
        }
        // Renaming a finished file onto the link's own name would have turned the link into a
        // regular file; this shows that the link was followed first.
        QCOMPARE(NodeOf(link), linkBefore);
        QCOMPARE(ReadRaw(target), SetupText(SampleImage()));
        struct stat st {
        };
        QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
        // The mask drops the file type bits from st_mode and keeps the permissions with the set-id
        // and sticky bits.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QVERIFY(NodeOf(dangling).startsWith(QStringLiteral("link ")));
        QCOMPARE(ReadRaw(nodes.dir.filePath(QStringLiteral("made-later.KDX"))),
                 SetupText(SampleImage()));
        QCOMPARE(nodes.listing().size(), 4); // two links, two files: nothing left over
    }

    // "-" with -o means standard output. The run is made in an empty folder of its own, so a file
    // that was really named "-" would be found there at the end.
    void dashIsStandardOutput()
    {
        TSimReader sim;
        QVERIFY(sim.start());
        sim.setImage(SampleImage());
        QTemporaryDir work;
        const TRun r = Run({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("-o"),
                            QStringLiteral("-"), QStringLiteral("--port"), sim.portName()},
                           {}, work.path());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, SetupText(SampleImage()));
        QVERIFY(r.err.isEmpty());
        QVERIFY(QDir(work.path()).isEmpty());
    }

    // Standard output that takes nothing: the run is a file error, said on
    // standard error, though the reader was read (or written) in full.
    void standardOutputThatFails_data()
    {
        // `where` is the kind of broken output, `command` the command with an optional " --json",
        // and `says` the part of the message that tells the cause. The loop gives six commands in
        // three places, 18 rows, and the four after it cover runs that use no reader.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("says");
        for (const char *command :
             {"read", "write", "show", "read --json", "write --json", "show --json"}) {
            QTest::addRow("/dev/full, %s", command) << "full" << command << "No space left";
            QTest::addRow("closed, %s", command) << "closed" << command << "standard output is closed";
            QTest::addRow("full disk, %s", command) << "disk" << command << "No space left";
        }
        QTest::newRow("/dev/full, ports --json") << "full" << "ports" << "No space left";
        QTest::newRow("/dev/full, --help") << "full" << "help" << "No space left";
        QTest::newRow("/dev/full, a usage error --json") << "full" << "frob --json" << "No space left";
        QTest::newRow("closed, a usage error --json") << "closed" << "frob --json"
                                                      << "standard output is closed";
    }
    // Builds the command line from the row, breaks standard output in one of three ways and
    // expects the same end for all: status 5 and the cause on standard error. For read and write
    // the log then shows that the transfer itself was complete.
    void standardOutputThatFails()
    {
        QFETCH(QString, where);
        QFETCH(QString, command);
        QFETCH(QString, says);
        // "read --json": the command, and --json at the end.
        const bool json = command.endsWith(QLatin1String(" --json"));
        // Cuts at the first blank: "read --json" becomes "read", with `json` already set from the
        // full text. The comparisons below therefore need only the bare command.
        command = command.section(QLatin1Char(' '), 0, 0);
        TSimReader sim;
        QVERIFY(sim.start());
        sim.setImage(SampleImage());
        const QString shop = kData + QStringLiteral("/shop.kdx");
        QStringList args{command};
        if (command == QLatin1String("write") || command == QLatin1String("show"))
            args << shop;
        if (command == QLatin1String("read") || command == QLatin1String("write"))
            args << QStringLiteral("-q") << QStringLiteral("--port") << sim.portName();
        // An empty folder in the place of the device folder, so the result of ports does not hang
        // on what is plugged into the machine.
        QTemporaryDir dev;
        if (command == QLatin1String("ports"))
            args << QStringLiteral("--json") << QStringLiteral("--dev-dir") << dev.path();
        // Replaces the list instead of adding to it, as "help" is only the row's word for the
        // option. "frob" matches none of these cases and goes to kdxctl as it is, to cause the
        // usage error.
        if (command == QLatin1String("help"))
            args = QStringList{QStringLiteral("--help")};
        if (json)
            args << QStringLiteral("--json");

        TChild child;
        // Declared before `mount` so that it is destroyed after it: a folder cannot be removed
        // while a file system is mounted on it.
        QTemporaryDir dir;
        std::unique_ptr<TScratchMount> mount;
        QString outFile;
        if (where == QLatin1String("full")) {
            // /dev/full can be opened like any file, but each write to it fails with ENOSPC. The
            // error can thus come only from checking the writes, not from the open.
            child.process.setStandardOutputFile(QStringLiteral("/dev/full"));
        } else if (where == QLatin1String("closed")) {
            // Once descriptor 1 is free, the next file the program opens may get that number, as
            // the system hands out the lowest one. If that were the port, text meant for standard
            // output would go to the reader, which is why the log is compared exactly below.
            child.modify = [] { ::close(1); };
        } else {
            if (!RunningAsRoot())
                QSKIP("not root: cannot mount a small tmpfs to fill up");
            const QString folder = dir.filePath(QStringLiteral("disk"));
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("disk")));
            mount = std::make_unique<TScratchMount>(folder, "size=64k");
            if (!mount->mounted)
                QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: %1").arg(mount->why)));
            outFile = folder + QStringLiteral("/till.KDX");
            // The file is made while there is still room, so that opening it succeeds and the lack
            // of space is met when kdxctl writes.
            QVERIFY(WriteRaw(outFile, QByteArray()));
            FillUp(folder);
            child.process.setStandardOutputFile(outFile);
        }
        child.start(args);
        QVERIFY(child.process.waitForStarted(10000));
        const TRun r = child.finish();
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, 5);
        QVERIFY2(r.err.contains("cannot write the output") && r.err.contains(says.toUtf8()),
                 r.err.constData());
        // The whole read took place before the output failed.
        if (command == QLatin1String("read"))
            QCOMPARE(sim.log(), Reads());
        if (command == QLatin1String("write")) {
            // The reader was written and read back in full, and nothing
            // meant for standard output reached its line.
            const TConfigImage image = [&] {
                TConfigImage i{};
                (void)ReadSetupFile(shop, i);
                return i;
            }();
            QCOMPARE(sim.log(), QStringList{QString()} + Writes(image) +
                                    QStringList{QStringLiteral("8400")} + Reads());
        }
        // Only set for the small file system. Less than a whole setup in the file confirms that
        // the disk was really too full for it.
        if (!outFile.isEmpty())
            QVERIFY(ReadRaw(outFile).size() < SetupText(SampleImage()).size());
        // Standard error took what was said there: the usage error, if any,
        // and that the output is lost.
        QCOMPARE(r.errLines().size(), command == QLatin1String("frob") ? 2 : 1);
    }

    // Standard output with room for only part of what --json prints: the
    // run is a file error, and the part that got out claims no status (nor
    // any other end of the run).
    void cutOffJsonClaimsNoStatus()
    {
        if (!RunningAsRoot())
            QSKIP("not root: cannot mount a small tmpfs to fill up");
        ctlutil::Sims sims;
        // The output has to be clearly longer than the 4096 bytes that will fit, or nothing would
        // be cut off; hence four readers and not one.
        QVERIFY(sims.start(4)); // about 8 KiB of JSON
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("disk")));
        TScratchMount mount(folder, "size=64k");
        if (!mount.mounted)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: %1").arg(mount.why)));
        const QString outFile = folder + QStringLiteral("/out.json");
        // Made before the disk is filled, for the same reason as in the test above: the open has
        // to succeed.
        QVERIFY(WriteRaw(outFile, QByteArray()));
        FillUp(folder);
        // One page free again: room for the first 4096 bytes.
        {
            QFile filler(folder + QStringLiteral("/filler"));
            // FillUp() left its data in this file. Cutting 4096 bytes off its end gives one page
            // back to the file system, which the JSON then uses up.
            QVERIFY(filler.resize(filler.size() - 4096));
        }
        // Kept for the second run below, which has to be the same command for the two outputs to
        // be comparable.
        const QStringList args = QStringList{QStringLiteral("read"), QStringLiteral("--json")} +
                                 sims.portArgs();
        TChild child;
        child.process.setStandardOutputFile(outFile);
        child.start(args);
        QVERIFY(child.process.waitForStarted(10000));
        const TRun r = child.finish();
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, 5);
        QVERIFY2(r.err.contains("cannot write the output: No space left on device"),
                 r.err.constData());
        const QByteArray part = ReadRaw(outFile);
        // Part of it got out (so the test is what it says), not all of it.
        QVERIFY2(part.size() >= 4096, qPrintable(QString::number(part.size())));
        // A part that parsed as a whole document could be taken for the full answer.
        QVERIFY(QJsonDocument::fromJson(part).isNull());
        QVERIFY2(!part.contains("exit_status"), part.constData());
        // What did get out is the beginning of the object, not some later piece of it.
        QVERIFY(part.startsWith("{\n    \"command\": \"read\",\n"));
        // The failure of the output stopped none of the reads. This has to be checked before the
        // second run, which adds to the logs.
        for (size_t i = 0; i < 4; ++i)
            QCOMPARE(sims[i].log(), Reads());

        // The whole of it, where there is room, is the object of the schema.
        const TRun whole = Ctl(args);
        QCOMPARE(whole.status, 0);
        QVERIFY(whole.out.size() > part.size());
        // The cut-off part is a true prefix of the full output. This holds only as long as kdxctl
        // prints the same bytes for the same readers, so a time or a duration in the object would
        // break it.
        QVERIFY(whole.out.startsWith(part));
    }

    // Standard error that fails while --json prints its object: the object
    // says the file error the run ends with, and why.
    void standardErrorThatFailsIsInTheJson_data()
    {
        // `error` is compared whole. A usage error comes first and the lost standard error is
        // joined to it: "unknown command 'frob'; see kdxctl --help; besides, standard error is
        // closed". Without a usage error, the text is the failure with "; its messages are lost"
        // after it.
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("usage");
        QTest::addColumn<QString>("error");
        const QString full = QStringLiteral("cannot write to standard error: No space left on device");
        const QString closed = QStringLiteral("standard error is closed");
        const QString frob = QStringLiteral("unknown command 'frob'; see kdxctl --help; besides, ");
        QTest::newRow("/dev/full, read") << "full" << false << full + "; its messages are lost";
        QTest::newRow("closed, read") << "closed" << false << closed + "; its messages are lost";
        QTest::newRow("/dev/full, a usage error") << "full" << true << frob + full;
        QTest::newRow("closed, a usage error") << "closed" << true << frob + closed;
    }
    // Standard output stays in order here, so the object can still tell of the failure that
    // standard error can no longer show. The exit status and the one in the object have to agree
    // on 5.
    void standardErrorThatFailsIsInTheJson()
    {
        QFETCH(QString, where);
        QFETCH(bool, usage);
        QFETCH(QString, error);
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        // A second path to the same port. It makes kdxctl say something on standard error in a run
        // that would otherwise be silent, as a stream that is never written to cannot fail.
        const QString link = dir.filePath(QStringLiteral("till"));
        QVERIFY(QFile::link(sim.portName(), link));
        // One device under two names: a line on standard error says so.
        const QStringList args =
            usage ? QStringList{QStringLiteral("frob"), QStringLiteral("--json")}
                  : QStringList{QStringLiteral("read"), QStringLiteral("--json"),
                                QStringLiteral("--port"), sim.portName(), QStringLiteral("--port"),
                                link};
        TChild child;
        if (where == QLatin1String("full"))
            child.process.setStandardErrorFile(QStringLiteral("/dev/full"));
        else
            child.modify = [] { ::close(2); };
        child.start(args);
        QVERIFY(child.process.waitForStarted(10000));
        const TRun r = child.finish();
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, 5);
        // Checks the object in general against the arguments and the status. File and line are
        // passed along so that a failure points here and not into the helper.
        CheckJsonRun(args, r.out, r.status, __FILE__, __LINE__);
        const QJsonObject doc = r.json();
        QCOMPARE(doc.value(QStringLiteral("exit_status")).toInt(), 5);
        QCOMPARE(doc.value(QStringLiteral("error")).toString(), error);
        if (!usage) {
            // One set of reads, although two ports were named: the device was recognised under
            // both names and is read and listed once.
            QCOMPARE(sim.log(), Reads());
            QCOMPARE(doc.value(QStringLiteral("ports")).toArray().size(), 1);
        }
    }

    // A closed standard output that nothing is written to is no failure.
    void closedStandardOutputUnusedIsFine()
    {
        TSimReader sim;
        QVERIFY(sim.start());
        sim.setImage(SampleImage());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("till.KDX"));
        const TRun r = Run({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("-o"),
                            file, QStringLiteral("--port"), sim.portName()},
                           [] { ::close(1); });
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.isEmpty());
        QCOMPARE(ReadRaw(file), SetupText(SampleImage()));
    }

    // write and apply take only a whole setup: a cut-off file never reaches
    // a reader. verify and show still read it leniently.
    void cutOffSetupFilesAreNotWritten_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("text");
        // How many values the message has to count before the file ends, out of the 80 of a whole
        // setup.
        QTest::addColumn<int>("values");
        // Text of 79 values, one short of a setup, with a line end after every eighth: nine full
        // lines and seven values on a last line without an end. `ten` is a single line of ten
        // values.
        QByteArray seventyNine, ten;
        for (int i = 0; i < 79; ++i)
            seventyNine += ' ' + QByteArray::number(i % 200) + (i % 8 == 7 ? "\r\n" : "");
        for (int i = 0; i < 10; ++i)
            ten += ' ' + QByteArray::number(i);
        for (const char *command : {"write", "apply"}) {
            QTest::addRow("%s, empty", command) << command << QByteArray() << 0;
            QTest::addRow("%s, blanks only", command) << command << QByteArray(" \r\n\r\n") << 0;
            QTest::addRow("%s, 79 values", command) << command << seventyNine << 79;
            // 89 values stand in this file, more than enough, but the end mark 0x1a comes after
            // the tenth. What follows the mark must not be counted, so the message has to say 10.
            QTest::addRow("%s, end mark after 10", command)
                << command << ten + "\x1a" + seventyNine << 10;
        }
    }
    // The reader starts with an image that is not all zeros, so a write that filled up the missing
    // values would show in image() as well as in the log.
    void cutOffSetupFilesAreNotWritten()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, text);
        QFETCH(int, values);
        TSimReader sim;
        QVERIFY(sim.start());
        sim.setImage(SampleImage());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("cut.KDX"));
        QVERIFY(WriteRaw(file, text));
        const TRun r = Run({command, file, QStringLiteral("--port"), sim.portName()});
        QCOMPARE(r.status, 5);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.errLines().front().contains(file) &&
                     r.errLines().front().contains(
                         QStringLiteral("holds %1 of the 80 values").arg(values)),
                 r.err.constData());
        // Refused before anything was sent, and so not after the values that were there had been
        // written.
        QCOMPARE(sim.log(), QStringList());
        QCOMPARE(sim.image(), SampleImage());

        // Read leniently elsewhere: missing values are zeros.
        const TRun verify = Run({QStringLiteral("verify"), QStringLiteral("-q"), file,
                                 QStringLiteral("--port"), sim.portName()});
        // Status 1 and not 5: the file was accepted and compared, and the reader holds something
        // else.
        QCOMPARE(verify.status, 1);
        QCOMPARE(Run({QStringLiteral("show"), file}).status, 0);
    }

    // The same for a setup on standard input.
    void cutOffStandardInputIsNotWritten()
    {
        TSimReader sim;
        QVERIFY(sim.start());
        sim.setImage(SampleImage());
        // Both commands run against the same reader. Its log and image are checked once, after the
        // loop, and have to be untouched by either.
        for (const QString &command : {QStringLiteral("write"), QStringLiteral("apply")}) {
            TChild child;
            child.start({command, QStringLiteral("-"), QStringLiteral("--port"), sim.portName()});
            QVERIFY(child.process.waitForStarted());
            // Three values and a line end, sent before finish() closes the channel. The message
            // has to name standard input, there being no path to show.
            child.process.write(" 1 2 3\r\n");
            const TRun r = child.finish();
            QCOMPARE(r.status, 5);
            QCOMPARE(r.errLines().size(), 1);
            QVERIFY2(r.errLines().front().startsWith(QStringLiteral("kdxctl: standard input: holds 3 of the 80 values")),
                     r.err.constData());
        }
        QCOMPARE(sim.log(), QStringList());
        QCOMPARE(sim.image(), SampleImage());
    }

    // The counterpart to the cut-off files: the final line end is taken away, and the setup still
    // counts as whole because all 80 values are there. Requiring the line end would refuse files
    // that merely lost it in an editor.
    void wholeSetupFileIsWritten()
    {
        TSimReader sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("whole.KDX"));
        // 80 values, the last one on a line without an end.
        QVERIFY(WriteRaw(file, SetupText(SampleImage(2)).chopped(2)));
        QCOMPARE(Run({QStringLiteral("write"), QStringLiteral("-q"), file, QStringLiteral("--port"),
                      sim.portName()})
                     .status,
                 0);
        // The reader was given no image of its own, so this one can only have come from the file.
        QCOMPARE(sim.image(), SampleImage(2));
    }

    // What is wrong with a setup file, in kdxctl's words.
    void setupFileMessagesSayTheCause_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("folder") << "folder" << "not a regular file (a folder)";
        QTest::newRow("FIFO") << "lonely fifo" << "not a regular file (a FIFO)";
        QTest::newRow("link to a FIFO") << "link to fifo" << "not a regular file (a FIFO)";
        QTest::newRow("socket") << "socket" << "not a regular file (a socket)";
        QTest::newRow("character device") << "device" << "not a regular file (a character device)";
        QTest::newRow("missing") << "missing" << "File not found";
        QTest::newRow("name not UTF-8") << "not utf-8" << "not valid UTF-8";
        QTest::newRow("folder that may not be searched")
            << "unsearchable" << "a folder on the way may not be searched";
    }
    // Makes a setup path that cannot be read for the reason in the row, then runs show and apply
    // on it. Most rows differ only in the node; the name that is not UTF-8 and the locked folder
    // also change which program is started and how the arguments are passed.
    void setupFileMessagesSayTheCause()
    {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        if (NeedsRoot(kind) && !RunningAsRoot())
            QSKIP("not root: cannot make a device node");
        TOddNodes nodes;
        QVERIFY(nodes.isValid());
        QString path = nodes.dir.filePath(QStringLiteral("setup.KDX"));
        // Compared as the start of the line, right after "kdxctl: ".
        QString shown = path; // how the message begins
        // The program to start. For two of the rows it is a helper, /bin/sh or setpriv, that in
        // turn runs kdxctl.
        QString program = QStringLiteral(KDX_CTL);
        QStringList before; // arguments before kdxctl's own
        QByteArray rawName;   // a name Qt cannot spell, removed at the end
        if (kind == QLatin1String("not utf-8")) {
            // A name whose bytes are not UTF-8 (Latin-1 "é"); the file is
            // there, and a shell passes the bytes as they are.
            const QByteArray raw = QFile::encodeName(nodes.dir.path()) + "/caf\xe9.KDX";
            const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
            rawName = raw;
            program = QStringLiteral("/bin/sh");
            // Only the part of the name before the odd byte is compared, so the test does not
            // settle how that byte is shown.
            shown = nodes.dir.filePath(QStringLiteral("caf"));
        } else if (kind == QLatin1String("unsearchable")) {
            // The file is written first and the folder locked after it. Without the execute bit, a
            // folder can be listed but nothing in it can be reached, so the file is there and yet
            // cannot be opened.
            QVERIFY(QDir(nodes.dir.path()).mkdir(QStringLiteral("locked")));
            path = nodes.dir.filePath(QStringLiteral("locked/setup.KDX"));
            shown = path;
            QVERIFY(WriteRaw(path, SetupText(SampleImage())));
            QVERIFY(QFile::setPermissions(nodes.dir.filePath(QStringLiteral("locked")),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            if (RunningAsRoot()) {
                // Root searches every folder: the run is made as nobody.
                QVERIFY(QFile::setPermissions(nodes.dir.path(),
                                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ExeOther));
                // The temporary folder was opened to others above, as it is made for its owner
                // alone and nobody would otherwise be stopped there and not at "locked". The
                // groups are cleared too, since setpriv would keep root's supplementary ones.
                // kdxctl's own path goes last, as the command setpriv is to run.
                program = QStringLiteral("setpriv");
                before = QStringList{QStringLiteral("--reuid=nobody"),
                                     QStringLiteral("--regid=nogroup"),
                                     QStringLiteral("--clear-groups"), QStringLiteral(KDX_CTL)};
            }
        } else if (kind != QLatin1String("missing")) {
            QVERIFY2(!nodes.make(kind, QStringLiteral("setup.KDX")).isEmpty(),
                     qPrintable(nodes.why));
        }
        // Runs before `nodes` is destroyed, being declared after it, and also when a check fails.
        // The raw name is unlinked by its bytes because Qt cannot spell it, and the folder gets
        // its execute bit back; either could otherwise keep the temporary folder from being
        // removed. For the other rows there is no "locked" folder and the call simply fails.
        auto restore = qScopeGuard([&] {
            if (!rawName.isEmpty())
                ::unlink(rawName.constData());
            QFile::setPermissions(nodes.dir.filePath(QStringLiteral("locked")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner);
        });
        const QString node = NodeOf(path);
        for (const QString &command : {QStringLiteral("show"), QStringLiteral("apply")}) {
            TSimReader sim;
            QVERIFY(sim.start());
            // show takes no port. The empty string is passed on to the shell as well, which leaves
            // the option out for it.
            const QString port = command == QLatin1String("apply") ? sim.portName() : QString();
            QStringList args;
            // Inside the script, $0 is kdxctl, $1 the command, $2 the folder and $3 the port.
            // printf '\351' gives the byte 0xE9 in octal, so no QString has to carry it. ${3:+...}
            // yields nothing for an empty port. Thanks to exec the shell is replaced, and the
            // status is that of kdxctl.
            if (program == QLatin1String("/bin/sh"))
                args = {QStringLiteral("-c"),
                        QStringLiteral("exec \"$0\" \"$1\" \"$2/caf$(printf '\\351').KDX\" "
                                       "${3:+--port \"$3\"}"),
                        QStringLiteral(KDX_CTL), command, nodes.dir.path(), port};
            else
                args = before + QStringList{command, path};
            // The script adds the port by itself; for the direct run and for setpriv it is added
            // here.
            if (program != QLatin1String("/bin/sh") && !port.isEmpty())
                args << QStringLiteral("--port") << port;
            const TRun r = Ctl(args, QString(), program);
            QCOMPARE(r.status, 5);
            QCOMPARE(r.errLines().size(), 1);
            const QString line = r.errLines().front();
            QVERIFY2(line.startsWith(QStringLiteral("kdxctl: ") + shown) && line.contains(says),
                     qPrintable(line));
            // The file is there in these rows, and calling it missing would send the user looking
            // in the wrong place.
            if (kind != QLatin1String("missing"))
                QVERIFY2(!line.contains(QStringLiteral("File not found")), qPrintable(line));
            QCOMPARE(sim.log(), QStringList());
            QCOMPARE(NodeOf(path), node);
        }
    }

    // SIGHUP stops every transfer as SIGTERM does, with each port's report.
    void hangUpStopsTheTransfers()
    {
        Sims sims;
        QVERIFY(sims.start(2));
        // Slows the readers down, so that the signal arrives well within the writes and not after
        // them.
        sims.pace();
        TSimReader &a = sims[0], &b = sims[1];
        TChild child;
        child.start(QStringList{QStringLiteral("write"), kData + QStringLiteral("/shop.kdx"),
                                QStringLiteral("-q")} + sims.portArgs());
        QVERIFY(child.process.waitForStarted());
        // Both ports have to be in the middle of their writes before the signal is sent, or one of
        // them could report something else.
        QVERIFY(a.waitForCommands(20, 20000));
        QVERIFY(b.waitForCommands(20, 20000));
        ::kill(pid_t(child.process.processId()), SIGHUP);
        const TRun r = child.finish(20000);
        QVERIFY(!r.crashed);
        // 128 plus the number of the signal, 1 for SIGHUP, as a shell would show it. With
        // `crashed` false it is a real exit code, so kdxctl caught the signal and was not killed
        // by it.
        QCOMPARE(r.status, 129);
        const QStringList lines = r.errLines();
        QCOMPARE(lines.size(), 2);
        for (TSimReader *sim : {&a, &b}) {
            // "/dev/pts/1:" is not found in a line of "/dev/pts/10".
            const QString mark = sim->portName() + QLatin1Char(':');
            QCOMPARE(lines.filter(mark).size(), 1);
            QVERIFY2(lines.filter(mark)
                         .front()
                         .contains(QStringLiteral("interrupted during the write at address")),
                     qPrintable(lines.join('\n')));
            // No command may come in after the program has ended; the wait gives one still on its
            // way the time to show up. In a complete write the log has "8400" between the writes
            // and the reads, so its absence shows that the run did not get that far.
            const int seen = int(sim->log().size());
            QTest::qWait(100);
            QCOMPARE(int(sim->log().size()), seen);
            QVERIFY(!sim->log().contains(QStringLiteral("8400")));
        }
    }

    // A pipe whose reader has gone, during a transfer: the transfer goes on
    // to its end (no reader is left half-written) and the run is a file
    // error.
    void closedPipeDuringATransfer_data()
    {
        QTest::addColumn<bool>("stdoutToo");
        QTest::addColumn<bool>("json");
        QTest::newRow("standard error") << false << false;
        QTest::newRow("standard output and standard error") << true << false;
        // Nothing is written until the object, which then meets the closed pipe.
        QTest::newRow("standard output and standard error, --json") << true << true;
    }
    // kdxctl writes into a pipe that the test holds and closes in mid-transfer. The log then has
    // to be that of an undisturbed write, read back at the end.
    void closedPipeDuringATransfer()
    {
        QFETCH(bool, stdoutToo);
        QFETCH(bool, json);
        TSimReader sim;
        QVERIFY(sim.start());
        TSimFaults paced;
        paced.paced = true;
        sim.setFaults(paced);
        // The read end is 0 and the write end 1. -1 marks an end as closed, so that the guard does
        // not close a number that may belong to another file by then.
        int ends[2] = {-1, -1};
        // O_CLOEXEC makes the child's inherited copies close at exec, while the copies made by
        // dup2() stay open. Without it, kdxctl would hold the read end itself, and the pipe would
        // never count as closed.
        QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
        auto closeEnds = qScopeGuard([&] {
            for (int fd : ends)
                if (fd >= 0)
                    ::close(fd);
        });
        // Taken by value, so that the lambda does not depend on the array, which is changed and
        // goes out of scope here.
        const int writeEnd = ends[1];
        TChild child;
        child.modify = [writeEnd, stdoutToo] {
            ::dup2(writeEnd, 2);
            if (stdoutToo)
                ::dup2(writeEnd, 1);
        };
        const QString shop = kData + QStringLiteral("/shop.kdx");
        QStringList args{QStringLiteral("write"), shop, QStringLiteral("--port"), sim.portName()};
        if (json)
            args << QStringLiteral("--json");
        child.start(args);
        QVERIFY(child.process.waitForStarted());
        ::close(ends[1]);
        ends[1] = -1;
        // Into the writes, then the pipe's reader goes away: the next
        // progress line meets a closed pipe.
        QVERIFY(sim.waitForCommands(20, 20000));
        ::close(ends[0]);
        // This was the last read end, so from now on a write to the pipe raises SIGPIPE, or fails
        // with EPIPE if the signal is ignored.
        ends[0] = -1;
        const TRun r = child.finish(30000);
        // TChild::start() put SIGPIPE back to its default, which kills. Ending normally therefore
        // means that kdxctl deals with the signal itself.
        QVERIFY2(!r.crashed, "killed by a signal");
        QCOMPARE(r.status, 5);
        TConfigImage image{};
        QVERIFY(ReadSetupFile(shop, image).ok);
        // All writes and the complete reading back, in this order, although the pipe broke after
        // some 20 commands.
        QCOMPARE(sim.log(),
                 QStringList{QString()} + Writes(image) + QStringList{QStringLiteral("8400")} + Reads());
        QCOMPARE(sim.image(), image);
        // With only standard error broken, the result still has to arrive on standard output. In
        // the other rows that went into the pipe too, so there is nothing to look at.
        if (!stdoutToo)
            QVERIFY2(r.out.contains("written and verified"), r.out.constData());
    }
};

// A main() with a QCoreApplication and no window system, so the test also runs on a machine
// without a display. The include after it is needed because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestCtlSafety)
#include "tst_ctlsafety.moc"
