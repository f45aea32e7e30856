// What kdxctl prints, for scripts and for a person: one JSON object for every
// run (usage, file and port errors included), options refused by the commands
// that do not take them, compacted short options as the parser reads them,
// the summary line at the end of a transfer, and the exit statuses as the
// README's table gives them. Every port is a pseudo-terminal of the test's own.

#include "core/link.h"
#include "ctlutil.h"
#include "simreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace ctlutil;

namespace {

// Whether process `pid` catches `signal` (its handler is set).
bool Catches(pid_t pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

const QString kData = QStringLiteral(KDX_TEST_DATA);
const QString kShop = kData + QStringLiteral("/shop.kdx");

// One line of a trace: "   12.345 DEVICE > TEXT".
struct TraceLine {
    double ms = -1;
    QString device;
    QChar mark;
    QString text;
};

QList<TraceLine> ParseTrace(const QByteArray &bytes)
{
    static const QRegularExpression form(QStringLiteral("^ *(\\d+\\.\\d{3}) (\\S+) ([<>-]) (.*)$"));
    QList<TraceLine> lines;
    for (const QString &l : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (l.startsWith(QLatin1Char('#')) || l.startsWith(QStringLiteral("kdxctl: ")) ||
            QRegularExpression(QStringLiteral("^\\d+ readers?: ")).match(l).hasMatch())
            continue;
        const QRegularExpressionMatch m = form.match(l);
        if (!m.hasMatch()) {
            lines << TraceLine{-1, QString(), QChar(), l}; // a line of no form fails the test
            continue;
        }
        lines << TraceLine{m.captured(1).toDouble(), m.captured(2), m.captured(3).at(0),
                           m.captured(4)};
    }
    return lines;
}

// What a trace shows of one device: "> TEXT", "< TEXT", "- TEXT" in order.
QStringList TraceOf(const QList<TraceLine> &lines, const QString &device)
{
    QStringList out;
    for (const TraceLine &l : lines)
        if (l.device == device)
            out << QString(l.mark) + QLatin1Char(' ') + l.text;
    return out;
}

// An Upload of `image` as the trace shows it.
QStringList UploadTrace(const TConfigImage &image)
{
    QStringList l;
    for (int a = 0; a < kImageSize; ++a)
        l << QString::asprintf("> 8000%02X<CR>", a) << QString::asprintf("< %02X<CR>", image[a]);
    return l;
}

// kdxctl with its standard error on a terminal of `rows` by `columns` (a
// pseudo-terminal of the test's own): all that it wrote there, and its status.
struct TerminalRun {
    int status = -1;
    QByteArray screen; // the bytes as the terminal got them
};

TerminalRun RunOnTerminal(const QStringList &args, int rows, int columns)
{
    TerminalRun r;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return r;
    winsize size{};
    size.ws_row = ushort(rows);
    size.ws_col = ushort(columns);
    ::ioctl(master, TIOCSWINSZ, &size);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    QProcess p;
    p.setStandardErrorFile(slave);
    p.start(QStringLiteral(KDX_CTL), args);
    if (!p.waitForStarted(10000)) {
        ::close(master);
        return r;
    }
    // Read as it comes: a terminal nobody reads would stop the program.
    auto drain = [&](int waitMs) {
        pollfd fd{master, POLLIN, 0};
        while (::poll(&fd, 1, waitMs) > 0 && (fd.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            r.screen.append(buf, int(n));
            waitMs = 0;
        }
    };
    QElapsedTimer clock;
    clock.start();
    while (!p.waitForFinished(0) && clock.elapsed() < 60000)
        drain(20);
    drain(100);
    ::close(master);
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    return r;
}

// A terminal as the person sees it: what kdxctl wrote, played on a screen
// of `rows` by `columns` that scrolls at the bottom; the lines that scrolled
// away are the scroll-back. Knows the cursor movements a progress display
// needs (CR, LF, ESC[nA, ESC[2K, ESC[J); any other escape is kept in `unknown`.
struct Screen {
    QStringList scrollback, rows;
    int row = 0, column = 0, width = 80, redraws = 0;
    QByteArrayList unknown;
    Screen(int height, int columns) : rows(height), width(columns) {}
    void put(const QByteArray &bytes)
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                newline();
            } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                qsizetype j = i + 2;
                while (j < bytes.size() && (std::isdigit(uchar(bytes[j])) || bytes[j] == ';'))
                    ++j;
                if (j >= bytes.size())
                    break;
                const QByteArray number = bytes.mid(i + 2, j - i - 2);
                const char what = bytes[j];
                if (what == 'A') {
                    row = qMax(0, row - (number.isEmpty() ? 1 : number.toInt()));
                    ++redraws;
                } else if (what == 'K' && number == "2") {
                    rows[row].clear();
                } else if (what == 'J' && number.isEmpty()) {
                    rows[row] = rows[row].left(column);
                    for (int k = row + 1; k < rows.size(); ++k)
                        rows[k].clear();
                } else {
                    unknown << bytes.mid(i, j - i + 1);
                }
                i = j;
            } else {
                if (column >= width) {
                    column = 0;
                    newline();
                }
                QString &line = rows[row];
                if (line.size() < column)
                    line += QString(column - line.size(), QLatin1Char(' '));
                line = line.left(column) + QLatin1Char(c) + line.mid(column + 1);
                ++column;
            }
        }
    }
    void newline()
    {
        if (row + 1 < rows.size()) {
            ++row;
            return;
        }
        scrollback << rows.takeFirst();
        rows << QString();
    }
    // Everything there is to see, scroll-back and screen, without the empty
    // rows below the last line written.
    QStringList all() const
    {
        QStringList l = scrollback + rows;
        while (!l.isEmpty() && l.constLast().isEmpty())
            l.removeLast();
        return l;
    }
};

