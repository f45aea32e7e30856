// Text setups (TOML, JSON) in the window: File, Open takes them, told by
// their content, a whole one replacing the image and a partial one changing
// only what it names; a fault in the text is shown with its line and column
// and changes nothing; Save As writes TOML and Save keeps the file's type.
#include "core/textsetup.h"
#include "testutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

using namespace testutil;

namespace {

// KDX_TEST_DATA must expand to a string literal, since it is joined with the "/" at compile time.
QString Fixture(const char *name) { return QStringLiteral(KDX_TEST_DATA "/") + QLatin1String(name); }

// The marker for an unreadable file is not empty, so a missing fixture or output fails the
// comparison or the parse that follows instead of passing for an empty file.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Opened without QIODevice::Text, so the bytes, "\r\n" included, reach the disk as given. The file
// is closed when f goes out of scope, before the window opens it.
bool WriteFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// The image of tests/data/shop.kdx, whose export is tests/data/shop.toml.
TConfigImage Shop()
{
    // The table must not outgrow the image: std::copy checks no bounds. Byte 0 is the delay (10);
    // byte 1 is 34 = 0x22, which is volume "Medium" (2 in bits 4 and 5) together with the
    // start/stop bit 0x02; byte 2 is 65, the prefix [A].
    TConfigImage image{};
    const quint8 bytes[] = {10, 34,  65, 0, 0, 0,  9, 0, 0, 0,  13, 0, 0, 0, 114, 10, 40, 59, 0, 0,
                            0,  0,   0,  0, 0, 133, 0, 0, 0, 61, 0,  0, 0, 0, 0,   0,  0,  88, 0, 0,
                            0,  0,   0,  0, 0, 0,   18, 96, 0, 0, 0, 0, 0, 0, 0,   0,  0,  0,  0, 0,
                            0,  0,   0,  0, 0, 0,   0,  0,  0, 0, 0, 0, 0, 0, 0,   0,  0,  0,  0, 1};
    std::copy(std::begin(bytes), std::end(bytes), image.begin());
    return image;
}

// Types a name into a file dialog's name box and presses its accept button.
void TypeFileName(QFileDialog *dlg, const QString &name)
{
    // "fileNameEdit" is the object name of the name box in Qt's own file dialog; a native dialog
    // has no such child. A failed QVERIFY returns from this helper only, and the caller runs on.
    auto edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

// Each test and each data row starts its own window on a freshly written default.kdx and a fresh
// simulated reader. The window is a local of the test, so it is gone before cleanup() takes the
// reader away.
class TextFilesTest : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run, so a file written by one row is still there for the next.
    WorkFolder dir;
    std::unique_ptr<TSimReader> sim;
    // default.kdx: delay 20, "Minimum", a prefix [A], tracks 1 to 3.
    TConfigImage defaults{};

    // The result is null when the start ends in a message box that nothing answers, so the tests
    // check it before using the window.
    std::unique_ptr<TMain> startMain() { return StartMain(*sim); }

    // File, Open of `path` through the Open dialog; returns the messages shown.
    QList<MessageSeen> openThroughDialog(TMain &w, const QString &path, QStringList *filters = nullptr)
    {
        // The callback has to be set before trigger(), which returns only once the dialog is
        // closed. That is also why it may capture the arguments by reference.
        whenModal([&](QWidget *d) {
            auto dlg = qobject_cast<QFileDialog *>(d);
            QVERIFY(dlg);
            // Read while the dialog is still open: the Return key in TypeFileName closes it.
            if (filters)
                *filters = dlg->nameFilters();
            TypeFileName(dlg, path);
        });
        // Without a log to answer it, a message of the window would count as unexpected and fail
        // the test, so the log is set up before the action runs.
        MessageLog log;
        w.OpenItem->trigger();
        // Runs the event loop a little longer, so that a message shown after trigger() has
        // returned is in the log too.
        QTest::qWait(50);
        return log.seen;
    }

    // Keeps no log of messages: a caller that expects one makes its own MessageLog first, as
    // saveAsRefusesOtherExtensions does.
    void saveAsThroughDialog(TMain &w, const QString &path, const QString &filter = QString())
    {
        whenModal([&](QWidget *d) {
            auto dlg = qobject_cast<QFileDialog *>(d);
            QVERIFY(dlg);
            // The type has to be chosen before the name is accepted, as it supplies a missing
            // extension: "plain" is saved as "plain.toml".
            if (!filter.isEmpty())
                dlg->selectNameFilter(filter);
            TypeFileName(dlg, path);
        });
        w.SaveAs1->trigger();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Volume is held in bits 4 and 5 of byte 1, so 0x10 is choice 1, "Minimum". In byte 14,
        // 0x70 sets bits 4, 5 and 6, one for each of tracks 1 to 3.
        defaults[0] = 20;
        defaults[1] = 0x10;
        defaults[2] = 65;
        defaults[14] = 0x70;
    }
    void init()
    {
        // Written anew each time and before the window starts, as the window takes its first image
        // from it.
        QVERIFY(dir.writeDefaults(defaults));
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
    }
    void cleanup()
    {
        // A watcher left waiting by a failed test would otherwise answer a box of the next one.
        cancelWatchers();
        sim.reset();
    }

    void openDialogOffersText()
    {
        auto w = startMain();
        QVERIFY(w);
        QStringList filters;
        const QString path = dir.filePath(QStringLiteral("shop.toml"));
        QVERIFY(QFile::copy(Fixture("shop.toml"), path));
        QVERIFY(openThroughDialog(*w, path, &filters).isEmpty());
        QCOMPARE(filters, (QStringList{QStringLiteral("Setup File (*.KDX)"),
                                       QStringLiteral("Setup as text (*.toml *.json)")}));
        QCOMPARE(w->cur_image, Shop());
        // The folder outlives this test and later ones use the same name; QFile::copy also refuses
        // to overwrite a file that exists.
        QVERIFY(QFile::remove(path));
    }

    // Each text is opened on the window's image of default.kdx, with 150
    // typed into the delay field (not yet in the image).
    void opensTextSetup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<QByteArray>("changes"); // address=value pairs on the defaults, delay 150
        QTest::addColumn<QString>("prefix");     // the prefix field's text afterwards

        // A whole setup: the image is the text's alone.
        QTest::newRow("whole TOML") << "shop.toml" << ReadAll(Fixture("shop.toml")) << false
                                    << QByteArray("whole") << "[A] ";
        // The extension says nothing here: the file must be taken as JSON by its content alone.
        QTest::newRow("whole JSON, another name")
            << "shop.setup"
            << QJsonDocument(ExportJsonSettings(Shop(), TInterface::KbdWedge)).toJson() << false
            << QByteArray("whole") << "[A] ";
        // The typed delay stays, as the text does not name it. Volume "Maximum" is 3, so bits 4
        // and 5 of byte 1 turn 0x10 into 0x30, and [B] [C] become 66 and 67 at bytes 2 and 3.
        QTest::newRow("partial TOML") << "volume.toml"
                                      << QByteArray("buzzer_volume = \"Maximum\"\n"
                                                    "direct_scan_code = \"Off\"\n"
                                                    "prefix_code = \"[B] [C] \"\n")
                                      << false << QByteArray("0=150 1=0x30 2=66 3=67") << "[B] [C] ";
        // The delay named in the text wins over the typed 150, and track 1 off clears 0x10 of byte
        // 14: 0x70 becomes 0x60.
        QTest::newRow("partial JSON") << "tracks.json"
                                      << QByteArray("{ \"enable_track1_reading\": \"Off\",\n"
                                                    "  \"inter_character_delay\": 7 }\n")
                                      << false << QByteArray("0=7 14=0x60") << "[A] ";
        // The text states no interface, so the window's RS232 choice decides how [STX] is read:
        // code 2.
        QTest::newRow("partial, codes named as RS232")
            << "rs232.toml" << QByteArray("prefix_code = \"[STX] \"\n") << true
            << QByteArray("0=150 2=2") << "[STX] ";
        // The stated interface governs only the reading of the names ([ETX] is 3, at byte 10); the
        // window stays on its own.
        QTest::newRow("partial, interface stated")
            << "stated.toml" << QByteArray("interface = \"RS232\"\npostfix_code = \"[ETX] \"\n")
            << false << QByteArray("0=150 10=3") << "[A] ";
    }
    void opensTextSetup()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(bool, rs232);
        QFETCH(QByteArray, changes);
        QFETCH(QString, prefix);
        auto w = startMain();
        QVERIFY(w);
        if (rs232)
            QTest::mouseClick(w->RadioButton2, Qt::LeftButton);
        QCOMPARE(w->RadioButton2->isChecked(), rs232);
        // Set in the control only. The open has to take it into the image before it lays a partial
        // text on top, which the "0=150" of the rows checks.
        w->delay->setValue(150);
        const QString path = dir.filePath(name);
        QVERIFY(WriteFile(path, text));
        {
            MessageLog log;
            w->openSetupFile(path);
            QTest::qWait(20);
            // value(0) gives an empty message when the list is empty, where seen[0] would be out
            // of range; the description may be formed even if the check passes.
            QVERIFY2(log.seen.isEmpty(), qPrintable(log.seen.value(0).text));
        }

