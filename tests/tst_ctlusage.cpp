// kdxctl as a newcomer meets it: each command's own help, "did you mean" for
// a misspelt command or option, devices and standard input named as given,
// the keys of the differences (to feed back as settings), setups read from
// a FIFO. Every port is a pseudo-terminal of the test's own.

#include "ctlutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ctlutil;

namespace {

const QString kData = QStringLiteral(KDX_TEST_DATA);

QStringList Args(std::initializer_list<const char *> words)
{
    QStringList list;
    for (const char *w : words)
        list << QString::fromUtf8(w);
    return list;
}

} // namespace

class TestCtlUsage : public QObject
{
    Q_OBJECT

private slots:
    // Each command's --help, and help COMMAND, show that command: its
    // synopsis, what it does, its own options and not the others', an example.
    void commandHelp_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QStringList>("has");
        QTest::addColumn<QStringList>("lacks");
        QTest::newRow("read --help")
            << Args({"read", "--help"}) << "Usage: kdxctl read [-o FILE] [options]"
            << Args({"--port <device>", "--all", "--output <file>", "--json", "--trace",
                     "Example:\n  kdxctl read --port /dev/ttyUSB0 -o till.KDX\n"})
            << Args({"--probe", "--no-verify", "--reader", "--rs232", "Commands:", "--dev-dir",
                     "Exit status"});
        QTest::newRow("help read")
            << Args({"help", "read"}) << "Usage: kdxctl read [-o FILE] [options]"
            << Args({"--output <file>", "Example:"}) << Args({"--probe", "Commands:"});
        QTest::newRow("-h, command after it")
            << Args({"-h", "write"}) << "Usage: kdxctl write FILE [options]"
            << Args({"--no-verify", "--rs232", "FILE ", "- is standard input",
                     "Example:\n  kdxctl write till.KDX --port /dev/ttyUSB0\n"})
            << Args({"--probe", "--output", "--reader"});
        QTest::newRow("ports --help")
            << Args({"ports", "--help"}) << "Usage: kdxctl ports [--probe] [options]"
            << Args({"--probe", "kdxctl ports --probe"}) << Args({"--port", "--all", "Arguments:"});
        QTest::newRow("help diff") << Args({"help", "diff"}) << "Usage: kdxctl diff A B [options]"
                                   << Args({"--reader", "--default", "--rs232",
                                            "kdxctl diff --reader till.KDX --port /dev/ttyUSB0"})
                                   << Args({"--all", "--output", "--no-verify"});
        QTest::newRow("help help")
            << Args({"help", "--help"}) << "Usage: kdxctl help [COMMAND] [options]"
            << Args({"COMMAND", "kdxctl help diff"}) << Args({"--port", "--probe"});
    }
    void commandHelp()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, usage);
        QFETCH(QStringList, has);
        QFETCH(QStringList, lacks);
        const TRun r = Ctl(args);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        const QString out = QString::fromUtf8(r.out);
        QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), usage);
        for (const QString &h : has)
            QVERIFY2(out.contains(h), qPrintable(h + QStringLiteral(" missing in:\n") + out));
        for (const QString &l : lacks)
            QVERIFY2(!out.contains(l), qPrintable(l + QStringLiteral(" in:\n") + out));
    }

    // help alone is the whole help, word for word; it lists help itself.
    void helpAloneIsTheWholeHelp()
    {
        const TRun whole = Ctl(Args({"--help"}));
        const TRun help = Ctl(Args({"help"}));
        QCOMPARE(help.status, 0);
        QCOMPARE(help.out, whole.out);
        QVERIFY(whole.out.contains("\n  help [COMMAND]"));
        QVERIFY(whole.out.contains("Commands:"));
    }

    // A misspelt command or option is answered with the nearest one (of
    // those the command takes); a word near none gets no guess.
    void didYouMean_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("line");
        QTest::newRow("command") << Args({"reed"})
                                 << "kdxctl: unknown command 'reed' (did you mean 'read'?); see "
                                    "kdxctl --help";
        QTest::newRow("command, letters swapped")
            << Args({"exprot", "x.kdx"})
            << "kdxctl: unknown command 'exprot' (did you mean 'export'?); see kdxctl --help";
        QTest::newRow("no command near")
            << Args({"frobnicate"}) << "kdxctl: unknown command 'frobnicate'; see kdxctl --help";
        QTest::newRow("help's command") << Args({"help", "verfy"})
                                        << "kdxctl: unknown command 'verfy' (did you mean "
                                           "'verify'?); see kdxctl --help";
        QTest::newRow("option") << Args({"read", "--prot", "/x"})
                                << "kdxctl: unknown option '--prot'; did you mean '--port'? (see "
                                   "kdxctl read --help)";
        QTest::newRow("option of the command, not another's")
            << Args({"write", "a.kdx", "--no-verfy"})
            << "kdxctl: unknown option '--no-verfy'; did you mean '--no-verify'? (see kdxctl "
               "write --help)";
        QTest::newRow("option before the command")
            << Args({"--jsn", "ports"})
            << "kdxctl: unknown option '--jsn'; did you mean '--json'? (see kdxctl ports --help)";
        QTest::newRow("option without a command")
            << Args({"--quite"})
            << "kdxctl: unknown option '--quite'; did you mean '--quiet'? (see kdxctl --help)";
        QTest::newRow("no option near")
            << Args({"read", "--frobnicate"}) << "kdxctl: Unknown option 'frobnicate' (see --help)";
        QTest::newRow("option of another command")
            << Args({"read", "--probe"})
            << "kdxctl: read takes no --probe (see kdxctl read --help)";
    }
    void didYouMean()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, line);
        const TRun r = Ctl(args);
        QCOMPARE(r.status, 2);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.errLines(), QStringList{line});
        // With --json the same line is the object's error.
        const TRun j = Ctl(args << QStringLiteral("--json"));
        QCOMPARE(j.status, 2);
        QCOMPARE(j.json().value(QStringLiteral("error")).toString(),
                 line.mid(int(qstrlen("kdxctl: "))));
    }

    // The summary names a device by its path under /dev, so that a
    // pseudo-terminal is "pts/N", not the bare "N"; one outside /dev (a link
    // of one's own) as it was given.
    void summaryNamesDevicesAsGiven_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("under /dev") << false;
        QTest::newRow("a link elsewhere") << true;
    }
    void summaryNamesDevicesAsGiven()
    {
        QFETCH(bool, link);
        Sims sims;
        QVERIFY(sims.start(1, LoadFile(kData + QStringLiteral("/shop.kdx"))));
        TSimFaults silent;
        silent.silentFrom = 37;
        sims[0].setFaults(silent);
        QTemporaryDir dir;
        QString device = sims[0].portName();
        QVERIFY(device.startsWith(QLatin1String("/dev/pts/")));
        QString named = device.mid(5); // "pts/N"
        if (link) {
            named = dir.filePath(QStringLiteral("till"));
            QVERIFY(QFile::link(device, named));
            device = named;
        }
        const QString summary =
            QStringLiteral("1 reader: 0 ok, 1 failed (%1: communication error at 37)").arg(named);
        const TRun r =
            Ctl({QStringLiteral("read"), QStringLiteral("-o"),
                 dir.filePath(QStringLiteral("r.KDX")), QStringLiteral("--port"), device});
        QCOMPARE(r.status, 4);
        QCOMPARE(r.errLines().constLast(), summary);
        const TRun j = Ctl(
            {QStringLiteral("read"), QStringLiteral("--json"), QStringLiteral("--port"), device});
        QCOMPARE(j.status, 4);
        QCOMPARE(j.json().value(QStringLiteral("summary")).toString(), summary);
    }

    // A setup on standard input is called so in what verify and apply say.
    void standardInputIsNamed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("line");
        QTest::newRow("apply") << "apply"
                               << "%1: unchanged (already as standard input)";
        QTest::newRow("verify") << "verify"
                                << "%1: equal to standard input";
    }
    void standardInputIsNamed()
    {
        QFETCH(QString, command);
        QFETCH(QString, line);
        Sims sims;
        QVERIFY(sims.start(1, LoadFile(kData + QStringLiteral("/shop.kdx"))));
        QFile shop(kData + QStringLiteral("/shop.toml"));
        QVERIFY(shop.open(QIODevice::ReadOnly));
        const TRun r = CtlWithInput(QStringList{command, QStringLiteral("-")} + sims.portArgs(),
                                    shop.readAll());
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromUtf8(r.out).trimmed(), line.arg(sims[0].portName()));
    }

    // A setup read from a FIFO, as from standard input: a shell's
    // <(command), a named FIFO, a link to one. Read once, and no more of it
    // than of standard input.
    void setupFromAFifo_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("source"); // in tests/data
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // on standard output, or standard error for 5
        QTest::newRow("<(text setup), equal") << "substitution"
                                              << "shop.toml" << 0 << "";
        QTest::newRow("<(text setup), different") << "substitution louder"
                                                  << "shop.toml" << 1
                                                  << "Setting  FIFO  B\n"
                                                     "Buzzer Volume  Maximum  Medium\n";
        QTest::newRow("named FIFO, .KDX") << "named"
                                          << "shop.kdx" << 0 << "";
        QTest::newRow("link to a FIFO, .KDX") << "link"
                                              << "shop.kdx" << 0 << "";
        QTest::newRow("named FIFO, too much")
            << "named, 2 MB"
            << "" << 5 << "kdxctl: FIFO: more than 1048576 bytes; give a setup file instead\n";
    }
    void setupFromAFifo()
    {
        QFETCH(QString, how);
        QFETCH(QString, source);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString shop = kData + QStringLiteral("/shop.kdx");
        const QString src = kData + QLatin1Char('/') + source;
        QString fifo = dir.filePath(QStringLiteral("setup"));
        TRun r;
        if (how.startsWith(QLatin1String("substitution"))) {
            // As a shell hands it on: a name under /dev/fd for a pipe.
            const QString filter = how.endsWith(QLatin1String("louder"))
                                       ? QStringLiteral("sed s/Medium/Maximum/")
                                       : QStringLiteral("cat");
            QProcess sh;
            sh.start(QStringLiteral("bash"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exec \"$0\" diff <(%1 \"$1\") \"$2\"").arg(filter),
                      QStringLiteral(KDX_CTL), src, shop});
            QVERIFY(sh.waitForFinished(60000));
            r.status = sh.exitCode();
            r.out = sh.readAllStandardOutput();
            r.err = sh.readAllStandardError();
            // The FIFO's name is the shell's own.
            r.out = QString::fromUtf8(r.out)
                        .replace(QRegularExpression(QStringLiteral("/dev/fd/[0-9]+")),
                                 QStringLiteral("FIFO"))
                        .toUtf8();
        } else {
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
            QProcess writer;
            writer.start(QStringLiteral("sh"),
                         {QStringLiteral("-c"),
                          how.endsWith(QLatin1String("2 MB"))
                              ? QStringLiteral("yes 1 | head -c 2000000 > \"$0\"")
                              : QStringLiteral("cat \"$1\" > \"$0\""),
                          fifo, src});
            QVERIFY(writer.waitForStarted());
            if (how == QLatin1String("link")) {
                QVERIFY(QFile::link(fifo, dir.filePath(QStringLiteral("link"))));
                fifo = dir.filePath(QStringLiteral("link"));
            }
            r = Ctl({QStringLiteral("diff"), fifo, shop});
            writer.waitForFinished(60000);
            r.err.replace(fifo.toUtf8(), "FIFO");
        }
        QCOMPARE(r.status, status);
        if (status == 5) {
            QCOMPARE(QString::fromUtf8(r.err), says);
        } else {
            QCOMPARE(r.err, QByteArray());
            // Columns are as wide as the names in them.
            QCOMPARE(QString::fromUtf8(r.out)
                         .replace(shop, QStringLiteral("B"))
                         .replace(QRegularExpression(QStringLiteral("  +")), QStringLiteral("  ")),
                     says);
        }
    }
};

QTEST_GUILESS_MAIN(TestCtlUsage)
#include "tst_ctlusage.moc"
