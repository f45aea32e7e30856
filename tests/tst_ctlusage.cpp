// kdxctl as a newcomer meets it: each command's own help, "did you mean" for
// a misspelt command or option, devices and standard input named as given,
// the keys of the differences (to feed back as settings), setups read from
// a FIFO. Every port is a pseudo-terminal of the test's own.

#include "ctlutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ctlutil;

namespace {

// KDX_TEST_DATA is a string literal set by the build. The path is used without a closing slash, so
// each user adds its own: kData + "/shop.kdx".
const QString kData = QStringLiteral(KDX_TEST_DATA);

// Builds a string list from plain literals so that the data tables stay short. Each literal
// becomes one element and is never split at blanks, so "Example:\n  kdxctl ..." stays a single
// text to look for. The tables use it for expected fragments as well as for command arguments.
QStringList Args(std::initializer_list<const char *> words)
{
    QStringList list;
    for (const char *w : words)
        list << QString::fromUtf8(w);
    return list;
}

} // namespace

// Qt Test runs the private slots one by one and calls a slot once for each row of the slot named
// like it with _data. A test that needs a reader starts its own Sims, so no test relies on what
// another left in a reader. The exit statuses expected here are 0 for success, 1 for differences
// found, 2 for a usage error, 4 for a failed transfer and 5 for a setup that is too long.
class TestCtlUsage : public QObject
{
    Q_OBJECT

private slots:
    // Each command's --help, and help COMMAND, show that command: its
    // synopsis, what it does, its own options and not the others', an example.
    void commandHelp_data()
    {
        // The values of a row are matched to the columns by position, so the << order below must
        // follow these four calls. "has" and "lacks" are searched as substrings of the whole
        // output, while "usage" must be its first line exactly.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QStringList>("has");
        QTest::addColumn<QStringList>("lacks");
        // The example is given with its line breaks and two-blank indent, so its layout is checked
        // too. "Commands:" and "Exit status" are among the texts that must be missing because they
        // would show that the general help was printed instead.
        QTest::newRow("read --help")
            << Args({"read", "--help"}) << "Usage: kdxctl read [-o FILE] [options]"
            << Args({"--port <device>", "--all", "--output <file>", "--json", "--trace",
                     "Example:\n  kdxctl read --port /dev/ttyUSB0 -o till.KDX\n"})
            << Args({"--probe", "--no-verify", "--reader", "--rs232", "Commands:", "--dev-dir",
                     "Exit status"});
        QTest::newRow("help read")
            << Args({"help", "read"}) << "Usage: kdxctl read [-o FILE] [options]"
            << Args({"--output <file>", "Example:"}) << Args({"--probe", "Commands:"});
        // Here the option comes before the command, so the help can't be chosen from the first
        // word alone.
        QTest::newRow("-h, command after it")
            << Args({"-h", "write"}) << "Usage: kdxctl write FILE [options]"
            << Args({"--no-verify", "--rs232", "FILE ", "- is standard input",
                     "Example:\n  kdxctl write till.KDX --port /dev/ttyUSB0\n"})
            << Args({"--probe", "--output", "--reader"});
        // "--port" must be absent although the command is called ports: the search includes the
        // two dashes, so "kdxctl ports --probe" does not match it.
        QTest::newRow("ports --help")
            << Args({"ports", "--help"}) << "Usage: kdxctl ports [--probe] [options]"
            << Args({"--probe", "kdxctl ports --probe"}) << Args({"--port", "--all", "Arguments:"});
        QTest::newRow("help diff") << Args({"help", "diff"}) << "Usage: kdxctl diff A B [options]"
                                   << Args({"--reader", "--default", "--rs232",
                                            "kdxctl diff --reader till.KDX --port /dev/ttyUSB0"})
                                   << Args({"--all", "--output", "--no-verify"});
        // With help as the command and --help as its option, the answer must be help's own page,
        // not the general one that help alone prints.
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
        // Section 0 to 0 is the text before the first line break. Comparing it whole, rather than
        // with contains(), fails if anything is printed ahead of the usage line.
        QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), usage);
        for (const QString &h : has)
            QVERIFY2(out.contains(h), qPrintable(h + QStringLiteral(" missing in:\n") + out));
        for (const QString &l : lacks)
            QVERIFY2(!out.contains(l), qPrintable(l + QStringLiteral(" in:\n") + out));
    }

    // help alone is the whole help, word for word; it lists help itself.
    void helpAloneIsTheWholeHelp()
    {
        // Equal outputs alone would also pass if both runs printed nothing, so the two contains()
        // checks below make sure that the common text really is the list of commands.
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
        // "line" is the complete line expected on standard error, including the "kdxctl: " that
        // the JSON check later cuts off.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("line");
        QTest::newRow("command") << Args({"reed"})
                                 << "kdxctl: unknown command 'reed' (did you mean 'read'?); see "
                                    "kdxctl --help";
        // Swapping two neighbouring letters counts as two edits if just single-letter changes are
        // counted ('exprot' to 'export'). The guess must still be made, and the file argument
        // behind the command must not disturb it.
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
        // The hint must point to the help of ports although the wrong option stands before that
        // word, so the command has to be found even when an earlier option is unknown.
        QTest::newRow("option before the command")
            << Args({"--jsn", "ports"})
            << "kdxctl: unknown option '--jsn'; did you mean '--json'? (see kdxctl ports --help)";
        // With no command there is no command's help to point to, so the hint falls back to the
        // general one.
        QTest::newRow("option without a command")
            << Args({"--quite"})
            << "kdxctl: unknown option '--quite'; did you mean '--quiet'? (see kdxctl --help)";
        // With no near option the wording is different: a capital U, the name without its dashes,
        // and a plain "(see --help)". A change to the other messages does not carry over to this
        // one.
        QTest::newRow("no option near")
            << Args({"read", "--frobnicate"}) << "kdxctl: Unknown option 'frobnicate' (see --help)";
        // --probe is spelt correctly but belongs to ports, so the answer says that read does not
        // take it instead of guessing at a misspelling.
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
        // The list comparison requires exactly one line on standard error, so a usage text printed
        // after the message would fail.
        QCOMPARE(r.errLines(), QStringList{line});
        // With --json the same line is the object's error.
        const TRun j = Ctl(args << QStringLiteral("--json"));
        // The error in the object has no program name in front: mid() drops the 8 characters of
        // "kdxctl: ", so "kdxctl: read takes no --probe ..." is expected as "read takes no --probe
        // ...". The row's arguments were extended in place by --json, after the plain run had used
        // them.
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
        // The reader has to fail part of the way, because the summary names a device when it
        // failed. The 37 set here is the same 37 expected in "communication error at 37", so the
        // two must be changed together. The fault is set before kdxctl starts.
        TSimFaults silent;
        silent.silentFrom = 37;
        sims[0].setFaults(silent);
        QTemporaryDir dir;
        QString device = sims[0].portName();
        // This check makes the cut below valid: mid(5) drops the five characters of "/dev/",
        // turning "/dev/pts/3" into "pts/3".
        QVERIFY(device.startsWith(QLatin1String("/dev/pts/")));
        QString named = device.mid(5); // "pts/N"
        // For the link, the path handed to kdxctl and the name expected back are the same full
        // path. The pseudo-terminal behind it must not show up in the summary.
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
        // The summary is looked for as the last line, so other messages about the failure may come
        // before it. The JSON run below must give the same words in its own member.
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
        // %1 stands for the pseudo-terminal's name, which is known only once the simulated reader
        // has been started, so the test fills it in.
        QTest::newRow("apply") << "apply"
                               << "%1: unchanged (already as standard input)";
        QTest::newRow("verify") << "verify"
                                << "%1: equal to standard input";
    }
    void standardInputIsNamed()
    {
        QFETCH(QString, command);
        QFETCH(QString, line);
        // The reader holds shop.kdx while the text form, shop.toml, is sent in. Both commands can
        // end with 0 and these messages only if the two files describe the same setup, so they
        // have to be kept in step.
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
        // The words in "how" steer the test: it looks for "substitution" at the start, "louder" or
        // "2 MB" at the end, and "link" as the whole. Rewording a row can silently send it down
        // another branch; "named" is simply what matches none of these.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("source"); // in tests/data
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // on standard output, or standard error for 5
        QTest::newRow("<(text setup), equal") << "substitution"
                                              << "shop.toml" << 0 << "";
        // sed changes Medium to Maximum on its way through the pipe, so the piped side differs
        // from shop.kdx in one setting and diff ends with 1. FIFO and B are the test's
        // replacements for the two real names in the heading.
        QTest::newRow("<(text setup), different")
            << "substitution louder"
            << "shop.toml" << 1
            << "Setting  Key  FIFO  B\n"
               "Buzzer Volume  buzzer_volume  Maximum  Medium\n";
        QTest::newRow("named FIFO, .KDX") << "named"
                                          << "shop.kdx" << 0 << "";
        QTest::newRow("link to a FIFO, .KDX") << "link"
                                              << "shop.kdx" << 0 << "";
        // 2000000 bytes are written against the limit of 1048576. No file is needed, so "source"
        // is empty; the shell still gets a path as its second argument but does not use it.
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
            // bash is needed because <( ) is not part of plain sh. After -c and the script, the
            // next argument becomes $0, so $0 is kdxctl, $1 the source and $2 shop.kdx; quoting
            // them keeps paths with blanks whole. exec puts kdxctl in the shell's place, so the
            // exit code read below is its own.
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
            // Opening a FIFO blocks until the other end is opened too. The writer is therefore
            // started before kdxctl and not waited for until kdxctl has ended; waiting for it
            // earlier would hang. It also writes just once, so if kdxctl opened the FIFO a second
            // time it would find no writer there.
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
            QProcess writer;
            writer.start(QStringLiteral("sh"),
                         {QStringLiteral("-c"),
                          how.endsWith(QLatin1String("2 MB"))
                              ? QStringLiteral("yes 1 | head -c 2000000 > \"$0\"")
                              : QStringLiteral("cat \"$1\" > \"$0\""),
                          fifo, src});
            QVERIFY(writer.waitForStarted());
            // The writer already has the FIFO's real path, so from here on the variable can name
            // the link. kdxctl is given the link, and the replacement in its error text below
            // looks for the name it was given.
            if (how == QLatin1String("link")) {
                QVERIFY(QFile::link(fifo, dir.filePath(QStringLiteral("link"))));
                fifo = dir.filePath(QStringLiteral("link"));
            }
            r = Ctl({QStringLiteral("diff"), fifo, shop});
            // In the 2 MB row kdxctl stops before the writer is done. Once it has ended, nobody
            // reads the pipe and the writer is broken off, so how the writer ended is deliberately
            // not checked.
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

    // Each difference names its setting's key too: verify and apply after
    // the caption, diff in a column of its own.
    void differencesNameTheirKeys_data()
    {
        // The same difference is worded from three sides: verify names file and reader, apply goes
        // from the old value to the new one, and diff puts the reader's value in the first column
        // because the reader is its A.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("line");
        QTest::newRow("verify") << "verify"
                                << "  Buzzer Volume [buzzer_volume]: file Medium, reader Maximum";
        QTest::newRow("apply") << "apply"
                               << "  Buzzer Volume [buzzer_volume]: Maximum -> Medium";
        QTest::newRow("diff") << "diff"
                              << "Buzzer Volume  buzzer_volume  Maximum  Medium";
    }
    void differencesNameTheirKeys()
    {
        QFETCH(QString, command);
        QFETCH(QString, line);
        TConfigImage loud = LoadFile(kData + QStringLiteral("/shop.kdx"));
        // 0xCF clears bits 4 and 5 and 0x30 sets them both, leaving the other settings in this
        // byte alone: 0x22 & 0xCF is 0x02, and with 0x30 it becomes 0x32.
        loud[1] = quint8((loud[1] & 0xCF) | 0x30); // Buzzer Volume: Maximum
        Sims sims;
        QVERIFY(sims.start(1, loud));
        QStringList args{command};
        // diff compares two files unless told otherwise, so it needs --reader to take the reader
        // as one side. The other two commands talk to the reader anyway.
        if (command == QLatin1String("diff"))
            args << QStringLiteral("--reader");
        args << kData + QStringLiteral("/shop.kdx") << sims.portArgs();
        const TRun r = Ctl(args);
        // apply ends with 0 because it has written the difference away, while verify and diff
        // merely report it and end with 1.
        QCOMPARE(r.status, command == QLatin1String("apply") ? 0 : 1);
        const QStringList lines =
            QString::fromUtf8(r.out)
                .replace(QRegularExpression(QStringLiteral("  +")), QStringLiteral("  "))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One heading and one difference are expected: the heading is the reader's line for verify
        // and apply, and the column titles for diff. The check also protects lines[1], since a
        // failed QCOMPARE leaves the test.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], line);
        if (command == QLatin1String("diff"))
            QVERIFY2(lines[0].startsWith(QLatin1String("Setting  Key  reader ")),
                     qPrintable(lines[0]));
    }

    // With --json each difference has its key, and the values before and
    // after under the keys a text setup gives them: the bytes after a code
    // sequence's end with the sequence, the unused bits each by its key.
    void jsonDifferencesHaveKeysAndValues()
    {
        const TRun r =
            Ctl({QStringLiteral("diff"), QStringLiteral("--json"),
                 kData + QStringLiteral("/shop.kdx"), kData + QStringLiteral("/everybit.kdx")});
        QCOMPARE(r.status, 1);
        // Looking differences up by key makes the test independent of their order. A key that is
        // missing gives an empty object, so the comparison below fails instead of crashing.
        QMap<QString, QJsonObject> byKey;
        for (const QJsonValue &v : r.json().value(QStringLiteral("differences")).toArray())
            byKey.insert(v.toObject().value(QStringLiteral("key")).toString(), v.toObject());
        // The object is compared whole, so an added or dropped member fails as well. The extra
        // parentheses around the braces are needed because QCOMPARE is a macro and would otherwise
        // split its arguments at the commas inside them.
        QCOMPARE(
            byKey.value(QStringLiteral("buzzer_volume")),
            (QJsonObject{{QStringLiteral("setting"), QStringLiteral("Buzzer Volume")},
                         {QStringLiteral("a"), QStringLiteral("Medium")},
                         {QStringLiteral("b"), QStringLiteral("Minimum")},
                         {QStringLiteral("key"), QStringLiteral("buzzer_volume")},
                         {QStringLiteral("before"),
                          QJsonObject{{QStringLiteral("buzzer_volume"), QStringLiteral("Medium")}}},
                         {QStringLiteral("after"), QJsonObject{{QStringLiteral("buzzer_volume"),
                                                                QStringLiteral("Minimum")}}}}));
        // Both sides carry the same two keys, even where there are no bytes after the end:
        // shop.kdx gives an empty array and everybit.kdx gives 127. Without the empty array, the
        // values could not say that such bytes are to be cleared.
        const QJsonObject prefix = byKey.value(QStringLiteral("prefix_code"));
        QCOMPARE(prefix.value(QStringLiteral("after")).toObject(),
                 (QJsonObject{{QStringLiteral("prefix_code"), QStringLiteral("[Delete] [A] ")},
                              {QStringLiteral("after_end.prefix_code"), QJsonArray{127}}}));
        QCOMPARE(prefix.value(QStringLiteral("before")).toObject(),
                 (QJsonObject{{QStringLiteral("prefix_code"), QStringLiteral("[A] ")},
                              {QStringLiteral("after_end.prefix_code"), QJsonArray{}}}));
        // The unused bits form one difference under the key "unused", but its values have one key
        // per bit. A bit that is off is stated as 0 rather than left out, for the same reason as
        // the empty array above.
        const QJsonObject unused = byKey.value(QStringLiteral("unused"));
        QCOMPARE(unused.value(QStringLiteral("setting")).toString(), QStringLiteral("Unused Bits"));
        QCOMPARE(unused.value(QStringLiteral("after")).toObject(),
                 (QJsonObject{{QStringLiteral("unused.byte14_bit3"), 1},
                              {QStringLiteral("unused.byte79_bit4"), 1}}));
        QCOMPARE(unused.value(QStringLiteral("before")).toObject(),
                 (QJsonObject{{QStringLiteral("unused.byte14_bit3"), 0},
                              {QStringLiteral("unused.byte79_bit4"), 0}}));
    }

    // The values after, put together, are settings that make the reader
    // what the file says: applied as a JSON text setup (as the Ansible
    // module's settings are), the reader then verifies equal to the file.
    void differencesFeedBackAsSettings_data()
    {
        // The pair shop and everybit is run both ways because the directions test different
        // things: towards everybit bits have to be set, and back towards shop they have to be
        // cleared again by zeros and empty arrays.
        QTest::addColumn<QString>("reader"); // its setup, in tests/data
        QTest::addColumn<QString>("file");
        QTest::newRow("shop to every bit") << "shop.kdx"
                                           << "everybit.kdx";
        QTest::newRow("every bit to shop") << "everybit.kdx"
                                           << "shop.kdx";
        QTest::newRow("ascending to every bit") << "ascending.kdx"
                                                << "everybit.kdx";
    }
    void differencesFeedBackAsSettings()
    {
        QFETCH(QString, reader);
        QFETCH(QString, file);
        const QString target = kData + QLatin1Char('/') + file;
        Sims sims;
        QVERIFY(sims.start(1, LoadFile(kData + QLatin1Char('/') + reader)));
        const TRun v = Ctl(QStringList{QStringLiteral("verify"), QStringLiteral("--json"), target} +
                           sims.portArgs());
        QCOMPARE(v.status, 1);
        // One reader was started, so its result is the first and only entry of "ports".
        const QJsonArray diffs = v.json()
                                     .value(QStringLiteral("ports"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QStringLiteral("differences"))
                                     .toArray();
        // With a single difference, the merging below would prove little.
        QVERIFY(diffs.size() > 1);
        // Code names are read in the mode the setup states.
        const QJsonObject whole = Ctl({QStringLiteral("export"), QStringLiteral("--json"), target})
                                      .json()
                                      .value(QStringLiteral("settings"))
                                      .toObject();
        // These two are taken from the target's export because they are missing from the
        // differences when reader and file already agree on them. If they do differ, the loop
        // inserts the same key again with the target's value.
        QJsonObject settings{
            {QStringLiteral("interface"), whole.value(QStringLiteral("interface"))},
            {QStringLiteral("direct_scan_code"), whole.value(QStringLiteral("direct_scan_code"))}};
        // The loop flattens the differences into one object. One difference can add several keys,
        // as prefix_code does with after_end.prefix_code, so the inner loop copies every member of
        // "after" and not just the one named by "key".
        for (const QJsonValue &d : diffs) {
            const QJsonObject after = d.toObject().value(QStringLiteral("after")).toObject();
            for (auto it = after.begin(); it != after.end(); ++it)
                settings.insert(it.key(), it.value());
        }
        QTemporaryDir dir;
        const QString some = dir.filePath(QStringLiteral("some.json"));
        QFile f(some);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(settings).toJson());
        // Closing writes out what is still buffered; kdxctl, a separate process, might otherwise
        // read a shortened file.
        f.close();
        const TRun a = Ctl(QStringList{QStringLiteral("apply"), some} + sims.portArgs());
        QVERIFY2(a.status == 0, a.err.constData());
        // Comparing the reader's whole image with the file is stricter than the exit status: a
        // byte that no difference reported would still show up here.
        QCOMPARE(sims[0].image(), LoadFile(target));
    }

    // apply reads its setup from a FIFO as well, and writes what differs.
    void applyFromAFifo()
    {
        TConfigImage loud = LoadFile(kData + QStringLiteral("/shop.kdx"));
        loud[1] = quint8((loud[1] & 0xCF) | 0x30); // Buzzer Volume: Maximum
        Sims sims;
        QVERIFY(sims.start(1, loud));
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("shop.toml"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QProcess writer;
        writer.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("cat \"$1\" > \"$0\""), fifo,
                      kData + QStringLiteral("/shop.toml")});
        // The writer must be running before apply starts, since each blocks on the FIFO until the
        // other opens it. It is waited for after apply has finished reading.
        QVERIFY(writer.waitForStarted());
        const TRun r = Ctl(QStringList{QStringLiteral("apply"), fifo} + sims.portArgs());
        writer.waitForFinished(60000);
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromUtf8(r.out),
                 QStringLiteral("%1: changed 1 setting(s)\n"
                                "  Buzzer Volume [buzzer_volume]: Maximum -> Medium\n")
                     .arg(sims[0].portName()));
        // The setup came in as text, yet the image must equal shop.kdx byte for byte. So the one
        // change was written and nothing else was touched.
        QCOMPARE(sims[0].image(), LoadFile(kData + QStringLiteral("/shop.kdx")));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The .moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCtlUsage)
#include "tst_ctlusage.moc"