        TConfigImage expected = defaults;
        if (changes == "whole") {
            expected = Shop();
        } else {
            // A pair such as "1=0x30" sets byte 1 to 48: base 0 lets the value be hexadecimal or
            // decimal, while the address is read as decimal.
            for (const QByteArray &pair : changes.split(' ')) {
                const QList<QByteArray> av = pair.split('=');
                expected[av[0].toInt()] = quint8(av[1].toInt(nullptr, 0));
            }
        }
        QCOMPARE(w->cur_image, expected);
        QCOMPARE(w->file_name, path);
        QCOMPARE(w->windowTitle(), QStringLiteral("KDX 7704 Configuration Program - ") + path);
        // The controls show the new image.
        QCOMPARE(w->delay->value(), int(expected[0]));
        QCOMPARE(w->volume->currentText(),
                 (QStringList{"Off", "Minimum", "Medium", "Maximum"}).at((expected[1] >> 4) & 3));
        QCOMPARE(w->Track_1->isChecked(), (expected[14] & 0x10) != 0);
        QCOMPARE(w->stsp->isChecked(), (expected[1] & 0x02) != 0);
        QCOMPARE(w->prefix->text(), prefix);
        // The interface is the window's own, whatever the text states.
        QCOMPARE(w->RadioButton2->isChecked(), rs232);
    }

    // A fault changes nothing and is shown where it is: file:line:column.
    void faultyTextChangesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message"); // %1: the file's path

        QTest::newRow("no such choice")
            << "loud.toml" << QByteArray("prefix_code = \"[B] \"\nbuzzer_volume = \"Loud\"\n")
            << "Error"
            << "%1:2:17: buzzer_volume: expected one of \"Off\", \"Minimum\", \"Medium\", \"Maximum\"; not "
               "\"Loud\"";
        QTest::newRow("unknown key")
            << "typo.json" << QByteArray("{\n  \"buzer_volume\": \"Off\"\n}\n") << "Error"
            << "%1:2:3: buzer_volume: unknown key; did you mean \"buzzer_volume\"?";
        QTest::newRow("KBD Wedge has no [STX]")
            << "stx.toml" << QByteArray("direct_scan_code = \"Off\"\n\nprefix_code = \"[STX] \"\n") << "Error"
            << "%1:3:15: prefix_code: expected a code name of the KBD Wedge key names (such as "
               "\"[Enter]\"), not \"[STX]\"";
        // Text that begins with a number is taken as the .KDX form, which needs the .KDX
        // extension. This message has no %1, so arg() leaves it as it is.
        QTest::newRow("80 numbers need .KDX")
            << "numbers.toml" << QByteArray(" 1 2 3\r\n") << "Error"
            << "File to be opened is not a Setup file (*.KDX) !";
    }
    void faultyTextChangesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(QString, title);
        QFETCH(QString, message);
        auto w = startMain();
        QVERIFY(w);
        const QString path = dir.filePath(name);
        QVERIFY(WriteFile(path, text));
        const QList<MessageSeen> seen = openThroughDialog(*w, path);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].title, title);
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QCOMPARE(seen[0].text, message.arg(path));
        QCOMPARE(w->cur_image, defaults);
        // Were the name taken over from a failed open, the next Save would overwrite the user's
        // faulty text with the old image.
        QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));
        QCOMPARE(w->windowTitle(), QStringLiteral("KDX 7704 Configuration Program - NONAME.KDX"));
        QCOMPARE(w->prefix->text(), QStringLiteral("[A] "));
    }

    // Save As in the text type writes TOML that reads back as the image, and
    // the Save after it writes TOML again.
    void saveAsTextThenSave_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("textFilter");
        QTest::addColumn<QString>("written");
        // The extension typed is enough to choose the text type, with the dialog's filter left
        // alone.
        QTest::newRow("named .toml") << "kept.toml" << false << "kept.toml";
        QTest::newRow("text type, no extension") << "plain" << true << "plain.toml";
    }
    void saveAsTextThenSave()
    {
        QFETCH(QString, typed);
        QFETCH(bool, textFilter);
        QFETCH(QString, written);
        auto w = startMain();
        QVERIFY(w);
        // Codes in RS232 names: the window's interface is the one written.
        QTest::mouseClick(w->RadioButton2, Qt::LeftButton);
        // The image is set behind the controls' back, so RefreshControls has to bring them in line
        // before the save reads them.
        w->cur_image = Shop();
        w->cur_image[2] = 2; // STX
        w->RefreshControls();
        // Comes after RefreshControls, which would put the delay back to Shop's 10. The saved text
        // must hold 33, though only the control has it.
        w->delay->setValue(33);
        saveAsThroughDialog(*w, dir.filePath(typed),
                            textFilter ? QStringLiteral("Setup as text (*.toml)") : QString());
        const QString path = dir.filePath(written);
        QCOMPARE(w->file_name, path);
        QCOMPARE(w->windowTitle(), QStringLiteral("KDX 7704 Configuration Program - ") + path);
        QByteArray text = ReadAll(path);
        QVERIFY(text.startsWith("# KDX 7704 setup"));
        QVERIFY(text.contains("interface = \"RS232\""));
        QVERIFY(text.contains("prefix_code = \"[STX] \""));
        TConfigImage expected = Shop();
        expected[0] = 33;
        expected[2] = 2;
        TTextError fault;
        // Read with KBD Wedge as the fallback on purpose: [STX] is understood only if the text's
        // own "interface" line decides.
        auto back = ParseTextSetup(text, path, TInterface::KbdWedge, &fault);
        QVERIFY2(back, qPrintable(fault.text()));
        QVERIFY(back->complete());
        QCOMPARE(back->image(), expected);

        // Save keeps the type.
        QTest::mouseClick(w->stsp, Qt::LeftButton, {}, QPoint(8, w->stsp->height() / 2));
        // Shop's byte 1 has bit 0x02 set, so the click unchecks the box. It is aimed at the left
        // end, where the box itself is drawn.
        QVERIFY(!w->stsp->isChecked());
        w->SaveItem->trigger();
        text = ReadAll(path);
        QCOMPARE(SniffSetupFormat(text), TSetupFormat::Toml);
        back = ParseTextSetup(text, path, TInterface::KbdWedge, &fault);
        QVERIFY2(back, qPrintable(fault.text()));
        // Only the start/stop bit goes: 0x22 becomes 0x20.
        expected[1] &= ~0x02;
        QCOMPARE(back->image(), expected);
        // The name already has its extension, so a Save must not leave a second file such as
        // "kept.toml.KDX".
        QVERIFY(!QFile::exists(dir.filePath(written + QStringLiteral(".KDX"))));
    }

    // Another extension is refused in either type, and nothing is written.
    void saveAsRefusesOtherExtensions_data()
    {
        QTest::addColumn<bool>("textFilter");
        QTest::addColumn<QString>("message");
        QTest::newRow("setup file type") << false << "Incorrect file extension (*.KDX) !";
        QTest::newRow("text type") << true << "Incorrect file extension (*.toml) !";
    }
    void saveAsRefusesOtherExtensions()
    {
        QFETCH(bool, textFilter);
        QFETCH(QString, message);
        auto w = startMain();
        QVERIFY(w);
        // JSON can be opened but is not offered by Save As, so this name is wrong for both types.
        const QString path = dir.filePath(QStringLiteral("out.json"));
        MessageLog log;
        saveAsThroughDialog(*w, path,
                            textFilter ? QStringLiteral("Setup as text (*.toml)") : QString());
        // Waits for the message instead of counting at once, as it need not have been logged by
        // the time trigger() returns.
        QTRY_COMPARE(log.seen.size(), 1);
        QCOMPARE(log.seen[0].text, message);
        QCOMPARE(log.seen[0].title, QStringLiteral("Error"));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));
        // A refused name must leave the type alone as well, or the next Save would write text into
        // a .KDX file.
        QCOMPARE(w->file_format, TSetupFormat::Kdx);
    }

    // Save writes the type of the file opened or saved last.
    void saveKeepsType_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("format");
        QTest::newRow(".KDX") << "shop.KDX" << ReadAll(Fixture("shop.kdx")) << int(TSetupFormat::Kdx);
        QTest::newRow("TOML") << "shop.toml" << ReadAll(Fixture("shop.toml"))
                              << int(TSetupFormat::Toml);
        QTest::newRow("JSON") << "shop.json"
                              << QJsonDocument(ExportJsonSettings(Shop(), TInterface::KbdWedge))
                                     .toJson()
                              << int(TSetupFormat::Json);
    }
    void saveKeepsType()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(int, format);
        auto w = startMain();
        QVERIFY(w);
        const QString path = dir.filePath(name);
        QVERIFY(WriteFile(path, text));
        {
            MessageLog log;
            w->openSetupFile(path);
            QTest::qWait(20);
            QVERIFY2(log.seen.isEmpty(), qPrintable(log.seen.value(0).text));
        }
        QCOMPARE(w->cur_image, Shop());
        // Changes the control only, so the Save below has to bring it into the image first.
        w->delay->setValue(99);
        {
            MessageLog log;
            w->SaveItem->trigger();
            QTest::qWait(20);
            QVERIFY2(log.seen.isEmpty(), qPrintable(log.seen.value(0).text));
        }
        const QByteArray saved = ReadAll(path);
        QCOMPARE(int(SniffSetupFormat(saved)), format);
        TConfigImage expected = Shop();
        expected[0] = 99;
        TConfigImage back{};
        if (format == int(TSetupFormat::Kdx)) {
            // The .KDX form is checked to the byte: a space before each number, eight numbers to a
            // line, "\r\n" at the end. These are bytes 0 to 7 of the image.
            QVERIFY(saved.startsWith(" 99 34 65 0 0 0 9 0\r\n"));
            QVERIFY(ParseSetupText(saved, back).ok);
        } else {
            TTextError fault;
            const auto setup = ParseTextSetup(saved, path, TInterface::KbdWedge, &fault);
            QVERIFY2(setup, qPrintable(fault.text()));
            back = setup->image();
        }
        QCOMPARE(back, expected);

        // Save As .KDX after it: Save writes the .KDX form from then on.
        const QString kdx = dir.filePath(QStringLiteral("after-%1.KDX").arg(name));
        // The row's name is part of the new one, so the rows do not write over each other's files
        // in the shared folder.
        saveAsThroughDialog(*w, kdx);
        QCOMPARE(w->file_name, kdx);
        w->delay->setValue(98);
        w->SaveItem->trigger();
        QVERIFY(ReadAll(kdx).startsWith(" 98 34 65 0 0 0 9 0\r\n"));
        // The file saved before must still hold 99: the second Save went to the new file alone.
        QCOMPARE(ReadAll(path), saved);
    }
};

// The tests show real widgets, so they need the QApplication that QTEST_MAIN makes.
QTEST_MAIN(TextFilesTest)
#include "tst_textfiles.moc"