QString Built(const QString &program)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../") +
                           program);
}

} // namespace

class TestCtlOutput : public QObject
{
    Q_OBJECT

private slots:
    // Whatever goes wrong, --json prints one object (checked against the
    // schema by Ctl) with the exit status and an error line.
    void jsonForEveryRun_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("command"); // empty: null
        QTest::addColumn<QString>("says");
        const QString missing = QStringLiteral("/nonexistent/x.kdx");
        const QString noDevice = QStringLiteral("/nonexistent/ttyUSB9");
        QTest::newRow("no command") << QStringList{} << 2 << "" << "no command";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "" << "frobnicate";
        QTest::newRow("unknown option") << QStringList{"read", "--frob"} << 2 << "read" << "frob";
        QTest::newRow("missing value") << QStringList{"read", "-o"} << 2 << "read" << "Missing value";
        QTest::newRow("option of another command")
            << QStringList{"ports", "-p", "X"} << 2 << "ports" << "-p";
        QTest::newRow("port without --reader")
            << QStringList{"show", kShop, "--port", "X"} << 2 << "show" << "--port";
        QTest::newRow("write without file") << QStringList{"write"} << 2 << "write" << "FILE";
        QTest::newRow("apply with two files")
            << QStringList{"apply", kShop, kShop} << 2 << "apply" << "FILE";
        QTest::newRow("show two") << QStringList{"show", kShop, kShop} << 2 << "show" << "one of";
        QTest::newRow("diff one") << QStringList{"diff", kShop} << 2 << "diff" << "two";
        QTest::newRow("write, file missing")
            << QStringList{"write", missing, "--port", noDevice} << 5 << "write" << "File not found";
        QTest::newRow("verify, bad file")
            << QStringList{"verify", kData + "/bad-token.kdx", "--port", noDevice} << 5 << "verify"
            << "Invalid numeric input";
        QTest::newRow("show, file missing") << QStringList{"show", missing} << 5 << "show"
                                            << "File not found";
        QTest::newRow("diff, file missing")
            << QStringList{"diff", kShop, missing} << 5 << "diff" << "File not found";
        QTest::newRow("read, no device")
            << QStringList{"read", "--port", noDevice} << 3 << "read" << "cannot open";
        QTest::newRow("apply, no device")
            << QStringList{"apply", kShop, "--port", noDevice} << 3 << "apply" << "cannot open";
        QTest::newRow("show, reader without device")
            << QStringList{"show", "--reader", "--port", noDevice} << 3 << "show" << "cannot open";
        QTest::newRow("diff, reader without device")
            << QStringList{"diff", "--reader", kShop, "--port", noDevice} << 3 << "diff"
            << "cannot open";
    }
    void jsonForEveryRun()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, command);
        QFETCH(QString, says);
        // First, so that no option left waiting for its value takes it.
        const TRun r = Ctl(QStringList{QStringLiteral("--json")} + args);
        QCOMPARE(r.status, status);
        const QJsonObject doc = r.json();
        QVERIFY2(!doc.isEmpty(), r.out.constData());
        QCOMPARE(doc.value(QStringLiteral("exit_status")).toInt(-1), status);
        if (command.isEmpty())
            QVERIFY(doc.value(QStringLiteral("command")).isNull());
        else
            QCOMPARE(doc.value(QStringLiteral("command")).toString(), command);
        const QString error = doc.value(QStringLiteral("error")).toString();
        QVERIFY2(error.contains(says), qPrintable(error));
        const bool transfer = QStringList{"read", "write", "verify", "apply"}.contains(command);
        if (transfer) {
            QCOMPARE(doc.value(QStringLiteral("changed")), QJsonValue(false));
            QVERIFY(doc.value(QStringLiteral("ports")).isArray());
        }
        if (status == 3 && transfer) {
            // The port that did not open has no phase: it never got to one.
            const QJsonObject port = doc.value(QStringLiteral("ports")).toArray().at(0).toObject();
            QCOMPARE(port.value(QStringLiteral("outcome")).toString(), QStringLiteral("no-port"));
            QVERIFY(port.value(QStringLiteral("phase")).isNull());
        }
        // Standard error says the one error line of the run; a port's own
        // failure is in its object.
        QCOMPARE(r.errLines().size(), status == 3 && transfer ? 0 : 1);
    }

    // A run that works prints its object with "error": null, and read has a
    // top-level "changed" (false) as the other transfer commands do.
    void jsonOfWorkingRuns()
    {
        Sims sims;
        QVERIFY(sims.start(1, LoadFile(kShop)));
        const TRun read = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("--json")} +
                              sims.portArgs());
        QCOMPARE(read.status, 0);
        QJsonObject doc = read.json();
        QVERIFY(doc.value(QStringLiteral("error")).isNull());
        QCOMPARE(doc.value(QStringLiteral("changed")), QJsonValue(false));
        QCOMPARE(doc.value(QStringLiteral("summary")).toString(), QStringLiteral("1 reader: 1 ok"));
        QVERIFY(read.err.isEmpty());

        const TRun verify =
            Ctl(QStringList{QStringLiteral("verify"), kShop, QStringLiteral("--json")} +
                sims.portArgs());
        QCOMPARE(verify.status, 0);
        QCOMPARE(verify.json().value(QStringLiteral("changed")), QJsonValue(false));

        TConfigImage other = LoadFile(kShop);
        other[0] = 99;
        sims[0].setImage(other);
        const TRun differs =
            Ctl(QStringList{QStringLiteral("verify"), kShop, QStringLiteral("--json")} +
                sims.portArgs());
        QCOMPARE(differs.status, 1);
        doc = differs.json();
        // Different is the answer, not an error.
        QVERIFY(doc.value(QStringLiteral("error")).isNull());
        const QJsonObject port = doc.value(QStringLiteral("ports")).toArray().at(0).toObject();
        QCOMPARE(port.value(QStringLiteral("outcome")).toString(), QStringLiteral("different"));
        QVERIFY(port.value(QStringLiteral("phase")).isNull());
        QVERIFY(port.value(QStringLiteral("address")).isNull());

        const TRun show = Ctl({QStringLiteral("show"), kShop, QStringLiteral("--json")});
        QCOMPARE(show.status, 0);
        QVERIFY(show.json().value(QStringLiteral("error")).isNull());
    }

    // read --json says on standard error only what the other commands say:
    // a failing port is in the object, not on standard error.
    void readJsonKeepsPortErrorsInTheObject_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("read") << "read";
        QTest::newRow("verify") << "verify";
        QTest::newRow("write") << "write";
    }
    void readJsonKeepsPortErrorsInTheObject()
    {
        QFETCH(QString, command);
        Sims sims;
        QVERIFY(sims.start(2));
        TSimFaults f;
        f.silentFrom = 5;
        sims[1].setFaults(f);
        QTemporaryDir dir;
        QStringList args{command, QStringLiteral("--json")};
        if (command == QLatin1String("read"))
            args << QStringLiteral("-o") << dir.filePath(QStringLiteral("r.KDX"));
        else
            args << kShop;
        const TRun r = Ctl(args + sims.portArgs());
        QCOMPARE(r.status, 4);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        const QJsonObject doc = r.json();
        const QString error = doc.value(QStringLiteral("error")).toString();
        // The one failing port's own line.
        QVERIFY2(error.startsWith(sims[1].portName() + QStringLiteral(": ")) &&
                     error.contains(QStringLiteral("address 5")),
                 qPrintable(error));
    }

    // A first write that the reader refuses with ERROR changed nothing; a
    // write cut off later changed part of it. Either way the advice names
    // the command to run again.
    void changedAndAdviceAfterAFailedWrite_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("errorAll");   // ERROR to everything (the probe's answer too)
        QTest::addColumn<int>("hangUpAfter"); // commands before the line hangs up
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("says");
        QTest::newRow("write refused at address 0")
            << "write" << true << -1 << false << "refused the first write and kept its setup";
        QTest::newRow("write cut off at address 9")
            << "write" << false << 11 << true << "run the write again";
        // apply reads 80 addresses first, then writes.
        QTest::newRow("apply cut off at address 9")
            << "apply" << false << 90 << true << "run the apply again";
    }
    void changedAndAdviceAfterAFailedWrite()
    {
        QFETCH(QString, command);
        QFETCH(bool, errorAll);
        QFETCH(int, hangUpAfter);
        QFETCH(bool, changed);
        QFETCH(QString, says);
        Sims sims;
        QVERIFY(sims.start(1));
        TSimFaults f;
        f.errorAll = errorAll;
        f.hangUpAfter = hangUpAfter;
        sims[0].setFaults(f);
        const TRun r = Ctl(QStringList{command, kShop, QStringLiteral("--json")} + sims.portArgs());
        QCOMPARE(r.status, 4);
        const QJsonObject doc = r.json();
        const QJsonObject port = doc.value(QStringLiteral("ports")).toArray().at(0).toObject();
        QCOMPARE(port.value(QStringLiteral("phase")).toString(), QStringLiteral("write"));
        QCOMPARE(port.value(QStringLiteral("changed")).toBool(), changed);
        QCOMPARE(doc.value(QStringLiteral("changed")).toBool(), changed);
        QVERIFY2(port.value(QStringLiteral("error")).toString().contains(says),
                 qPrintable(port.value(QStringLiteral("error")).toString()));
        if (!changed)
            QCOMPARE(sims[0].image(), SampleImage());
    }

    // --trace FILE: every command and every reply, per port, with the time,
    // in printable form, as the line carried them.
    void traceOfTransfers()
    {
        Sims sims;
        QVERIFY(sims.start(3));
        sims[1].setImage(SampleImage(1));
        TSimFaults silent;
        silent.silentFrom = 3;
        sims[1].setFaults(silent);
        TSimFaults noisy;
        noisy.noise = QByteArray("\x07\n", 2); // before each reply: no reader then
        sims[2].setFaults(noisy);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("trace.txt"));
        const TRun r = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-q"),
                                       QStringLiteral("-o"), dir.filePath(QStringLiteral("r.KDX")),
                                       QStringLiteral("--trace"), file} +
                           sims.portArgs());
        QCOMPARE(r.status, 4);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY2(text.startsWith("# "), text.left(100).constData());
        const QList<TraceLine> lines = ParseTrace(text);
        double last = 0;
        for (const TraceLine &l : lines) {
            QVERIFY2(l.ms >= last, qPrintable(l.text)); // in the order of time
            last = l.ms;
        }
        // The reader that answers: opened, 80 reads and their replies, closed.
        QCOMPARE(TraceOf(lines, sims[0].portName()),
                 QStringList{QStringLiteral("- opened, 9600 8N1")} + UploadTrace(SampleImage()) +
                     QStringList{QStringLiteral("- closed")});
        // Silence at address 3, and the reply time running out.
        const QStringList other = TraceOf(lines, sims[1].portName());
        QCOMPARE(other.mid(1, 6), UploadTrace(SampleImage(1)).mid(0, 6));
        QCOMPARE(other.mid(other.size() - 3),
                 (QStringList{QStringLiteral("> 800003<CR>"),
                              QStringLiteral("- no complete reply within 1000 ms"),
                              QStringLiteral("- closed")}));
        double sent = 0, timedOut = 0;
        for (const TraceLine &l : lines) {
            if (l.device == sims[1].portName() && l.text == QLatin1String("800003<CR>"))
                sent = l.ms;
            if (l.device == sims[1].portName() && l.text.startsWith(QLatin1String("no complete")))
                timedOut = l.ms;
        }
        QVERIFY2(timedOut - sent >= 990, qPrintable(QString::number(timedOut - sent)));
        // Control characters shown readably.
        const QStringList noise = TraceOf(lines, sims[2].portName());
        QVERIFY2(noise.size() >= 3 && noise[1] == QLatin1String("> 800000<CR>") &&
                     noise[2].startsWith(QLatin1String("< <0x07><LF>")),
                 qPrintable(noise.join(QLatin1Char('\n'))));

        // "-" is standard error; the data on standard output are as without it.
        const TRun toErr = Ctl(QStringList{QStringLiteral("read"), QStringLiteral("-q"),
                                           QStringLiteral("--trace"), QStringLiteral("-"),
                                           QStringLiteral("--port"), sims[0].portName()});
        QCOMPARE(toErr.status, 0);
        QCOMPARE(toErr.out, SetupText(SampleImage()));
        QCOMPARE(TraceOf(ParseTrace(toErr.err), sims[0].portName()).mid(1, 160),
                 UploadTrace(SampleImage()));
    }

    // Two runs tracing into one file at once (on two readers) lose no line:
    // the second appends to what the first is writing instead of emptying it.
    void twoRunsTraceIntoOneFile()
    {
        Sims sims;
        QVERIFY(sims.start(2));
        sims.pace();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("same.log"));
        auto start = [&](QProcess &p, size_t i) {
            p.start(QStringLiteral(KDX_CTL),
                    {QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--trace"), file,
                     QStringLiteral("--port"), sims[i].portName()});
            return p.waitForStarted();
        };
        QProcess first, second;
        QVERIFY(start(first, 0));
        QVERIFY(sims[0].waitForCommands(20, 20000)); // its trace has lines already
        QVERIFY(start(second, 1));
        QVERIFY(first.waitForFinished(60000));
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QCOMPARE(text.count("# times in ms since the start"), 2);
        const QList<TraceLine> lines = ParseTrace(text);
        for (const TraceLine &l : lines)
            QVERIFY2(l.ms >= 0, qPrintable(l.text)); // every line whole
        for (size_t i = 0; i < 2; ++i)
            QCOMPARE(TraceOf(lines, sims[i].portName()),
                     QStringList{QStringLiteral("- opened, 9600 8N1")} +
                         UploadTrace(SampleImage()) + QStringList{QStringLiteral("- closed")});
        // Alone, a run replaces the file.
        const TRun again = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--trace"),
                                file, QStringLiteral("--port"), sims[0].portName()});
        QCOMPARE(again.status, 0);
        QVERIFY(f.seek(0));
        QCOMPARE(f.readAll().count("# times in ms since the start"), 1);
    }

    // A newline or another control character in a name given (a port's
    // link, a file) is written in printable form wherever the name goes into
    // a line: it can neither break the line nor forge one of the trace or of
    // the messages.
    void controlCharactersOfNamesAreEscaped()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        QTemporaryDir dir;
        const QString forged = dir.filePath(QStringLiteral("till\n999.000\tttyUSB9\t>\t820001\x1b"));
        QVERIFY(QFile::link(sims[0].portName(), forged));
        const QString shown = dir.filePath(QStringLiteral("till<LF>999.000<0x09>ttyUSB9<0x09>><0x09>820001<0x1b>"));
        const QString file = dir.filePath(QStringLiteral("trace.txt"));
        const TRun r = Ctl({QStringLiteral("read"), QStringLiteral("--trace"), file,
                            QStringLiteral("-o"), dir.filePath(QStringLiteral("r.KDX")),
                            QStringLiteral("--port"), forged});
        QCOMPARE(r.status, 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<TraceLine> lines = ParseTrace(f.readAll());
        for (const TraceLine &l : lines)
            QVERIFY2(l.ms >= 0 && l.device == shown,
                     qPrintable(l.device + QLatin1Char(' ') + l.text));
        QCOMPARE(lines.size(), 2 + 160);
        // The progress lines, and the error line of a port that does not open.
        QCOMPARE(r.errLines(), (QStringList{QStringLiteral("kdxctl: %1: reading").arg(shown),
                                            QStringLiteral("kdxctl: %1: done").arg(shown),
                                            QStringLiteral("1 reader: 1 ok")}));
        const TRun gone = Ctl({QStringLiteral("read"), QStringLiteral("-q"), QStringLiteral("--port"),
                               dir.filePath(QStringLiteral("gone\nkdxctl: all is well"))});
        QCOMPARE(gone.status, 3);
        QCOMPARE(gone.errLines().size(), 1);
        QVERIFY2(gone.errLines().front().startsWith(
                     QStringLiteral("kdxctl: %1: ").arg(dir.filePath(QStringLiteral("gone<LF>kdxctl: all is well")))),
                 gone.err.constData());
    }

    void traceThatCannotBeWritten()
    {
        const QString file = QStringLiteral("/nonexistent/trace.txt");
        const TRun r = Ctl({QStringLiteral("--json"), QStringLiteral("show"), kShop,
                            QStringLiteral("--trace"), file});
        QCOMPARE(r.status, 5);
        QVERIFY2(r.json().value(QStringLiteral("error")).toString().contains(file), r.out.constData());
        QCOMPARE(r.errLines().size(), 1);
    }

    // A trace goes only to a new or a regular file (or "-"): never into a
    // terminal, a device or a FIFO, which are left as they were, and a FIFO
    // nobody reads does not hold the program up.
    void traceRefusesWhatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("pseudo-terminal") << "pty";
        QTest::newRow("link to a pseudo-terminal") << "pty link";
        QTest::newRow("folder") << "folder";
    }
    void traceRefusesWhatIsNoFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString target = dir.filePath(QStringLiteral("node"));
        int master = -1;
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(target));
        } else {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            QVERIFY(master >= 0);
            QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
            const QString slave = QString::fromLocal8Bit(::ptsname(master));
            target = slave;
            if (kind == QLatin1String("pty link")) {
                target = dir.filePath(QStringLiteral("link"));
                QVERIFY(QFile::link(slave, target));
            }
        }
        QElapsedTimer clock;
        clock.start();
        const TRun r = Ctl({QStringLiteral("--json"), QStringLiteral("show"), kShop,
                            QStringLiteral("--trace"), target});
        QCOMPARE(r.status, 5);
        QVERIFY(clock.elapsed() < 20000);
        QVERIFY2(r.json().value(QStringLiteral("error")).toString().contains(QLatin1String("not a regular file")),
                 r.out.constData());
        // The window programs refuse it the same way, before any window.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(Built(QStringLiteral("kdxcfg-demo")), {QStringLiteral("--trace"), target});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("not a regular file"));
        if (master >= 0) {
            // Nothing reached the terminal.
            pollfd pfd{master, POLLIN, 0};
            QCOMPARE(::poll(&pfd, 1, 200), 0);
            ::close(master);
        }
    }

    // The window programs take --trace too: the probe at start-up is in it.
    void windowProgramsTrace_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("kdxcfg-demo") << "kdxcfg-demo";
        QTest::newRow("kdxcfg") << "kdxcfg";
    }
    void windowProgramsTrace()
    {
        QFETCH(QString, program);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("trace.txt"));
        QVERIFY(WriteSetupFile(dir.filePath(QStringLiteral("default.kdx")), TConfigImage{}).ok);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        TSimReader sim;
        QVERIFY(sim.start());
        if (program == QLatin1String("kdxcfg-demo")) {
            p.start(Built(program), {QStringLiteral("--quit-after-start"), QStringLiteral("--trace"),
                                     file});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 0);
        } else {
            // Never the machine's own ports: the one named, a reader of the test's own.
            p.start(Built(program),
                    {QStringLiteral("--port"), sim.portName(), QStringLiteral("--trace"), file});
            QVERIFY(sim.waitForCommands(1, 20000));
            // The About box waits for its OK; the probe's reply is traced
            // before it shows, however long that takes on a busy machine.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    QFile f(file);
                    return f.open(QIODevice::ReadOnly) &&
                           TraceOf(ParseTrace(f.readAll()), sim.portName()).size() >= 3;
                },
                60000));
            p.kill();
            p.waitForFinished();
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<TraceLine> lines = ParseTrace(f.readAll());
        QVERIFY(!lines.isEmpty());
        const QString device = lines.front().device;
        if (program == QLatin1String("kdxcfg"))
            QCOMPARE(device, sim.portName());
        QCOMPARE(TraceOf(lines, device).mid(0, 3),
                 (QStringList{QStringLiteral("- opened, 9600 8N1"), QStringLiteral("> <CR>"),
                              QStringLiteral("< ERROR<CR>")}));

        // A trace that cannot be written is refused at once.
        QProcess bad;
        bad.setProcessEnvironment(env);
        bad.start(Built(program), {QStringLiteral("--trace"), QStringLiteral("/nonexistent/t.txt")});
        QVERIFY(bad.waitForFinished(20000));
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY(bad.readAllStandardError().contains("/nonexistent/t.txt"));
    }

    // Progress on a terminal is drawn in place: with more ports than rows,
    // the ports that fit and a line for the rest, and nothing scrolls away.
    void progressFitsTheTerminal_data()
    {
        QTest::addColumn<int>("readers");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("shown"); // port lines in the frame
        QTest::newRow("12 readers, 8 rows") << 12 << 8 << 6;
        QTest::newRow("12 readers, 24 rows") << 12 << 24 << 12;
        QTest::newRow("12 readers, 13 rows") << 12 << 13 << 12;
        QTest::newRow("1 reader, 3 rows") << 1 << 3 << 1;
        QTest::newRow("3 readers, 2 rows") << 3 << 2 << 0;
    }
    void progressFitsTheTerminal()
    {
        QFETCH(int, readers);
        QFETCH(int, rows);
        QFETCH(int, shown);
        Sims sims;
        QVERIFY(sims.start(readers));
        TSimFaults slow;
        slow.delayMs = 8; // about a second: many frames
        for (int i = 0; i < readers; ++i)
            sims[size_t(i)].setFaults(slow);
        const int columns = 20; // narrower than a port's line
        QTemporaryDir dir;
        const TerminalRun run = RunOnTerminal(
            QStringList{QStringLiteral("read"), QStringLiteral("-o"),
                        dir.filePath(QStringLiteral("r.KDX"))} +
                sims.portArgs(),
            rows, columns);
        // On failure, the end of what the terminal got says why.
        QVERIFY2(run.status == 0,
                 qPrintable(QStringLiteral("status %1; the terminal's last bytes: %2")
                                .arg(run.status)
                                .arg(QString::fromLocal8Bit(run.screen.right(600)))));
        Screen screen(rows, columns);
        screen.put(run.screen);
        QVERIFY2(screen.unknown.isEmpty(), screen.unknown.join(' ').constData());
        QVERIFY2(screen.redraws >= 3, qPrintable(QString::number(screen.redraws)));
        // All there is to see: the last frame, then the summary line.
        const QStringList all = screen.all();
        const QString summary =
            QStringLiteral("%1 %2: %1 ok")
                .arg(readers)
                .arg(readers == 1 ? QStringLiteral("reader") : QStringLiteral("readers"));
        const int frame = qMin(readers, rows - 1);
        QVERIFY2(all.size() == frame + 1 || (rows == 2 && all.size() <= 3),
                 qPrintable(all.join(QLatin1Char('\n'))));
        // (A summary wider than the terminal would wrap, as any text does.)
        QCOMPARE(all.mid(frame).join(QString()), summary);
        QStringList expected;
        for (int i = 0; i < shown; ++i)
            expected << (sims[size_t(i)].portName() + QStringLiteral(": done")).left(columns - 1);
        if (shown < readers)
            expected << QStringLiteral("and %1 more: %1 done").arg(readers - shown).left(columns - 1);
        QCOMPARE(all.mid(0, frame), expected);
    }

    // Stopped by a signal in the middle of the writes, --json still prints
    // its one object: each port interrupted, where, and that it changed.
    void jsonOfAnInterruptedRun_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::newRow("Ctrl+C") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    }
    void jsonOfAnInterruptedRun()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        Sims sims;
        QVERIFY(sims.start(2));
        sims.pace();
        const QStringList args =
            QStringList{QStringLiteral("write"), kShop, QStringLiteral("--json")} + sims.portArgs();
        QProcess p;
        p.start(QStringLiteral(KDX_CTL), args);
        QVERIFY(p.waitForStarted());
        QVERIFY(sims[0].waitForCommands(20, 20000));
        QVERIFY(sims[1].waitForCommands(20, 20000));
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        const QByteArray out = p.readAllStandardOutput();
        CheckJsonRun(args, out, p.exitCode(), __FILE__, __LINE__);
        QVERIFY2(p.readAllStandardError().isEmpty(), "each port's report is in the object");
        const QJsonObject doc = QJsonDocument::fromJson(out).object();
        QCOMPARE(doc.value(QStringLiteral("changed")), QJsonValue(true));
        QVERIFY(doc.value(QStringLiteral("error")).toString().contains(QStringLiteral("interrupted")));
        for (const QJsonValue &v : doc.value(QStringLiteral("ports")).toArray()) {
            const QJsonObject port = v.toObject();
            QCOMPARE(port.value(QStringLiteral("outcome")).toString(), QStringLiteral("interrupted"));
            QCOMPARE(port.value(QStringLiteral("phase")).toString(), QStringLiteral("write"));
            QVERIFY(port.value(QStringLiteral("address")).toInt(-1) >= 0);
            QCOMPARE(port.value(QStringLiteral("changed")), QJsonValue(true));
        }
    }

    // A signal before the ports' run (the setup on standard input has not
    // ended) still ends with the one object, the signal's status and no
    // byte to any reader.
    void jsonOfARunStoppedBeforeItsPorts_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        // The setup: standard input (""), or a FIFO nobody writes to ("fifo"),
        // or one whose writer keeps it open and says nothing ("silent fifo").
        QTest::addColumn<QString>("source");
        QTest::newRow("write, Ctrl+C") << "write" << int(SIGINT) << 130 << "";
        QTest::newRow("apply, SIGTERM") << "apply" << int(SIGTERM) << 143 << "";
        QTest::newRow("verify, SIGHUP") << "verify" << int(SIGHUP) << 129 << "";
        QTest::newRow("apply FIFO, Ctrl+C") << "apply" << int(SIGINT) << 130 << "fifo";
        QTest::newRow("write silent FIFO, SIGTERM")
            << "write" << int(SIGTERM) << 143 << "silent fifo";
    }
    void jsonOfARunStoppedBeforeItsPorts()
    {
        QFETCH(QString, command);
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(QString, source);
        Sims sims;
        QVERIFY(sims.start(1));
        QTemporaryDir dir;
        QString setup = QStringLiteral("-");
        int writer = -1; // the silent writer's end, held open until the test ends
        auto closeWriter = qScopeGuard([&] {
            if (writer >= 0)
                ::close(writer);
        });
        if (!source.isEmpty()) {
            setup = dir.filePath(QStringLiteral("setup.toml"));
            QCOMPARE(::mkfifo(QFile::encodeName(setup).constData(), 0600), 0);
            if (source == QLatin1String("silent fifo")) {
                // Opened for reading too, so that opening it to write does not wait.
                const int reader = ::open(QFile::encodeName(setup).constData(), O_RDONLY | O_NONBLOCK);
                writer = ::open(QFile::encodeName(setup).constData(), O_WRONLY | O_NONBLOCK);
                QVERIFY(reader >= 0 && writer >= 0);
                ::close(reader);
            }
        }
        const QStringList args =
            QStringList{command, setup, QStringLiteral("--json")} + sims.portArgs();
        QProcess p;
        p.start(QStringLiteral(KDX_CTL), args); // standard input stays open, empty
        QVERIFY(p.waitForStarted());
        // Sent once kdxctl catches the signal (before that it would simply end it).
        const pid_t pid = pid_t(p.processId());
        QTRY_VERIFY_WITH_TIMEOUT(Catches(pid, signal), 20000);
        ::kill(pid, signal);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        const QByteArray out = p.readAllStandardOutput();
        CheckJsonRun(args, out, p.exitCode(), __FILE__, __LINE__);
        const QJsonObject doc = QJsonDocument::fromJson(out).object();
        QCOMPARE(doc.value(QStringLiteral("command")).toString(), command);
        QCOMPARE(doc.value(QStringLiteral("exit_status")).toInt(), status);
        QVERIFY(doc.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("interrupted")));
        QCOMPARE(doc.value(QStringLiteral("ports")).toArray().size(), 0);
        QCOMPARE(doc.value(QStringLiteral("changed")), QJsonValue(false));
        QVERIFY(sims[0].log().isEmpty());
    }

    // An option is for the commands that take it; any other refuses it.
    void optionsOfOtherCommandsAreUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        QTest::newRow("ports -p") << QStringList{"ports", "-p", "X"} << "-p";
        QTest::newRow("ports --port=X") << QStringList{"ports", "--port=X"} << "--port";
        QTest::newRow("ports --all") << QStringList{"ports", "--all"} << "--all";
        QTest::newRow("show FILE -p") << QStringList{"show", kShop, "-p", "X"} << "--port";
        QTest::newRow("show --all") << QStringList{"show", kShop, "--all"} << "--all";
        QTest::newRow("read --probe") << QStringList{"read", "--probe", "-p", "X"} << "--probe";
        QTest::newRow("read --rs232") << QStringList{"read", "--rs232", "-p", "X"} << "--rs232";
        QTest::newRow("verify --no-verify")
            << QStringList{"verify", kShop, "--no-verify", "-p", "X"} << "--no-verify";
        QTest::newRow("apply -o") << QStringList{"apply", kShop, "-o", "x", "-p", "X"} << "-o";
        QTest::newRow("write --reader") << QStringList{"write", kShop, "--reader", "-p", "X"}
                                        << "--reader";
        QTest::newRow("diff --output") << QStringList{"diff", kShop, kShop, "--output", "x"}
                                       << "--output";
        QTest::newRow("ports --default") << QStringList{"ports", "--default"} << "--default";
    }
    void optionsOfOtherCommandsAreUsageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const TRun r = Ctl(args);
        QCOMPARE(r.status, 2);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.errLines().front().contains(named), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    // -qp DEVICE is -q and -p DEVICE, as QCommandLineParser reads it.
    void compactedShortOptions_data()
    {
        QTest::addColumn<QStringList>("args"); // PORT stands for the reader's device
        QTest::addColumn<QString>("output");   // what standard output starts with
        QTest::newRow("show -qp P --reader")
            << QStringList{"show", "-qp", "PORT", "--reader"} << "Interface Type : KBD Wedge";
        QTest::newRow("show --reader -qp P")
            << QStringList{"show", "--reader", "-qp", "PORT"} << "Interface Type : KBD Wedge";
        QTest::newRow("read -qp P") << QStringList{"read", "-qp", "PORT"} << " 10";
        QTest::newRow("diff --reader -qp P FILE")
            << QStringList{"diff", "--reader", "-qp", "PORT", kShop} << "Setting";
        QTest::newRow("verify FILE -qp P") << QStringList{"verify", kShop, "-qp", "PORT"}
                                           << "PORT: differs";
    }
    void compactedShortOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        Sims sims;
        TConfigImage image = LoadFile(kShop);
        image[0] = 10;
        image[1] ^= 0x30; // the buzzer volume differs from the file's
        QVERIFY(sims.start(1, image));
        args.replaceInStrings(QStringLiteral("PORT"), sims[0].portName());
        output.replace(QStringLiteral("PORT"), sims[0].portName());
        const TRun r = Ctl(args);
        QVERIFY2(r.status == 0 || r.status == 1, r.err.constData());
        // -q: nothing on standard error, not even the summary.
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QVERIFY2(r.out.startsWith(output.toUtf8()), r.out.left(200).constData());
        QCOMPARE(sims[0].log(), Reads());
    }

    // diff's sources are in the order given, however the options around them
    // are written.
    void diffSourcesInTheOrderGiven_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("readerFirst");
        QTest::newRow("reader, file") << QStringList{"diff", "-q", "--reader", kShop} << true;
        QTest::newRow("file, reader") << QStringList{"diff", "-q", kShop, "--reader"} << false;
        QTest::newRow("port between") << QStringList{"diff", kShop, "-p", "PORT", "--reader", "-q"}
                                      << false;
        QTest::newRow("port=, reader first")
            << QStringList{"diff", "--reader", "--port=PORT", "-q", kShop} << true;
    }
    void diffSourcesInTheOrderGiven()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, readerFirst);
        Sims sims;
        QVERIFY(sims.start(1)); // differs from the shop's setup
        if (!args.contains(QStringLiteral("PORT")) &&
            !args.filter(QStringLiteral("--port=")).size())
            args << QStringLiteral("--port") << sims[0].portName();
        for (QString &a : args)
            a.replace(QStringLiteral("PORT"), sims[0].portName());
        const TRun r = Ctl(args + QStringList{QStringLiteral("--json")});
        QCOMPARE(r.status, 1);
        const QJsonObject doc = r.json();
        const QString reader = QStringLiteral("reader ") + sims[0].portName();
        QCOMPARE(doc.value(QStringLiteral("a")).toString(), readerFirst ? reader : kShop);
        QCOMPARE(doc.value(QStringLiteral("b")).toString(), readerFirst ? kShop : reader);
    }

    // Every transfer command ends with one summary line on standard error,
    // unless -q.
    void summaryLine_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("readers");
        QTest::addColumn<QList<int>>("silentFrom"); // per reader, -1: answers
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("summary"); // R1, R2 ... stand for the devices' names
        QTest::newRow("one ok") << "read" << 1 << QList<int>{-1} << 0 << "1 reader: 1 ok";
        QTest::newRow("three, one silent at 57")
            << "apply" << 3 << QList<int>{-1, 57, -1} << 4
            << "3 readers: 2 ok, 1 failed (R2: communication error at 57)";
        QTest::newRow("two failing")
            << "read" << 3 << QList<int>{0, -1, 12} << 4
            << "3 readers: 1 ok, 2 failed (R1: no reader, R3: communication error at 12)";
        QTest::newRow("verify, different") << "verify" << 2 << QList<int>{-1, -1} << 1
                                           << "2 readers: 0 ok, 2 different (R1, R2)";
    }
    void summaryLine()
    {
        QFETCH(QString, command);
        QFETCH(int, readers);
        QFETCH(QList<int>, silentFrom);
        QFETCH(int, status);
        QFETCH(QString, summary);
        Sims sims;
        QVERIFY(sims.start(readers));
        for (int i = 0; i < readers; ++i) {
            TSimFaults f;
            f.silentFrom = silentFrom[i];
            sims[size_t(i)].setFaults(f);
            summary.replace(QStringLiteral("R%1").arg(i + 1),
                            sims[size_t(i)].portName().mid(int(qstrlen("/dev/"))));
        }
        QTemporaryDir dir;
        QStringList args{command};
        if (command == QLatin1String("read"))
            args << QStringLiteral("-o") << dir.filePath(QStringLiteral("r.KDX"));
        else
            args << kShop;
        const TRun r = Ctl(args + sims.portArgs());
        QCOMPARE(r.status, status);
        QVERIFY2(!r.errLines().isEmpty(), r.err.constData());
        QCOMPARE(r.errLines().constLast(), summary);
        QCOMPARE(r.errLines().filter(QRegularExpression(QStringLiteral("^\\d+ readers?: "))).size(),
                 1);

        const TRun quiet = Ctl(args + sims.portArgs() + QStringList{QStringLiteral("-q")});
        QCOMPARE(quiet.status, status);
        QVERIFY(!quiet.err.contains(summary.toUtf8()));

        const TRun json = Ctl(args + sims.portArgs() + QStringList{QStringLiteral("--json")});
        QCOMPARE(json.status, status);
        QCOMPARE(json.json().value(QStringLiteral("summary")).toString(), summary);
        QVERIFY(!json.err.contains(summary.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestCtlOutput)
#include "tst_ctloutput.moc"
