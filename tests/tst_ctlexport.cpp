// kdxctl export, and text setups (TOML and JSON) read back by write, apply,
// verify and diff as a process against simulated readers: whole setups,
// setups that name only some settings (put on what each reader holds),
// standard input, and bad text that writes nothing to any reader.

#include "ctl/ctl.h"
#include "ctlutil.h"
#include "simreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ctlutil;

namespace {

// Runs kdxctl as a process, feeds its exported or hand-written setup text back to it, and compares
// the status, the output and what the readers ended up with. Most tests take the same path: text
// goes through WriteText into a temporary folder, or straight to standard input, then Ctl or
// CtlWithInput runs the command against the ports of a Sims. A simulated reader is then checked
// twice, by image() for the bytes it holds and by log() for the exact commands it got, in order.
// The expected logs are put together from the small lists below with Reads() and Writes().
const QString kData = QStringLiteral(KDX_TEST_DATA);
const QString kShop = kData + QStringLiteral("/shop.kdx");

// Expected once after the writes of a run and before the read-back. A run that writes nothing does
// not send it.
const QStringList kClose{QStringLiteral("8400")};
// A list of one empty entry, not an empty list: adding it to an expected log stands for one more
// command. The write command starts with it, while apply, verify and export do not.
const QStringList kProbe{QString()};

// Returns the path even when writing fails, with only a warning in the test log, so the failure
// then shows in the caller's checks on kdxctl. The file is closed when f goes out of scope, so the
// whole text is there before the caller starts the process.
QString WriteText(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

const QStringList kQuiet{QStringLiteral("-q")};

} // namespace

// Qt Test calls each private slot as a test, and a slot X with an X_data beside it once for each
// row X_data adds. The class has no fields: each test makes its own readers and temporary folder,
// so no test depends on the order or outcome of another.
class TestCtlExport : public QObject
{
    Q_OBJECT

private slots:
    // The exported text, given to write as a file or on standard input,
    // writes the same 80 bytes, without reading first (it names them all).
    void exportedTextWritesTheSameImage_data()
    {
        QTest::addColumn<bool>("stdinput");
        QTest::addColumn<bool>("rs232");
        QTest::newRow("file") << false << false;
        QTest::newRow("standard input") << true << false;
        QTest::newRow("rs232 names") << false << true;
    }
    void exportedTextWritesTheSameImage()
    {
        QFETCH(bool, stdinput);
        QFETCH(bool, rs232);
        QStringList args{QStringLiteral("export"), kShop};
        // The option changes the names in the text, not the bytes: the same code is "[Tab]" in one
        // interface and "[HT]" in the other. That is why all rows below expect the same image.
        if (rs232)
            args << QStringLiteral("--rs232");
        const TRun ex = Ctl(args);
        QCOMPARE(ex.status, 0);
        QVERIFY(ex.err.isEmpty());
        QVERIFY(ex.out.contains("buzzer_volume = \"Medium\""));
        QVERIFY(ex.out.contains(rs232 ? "interface = \"RS232\"" : "interface = \"KBD Wedge\""));
        QVERIFY(ex.out.contains(rs232 ? "interfix_code = \"[HT] \"" : "interfix_code = \"[Tab] \""));

        Sims sims;
        QVERIFY(sims.start(1));
        QTemporaryDir dir;
        const QString file = WriteText(dir, QStringLiteral("shop.toml"), ex.out);
        // The two ways differ only in where the text comes from: "-" makes write read standard
        // input, which CtlWithInput fills with the exported bytes.
        const TRun w = stdinput
                           ? CtlWithInput(QStringList{QStringLiteral("write"), QStringLiteral("-")} +
                                              kQuiet + sims.portArgs(),
                                          ex.out)
                           : Ctl(QStringList{QStringLiteral("write"), file} + kQuiet +
                                 sims.portArgs());
        QCOMPARE(w.status, 0);
        QCOMPARE(sims[0].image(), LoadFile(kShop));
        // The complete conversation: probe, all the writes, close, then one read-back. A text that
        // named only some settings would put a Reads() between the probe and the writes, as
        // writeOfSomeSettingsReadsFirst expects.
        QCOMPARE(sims[0].log(), kProbe + Writes(LoadFile(kShop)) + kClose + Reads());
    }

    // Runs the same export twice, to a named file and to "-", and compares the bytes. The heading
    // names the source and not the destination, so even that line has to match.
    void exportWritesAFileOrStandardOutput()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("shop.toml"));
        const TRun toFile = Ctl({QStringLiteral("export"), kShop, QStringLiteral("-o"), out});
        QCOMPARE(toFile.status, 0);
        QVERIFY(toFile.out.isEmpty());
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray written = f.readAll();
        const TRun toStdout = Ctl({QStringLiteral("export"), kShop, QStringLiteral("-o"),
                                   QStringLiteral("-")});
        QCOMPARE(toStdout.status, 0);
        QCOMPARE(toStdout.out, written);
        // The named file must be the only one in the folder, so a temporary file left beside it
        // would fail here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("shop.toml")});
        // The file read back by show says what the .KDX file says.
        const TRun a = Ctl({QStringLiteral("show"), out});
        const TRun b = Ctl({QStringLiteral("show"), kShop});
        QCOMPARE(a.status, 0);
        QCOMPARE(a.out, b.out);
    }

    // A newline in the setup file's name stays in the heading comment (as
    // "<LF>"): the name can neither break the text nor slip a setting into
    // it, and the text reads back as the same setup.
    void exportOfANameWithANewline()
    {
        QTemporaryDir dir;
        // The middle line of the name is a valid setting by itself. The shop's volume is "Medium",
        // so if that line got out of the comment, the text would either not parse or differ from
        // the shop's setup in the diff below.
        const QString name = dir.filePath(QStringLiteral("till\nbuzzer_volume = \"Off\"\n.kdx"));
        QVERIFY(QFile::copy(kShop, name));
        const QString text = dir.filePath(QStringLiteral("till.toml"));
        const TRun w = Ctl({QStringLiteral("export"), name, QStringLiteral("-o"), text});
        QCOMPARE(w.status, 0);
        QFile f(text);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.readLine();
        // Both values go in with one call of arg(), which fills the places in a single pass. With
        // two calls in a row, a "%1" inside the folder's path would be taken for a place to fill.
        QCOMPARE(head, QStringLiteral("# KDX 7704 setup, exported by kdxctl %1 from %2.\n")
                           .arg(QStringLiteral(KDX_VERSION),
                                dir.filePath(QStringLiteral("till<LF>buzzer_volume = \"Off\"<LF>.kdx")))
                           .toUtf8());
        const TRun same = Ctl({QStringLiteral("diff"), text, kShop});
        QCOMPARE(same.status, 0);
        QCOMPARE(same.out, QByteArray());
        // The same on standard output.
        const TRun out = Ctl({QStringLiteral("export"), name});
        QCOMPARE(out.status, 0);
        // The heading was read from this file above, so it has to go back to the start to compare
        // the whole text.
        QVERIFY(f.seek(0));
        QCOMPARE(out.out, f.readAll());
    }

    // The destination is an existing folder, which cannot be opened as a file. That is a file
    // error (status 5), not a usage error (2), and the one error line has to name the folder.
    void exportRefusesWhatItCannotWrite()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        const TRun r = Ctl({QStringLiteral("export"), kShop, QStringLiteral("-o"),
                            dir.filePath(QStringLiteral("folder"))});
        QCOMPARE(r.status, 5);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.err.contains("folder"), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    // export --json prints the same keys; the object read back as a setup
    // (whole, or only its settings) writes the same image.
    void exportJsonReadsBack_data()
    {
        // The whole output wraps the settings in an object with "command", "exit_status" and
        // "source". The second row gives only the inner object, so apply has to accept both forms.
        QTest::addColumn<bool>("whole");
        QTest::newRow("what export printed") << true;
        QTest::newRow("its settings") << false;
    }
    void exportJsonReadsBack()
    {
        QFETCH(bool, whole);
        const TRun ex = Ctl({QStringLiteral("export"), kShop, QStringLiteral("--json")});
        QCOMPARE(ex.status, 0);
        const QJsonObject doc = ex.json();
        QCOMPARE(doc.value(QStringLiteral("command")).toString(), QStringLiteral("export"));
        // The default of -1 makes a missing key fail, where a plain toInt() would give the 0 that
        // is expected.
        QCOMPARE(doc.value(QStringLiteral("exit_status")).toInt(-1), 0);
        QCOMPARE(doc.value(QStringLiteral("source")).toString(), kShop);
        const QJsonObject settings = doc.value(QStringLiteral("settings")).toObject();
        QCOMPARE(settings.value(QStringLiteral("buzzer_volume")).toString(),
                 QStringLiteral("Medium"));
        // Numbers have to be JSON numbers: toInt() gives 0 for a string, so "10" in quotes would
        // fail here.
        QCOMPARE(settings.value(QStringLiteral("inter_character_delay")).toInt(), 10);
        QCOMPARE(settings.value(QStringLiteral("format1.field1.length")).toInt(), 5);
        QCOMPARE(settings.value(QStringLiteral("postfix_code")).toString(),
                 QStringLiteral("[Enter] "));

        Sims sims;
        QVERIFY(sims.start(1));
        QTemporaryDir dir;
        const QByteArray text = whole ? ex.out : QJsonDocument(settings).toJson();
        const QString file = WriteText(dir, QStringLiteral("shop.json"), text);
        const TRun apply =
            Ctl(QStringList{QStringLiteral("apply"), file, QStringLiteral("--json")} +
                sims.portArgs());
        QCOMPARE(apply.status, 0);
        QCOMPARE(apply.json().value(QStringLiteral("changed")).toBool(), true);
        QCOMPARE(sims[0].image(), LoadFile(kShop));
    }

    // Exports one setup from three sources, a reader, a file and the default, and expects the same
    // text below the heading from each. The reader is started holding the shop's setup, so the
    // file's text is the reference for all.
    void exportTheReaderAndTheDefault()
    {
        Sims sims;
        QVERIFY(sims.start(1, LoadFile(kShop)));
        const TRun reader =
            Ctl(QStringList{QStringLiteral("export"), QStringLiteral("--reader")} + kQuiet +
                sims.portArgs());
        QCOMPARE(reader.status, 0);
        // Export reads each address once and sends nothing else: no probe, no write and no close.
        QCOMPARE(sims[0].log(), Reads());
        const TRun file = Ctl({QStringLiteral("export"), kShop});
        // The same text apart from the heading line that names the origin.
        auto body = [](const QByteArray &t) { return t.mid(t.indexOf('\n')); };
        QCOMPARE(body(reader.out), body(file.out));
        QVERIFY(reader.out.startsWith("# KDX 7704 setup, exported by kdxctl"));
        QVERIFY(reader.out.left(reader.out.indexOf('\n')).contains(sims[0].portName().toUtf8()));

        // --default takes default.kdx from the folder the program runs in, so the copy goes into a
        // folder of its own that is passed to Ctl as the working directory.
        QTemporaryDir work;
        QVERIFY(QFile::copy(kShop, work.filePath(QStringLiteral("default.kdx"))));
        const TRun def = Ctl({QStringLiteral("export"), QStringLiteral("--default")}, work.path());
        QCOMPARE(def.status, 0);
        QCOMPARE(body(def.out), body(file.out));
    }

    // A setup that names some settings changes only those, on top of what
    // each reader holds; a second run finds nothing to do.
    void applyOfSomeSettingsKeepsTheRest()
    {
        // The two readers hold different setups, so a run that put one reader's bytes on the other
        // would fail. Address 1 gets the extremes, all bits clear and all bits set, to show that
        // bits beside the volume survive in both states.
        TConfigImage a = SampleImage(1), b = SampleImage(2);
        a[1] = 0x00;
        b[1] = 0xFF;
        Sims sims;
        QVERIFY(sims.start(2));
        sims[0].setImage(a);
        sims[1].setImage(b);
        QTemporaryDir dir;
        const QString file = WriteText(dir, QStringLiteral("volume.toml"),
                                       "# the buzzer only\nbuzzer_volume = \"Medium\"\n");
        const TRun r = Ctl(QStringList{QStringLiteral("apply"), file} + kQuiet + sims.portArgs());
        QCOMPARE(r.status, 0);
        // The volume is the two bits 0x30 of address 1, and "Medium" is 0x20 there. 0x00 has no
        // other bits to keep and becomes 0x20; 0xFF keeps 0xCF and takes 0x20, which gives 0xEF.
        TConfigImage wantA = a, wantB = b;
        wantA[1] = 0x20;
        wantB[1] = 0xEF;
        QCOMPARE(sims[0].image(), wantA);
        QCOMPARE(sims[1].image(), wantB);
        // Only address 1 differs: 0x00 becomes 0x20 on one, 0xFF 0xEF on the other.
        QCOMPARE(sims[0].log(), Reads() + QStringList{QStringLiteral("82000120")} + kClose + Reads());
        QCOMPARE(sims[1].log(), Reads() + QStringList{QStringLiteral("820001EF")} + kClose + Reads());
        QVERIFY2(r.out.contains("changed 1 setting(s)") && r.out.contains("Buzzer Volume"),
                 r.out.constData());

        // Without this the logs would still hold the first run's commands, and the checks below
        // look at the second run alone.
        sims[0].clearLog();
        sims[1].clearLog();
        const TRun again = Ctl(QStringList{QStringLiteral("apply"), file, QStringLiteral("--json")} +
                               sims.portArgs());
        QCOMPARE(again.status, 0);
        QCOMPARE(again.json().value(QStringLiteral("changed")).toBool(), false);
        // One read and nothing after it: with no byte to change there is no write, so no close and
        // no read-back either.
        QCOMPARE(sims[0].log(), Reads());
        QCOMPARE(sims[1].log(), Reads());
    }

    // Unlike apply, write sends every address even when the text names few settings. It therefore
    // reads the reader first, puts the named settings on that image and writes the whole of it
    // back.
    void writeOfSomeSettingsReadsFirst()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        const TConfigImage before = SampleImage();
        const QByteArray text = "interface = \"RS232\"\nprefix_code = \"[STX] \"\n"
                                "[format2]\nmin_length = 7\n";
        const TRun r = CtlWithInput(QStringList{QStringLiteral("write"), QStringLiteral("-")} +
                                        kQuiet + sims.portArgs(),
                                    text);
        QCOMPARE(r.status, 0);
        TConfigImage want = before;
        // "[STX] " is one code, 02, at address 2, and the rest of the prefix, addresses 3 to 5, is
        // cleared. The interface line changes no byte of its own; it only decides how the code's
        // name is read. Address 20 below is the minimum length of format 2.
        want[2] = 0x02;
        want[3] = want[4] = want[5] = 0;
        want[20] = 7;
        QCOMPARE(sims[0].image(), want);
        QCOMPARE(sims[0].log(), kProbe + Reads() + Writes(want) + kClose + Reads());
    }

    // verify compares only the settings the text names.
    void verifyComparesOnlyTheNamedSettings()
    {
        TConfigImage image = SampleImage();
        image[1] = 0x30; // volume Maximum, every option off
        Sims sims;
        QVERIFY(sims.start(1, image));
        QTemporaryDir dir;
        // Both texts here name the same two settings, and the second one agrees with the reader in
        // each. Only the volume can then differ, which is what makes a single entry in the
        // differences certain.
        const QString same = WriteText(dir, QStringLiteral("same.json"),
                                       R"({"buzzer_volume": "Maximum", "direct_scan_code": false})");
        const TRun eq = Ctl(QStringList{QStringLiteral("verify"), same} + kQuiet + sims.portArgs());
        QCOMPARE(eq.status, 0);
        QVERIFY(eq.out.contains("equal to"));

        const QString other = WriteText(dir, QStringLiteral("other.json"),
                                        R"({"buzzer_volume": "Off", "direct_scan_code": false})");
        const TRun ne = Ctl(QStringList{QStringLiteral("verify"), other, QStringLiteral("--json")} +
                            sims.portArgs());
        QCOMPARE(ne.status, 1);
        const QJsonArray diffs = ne.json()
                                     .value(QStringLiteral("ports"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QStringLiteral("differences"))
                                     .toArray();
        QCOMPARE(diffs.size(), 1);
        QCOMPARE(diffs.at(0).toObject().value(QStringLiteral("setting")).toString(),
                 QStringLiteral("Buzzer Volume"));
        QCOMPARE(diffs.at(0).toObject().value(QStringLiteral("file")).toString(),
                 QStringLiteral("Off"));
        QCOMPARE(diffs.at(0).toObject().value(QStringLiteral("reader")).toString(),
                 QStringLiteral("Maximum"));
        // Two runs, one read each. Verify neither probes nor writes, and the image check below
        // confirms that the reader is left as it was.
        QCOMPARE(sims[0].log(), Reads() + Reads());
        QCOMPARE(sims[0].image(), image);
    }

    // diff puts a text that names some settings on the other side.
    void diffComparesOnlyTheNamedSettings()
    {
        QTemporaryDir dir;
        const QString some = WriteText(dir, QStringLiteral("some.toml"),
                                       "buzzer_volume = \"Medium\"\ninter_character_delay = 11\n");
        // The text agrees with the shop on the volume and differs in the delay, 11 against 10. The
        // output is then a heading line and one difference, and status 1 says different, not
        // failed.
        const TRun r = Ctl({QStringLiteral("diff"), some, kShop});
        QCOMPARE(r.status, 1);
        const QStringList lines =
            QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The values stand in the order the sources were given: 11 from the text first, then 10
        // from the shop's file.
        QVERIFY2(lines[1].contains(QRegularExpression(QStringLiteral("^Inter-Character Delay +inter_character_delay +11 +10$"))),
                 qPrintable(lines[1]));
        // Now the partial text is the second source and is JSON on standard input. No option says
        // which format it is, and the run below sends TOML the same way.
        const TRun eq = CtlWithInput({QStringLiteral("diff"), kShop, QStringLiteral("-")},
                                     "{\"buzzer_volume\": \"Medium\"}");
        QCOMPARE(eq.status, 0);
        QVERIFY(eq.out.isEmpty());
        // One side has to be a whole setup. Two texts that each name only some settings are
        // refused as a usage error, before any comparison is printed.
        const TRun both = CtlWithInput({QStringLiteral("diff"), some, QStringLiteral("-")},
                                       "buzzer_volume = \"Off\"\n");
        QCOMPARE(both.status, 2);
        QCOMPARE(both.errLines().size(), 1);
    }

    // A text that states its interface is compared and shown in that
    // interface's code names (02 is "[STX]" in RS232, another key in KBD
    // Wedge), unless --rs232 says otherwise for the whole run.
    void textsInterfaceNamesTheCodes()
    {
        QTemporaryDir dir;
        const QString rs232 = WriteText(dir, QStringLiteral("rs232.toml"),
                                        "interface = \"RS232\"\nprefix_code = \"[STX] \"\n");
        const TRun r = Ctl({QStringLiteral("diff"), rs232, kShop});
        QCOMPARE(r.status, 1);
        const QStringList lines =
            QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A heading and the prefix only. The text says RS232 and the shop's file is shown as KBD
        // Wedge by default, yet the interface itself makes no line, since it names codes and is
        // not a setting that is compared.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith(QLatin1String("Prefix Code")) &&
                     lines[1].contains(QLatin1String("[STX]")),
                 qPrintable(lines[1]));
        // Exported, it keeps its interface.
        const TRun out = Ctl({QStringLiteral("export"), kShop, QStringLiteral("--rs232")});
        QCOMPARE(out.status, 0);
        QVERIFY(out.out.contains("interface = \"RS232\""));
    }

    // Bad text: one line with the file, line and column and what was
    // expected, status 5, and not one byte to any reader.
    void badTextWritesNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("says");
        QTest::newRow("write unknown key")
            << "write" << QByteArray("buzzer_volume = \"Off\"\nbuzer = 1\n") << ":2:1: "
            << "did you mean \"buzzer_volume\"?";
        // Columns count from 1 and point at the value: "max_length = " is 13 characters, so 300
        // starts at 14.
        QTest::newRow("apply out of range")
            << "apply" << QByteArray("[format1]\nmax_length = 300\n") << ":2:14: "
            << "0 to 255";
        // "[Enter]" is a good name in KBD Wedge, as the shop's own postfix shows, but the text
        // says RS232, so the name is looked up there and refused. The place is the opening quote
        // of the value, after the 15 characters of "postfix_code = ".
        QTest::newRow("verify code name")
            << "verify" << QByteArray("interface = \"RS232\"\npostfix_code = \"[Enter] \"\n")
            << ":2:16: " << "[Enter]";
        // The space before the key counts too: the key with its quotes takes columns 2 to 16, then
        // come the colon and a space, so the value starts at 19.
        QTest::newRow("apply json")
            << "apply" << QByteArray("{\n \"buzzer_volume\": \"Loud\"\n}") << ":2:19: "
            << "\"Maximum\"";
        // Only the line is fixed for a syntax error; the column is left open.
        QTest::newRow("write toml syntax") << "write" << QByteArray("buzzer_volume = \"Off\n")
                                           << ":1:" << "not valid TOML";
    }
    void badTextWritesNothing()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, text);
        QFETCH(QString, place);
        QFETCH(QString, says);
        Sims sims;
        QVERIFY(sims.start(2));
        QTemporaryDir dir;
        // The name ends in .txt for TOML and JSON rows alike, so the format cannot come from the
        // file's extension.
        const QString file = WriteText(dir, QStringLiteral("bad.txt"), text);
        // The same readers serve both passes and their logs are not cleared, so the checks at the
        // end of the second pass cover both.
        for (const bool stdinput : {false, true}) {
            const TRun r =
                stdinput ? CtlWithInput(QStringList{command, QStringLiteral("-")} + sims.portArgs(),
                                        text)
                         : Ctl(QStringList{command, file} + sims.portArgs());
            QCOMPARE(r.status, 5);
            QCOMPARE(r.errLines().size(), 1);
            const QString line = r.errLines().front();
            const QString name = stdinput ? QStringLiteral("standard input") : file;
            QVERIFY2(line.startsWith(QStringLiteral("kdxctl: ") + name + place), qPrintable(line));
            QVERIFY2(line.contains(says), qPrintable(line));
            QVERIFY(r.out.isEmpty());
            // Not even the probe may be sent: the text has to be found good before the first
            // command to any port.
            QVERIFY(sims[0].log().isEmpty());
            QVERIFY(sims[1].log().isEmpty());
        }
    }

    // With --json the message goes into the object's "error", starting with the place and without
    // the "kdxctl: " of the plain error line. Column 17 is the opening quote of "Loud", after the
    // 16 characters of "buzzer_volume = ".
    void badTextInJsonOutput()
    {
        Sims sims;
        QVERIFY(sims.start(1));
        const TRun r = CtlWithInput(QStringList{QStringLiteral("apply"), QStringLiteral("-"),
                                                QStringLiteral("--json")} +
                                        sims.portArgs(),
                                    "buzzer_volume = \"Loud\"\n");
        QCOMPARE(r.status, 5);
        QCOMPARE(r.json().value(QStringLiteral("exit_status")).toInt(), 5);
        // The default of true makes a missing "changed" fail, since false is what is expected.
        QCOMPARE(r.json().value(QStringLiteral("changed")).toBool(true), false);
        QVERIFY2(r.json().value(QStringLiteral("error")).toString().startsWith(
                     QStringLiteral("standard input:1:17: buzzer_volume: ")),
                 r.out.constData());
        QVERIFY(sims[0].log().isEmpty());
    }

    void wholeSetupsOnlyForShowAndExport_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("show") << "show";
        QTest::newRow("export") << "export";
    }
    // Show and export have no reader whose values could fill in the rest, so a text with only some
    // settings is refused with status 5, and the message names the setting found. The second half
    // checks that "-" itself is not what was refused, by sending a whole setup the same way.
    void wholeSetupsOnlyForShowAndExport()
    {
        QFETCH(QString, command);
        const TRun r = CtlWithInput({command, QStringLiteral("-")}, "buzzer_volume = \"Off\"\n");
        QCOMPARE(r.status, 5);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.err.contains("buzzer_volume") && r.err.contains("only some settings"),
                 r.err.constData());
        QVERIFY(r.out.isEmpty());
        // A .KDX file on standard input is read as the window reads it.
        QFile kdx(kShop);
        QVERIFY(kdx.open(QIODevice::ReadOnly));
        const TRun ok = CtlWithInput({command, QStringLiteral("-")}, kdx.readAll());
        QCOMPARE(ok.status, 0);
        // The output has to match the run on the file itself, except that "standard input" stands
        // wherever the file's path was printed.
        QCOMPARE(ok.out, Ctl({command, kShop}).out.replace(kShop.toUtf8(), "standard input"));
    }

    // Export takes exactly one source, so none and two are both refused. The last row asks for
    // every reader, which would be more than one setup in a single text.
    void exportUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no source") << QStringList{QStringLiteral("export")};
        QTest::newRow("two sources") << QStringList{QStringLiteral("export"), kShop, kShop};
        QTest::newRow("all") << QStringList{QStringLiteral("export"), QStringLiteral("--reader"),
                                            QStringLiteral("--all")};
    }
    void exportUsageErrors()
    {
        QFETCH(QStringList, args);
        const TRun r = Ctl(args);
        // Status 2 is for the command line itself, as against 5 for a file or text that cannot be
        // used.
        QCOMPARE(r.status, 2);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY(r.out.isEmpty());
    }
};

// Makes a main() with a QCoreApplication, so the tests run without a display. The .moc file has to
// be included below because the class with Q_OBJECT is declared in a .cpp file and not in a
// header.
QTEST_GUILESS_MAIN(TestCtlExport)
#include "tst_ctlexport.moc"
