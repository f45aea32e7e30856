// Every caption, menu text, shortcut and hint of the main window and every
// text of the About box, read from the real widgets.
#include "ui/about.h"
#include "ui/mainf.h"
#include "simreader.h"
#include "testutil.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace testutil;

namespace {

// A property of `object` as text; a key sequence in its portable form.
QString PropertyText(const QObject *object, const char *property)
{
    // An unknown property name gives an invalid QVariant, whose text is empty, so a misspelled
    // property can match only a row that expects empty text.
    const QVariant v = object->property(property);
    // QVariant would turn a key sequence into its native text, which differs between platforms.
    // The portable form reads "Ctrl+O" on each of them.
    if (v.metaType() == QMetaType::fromType<QKeySequence>())
        return v.value<QKeySequence>().toString(QKeySequence::PortableText);
    return v.toString();
}

} // namespace

// One window serves all the tests: initTestCase starts the simulated reader and then the window,
// and the slots that follow read widgets by object name. The About box is built anew in each test
// that needs it.
class TextsTest : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the window goes before the reader and the reader
    // before the folder. Keep this order of declaration.
    WorkFolder dir;
    std::unique_ptr<TSimReader> sim;
    std::unique_ptr<TMain> main;

    // Adds a single row, named for example "edit1 toolTip". The calling _data slot must first have
    // declared the columns object, property and text with exactly these types.
    void addRows(const char *object, const char *property, const QString &text)
    {
        QTest::addRow("%s %s", object, property) << QString::fromLatin1(object)
                                                << QByteArray(property) << text;
    }

private slots:
    // Qt Test runs this once before the other slots and skips them if a check here fails, so they
    // can use the window without testing it for null.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
        main = StartMain(*sim);
        QVERIFY(main);
    }
    void cleanupTestCase()
    {
        // The window was made with a reference to the reader, so it has to go first.
        main.reset();
        sim.reset();
    }

    void mainWindowTexts_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("text");
        // "Main" is the window itself, not a child; mainWindowTexts treats this name specially.
        addRows("Main", "windowTitle", "KDX 7704 Configuration Program - NONAME.KDX");
        addRows("GroupBox1", "title", "Interface Type");
        addRows("interface_type", "text", "KBD Wedge");
        addRows("RadioButton2", "text", "RS232");
        addRows("Label1", "text", "Buzzer Volume :");
        addRows("Label2", "text", "Inter-Character Delay :");
        addRows("auto_cap", "text", "Capital Lock Auto-Detection");
        addRows("stsp", "text", "Transmit Start/Stop Characters");
        addRows("rev_track", "text", "Reverse Track Alignment");
        addRows("scan_code", "text", "Direct Scan Code");
        addRows("no_read", "text", "Transmit No Read Message");
        addRows("Driver", "text", "Decode USA Driver License");
        addRows("decode_jis", "text", "Decode JIS II Magnetic Card");
        addRows("Track_1", "text", "Enable Track 1 Reading");
        addRows("Track_2", "text", "Enable Track 2 Reading");
        addRows("Track_3", "text", "Enable Track 3 Reading");
        addRows("Label3", "text", "Prefix Code :");
        addRows("Label4", "text", "Interfix Code :");
        addRows("Label5", "text", "Postfix Code :");
        addRows("GroupBox2", "title", "Editing Mode");
        addRows("x_edit", "text", "Exclusive Data Editing");
        addRows("edit1", "text", "Enable Editing Format 1");
        addRows("edit2", "text", "Enable Editing Format 2");
        addRows("edit1", "toolTip", "Right Click to Configure");
        addRows("edit2", "toolTip", "Right Click to Configure");
        for (const char *f : {"prefix", "interfix", "postfix"})
            addRows(f, "toolTip", "Double Click to Configure");

        addRows("File1", "title", "&File");
        addRows("Action1", "title", "&Action");
        addRows("Help1", "title", "&Help");
        // Each entry yields three rows, 24 in all. An empty shortcut is a check too: it expects
        // the action to have none.
        const struct {
            const char *name, *text, *shortcut, *hint;
        } items[] = {
            {"OpenItem", "&Open...", "Ctrl+O", "Open a file"},
            {"SaveItem", "&Save...", "Ctrl+S", "Save current file"},
            {"SaveAs1", "Save &As...", "", "Save Current File As"},
            {"ExitItem", "E&xit", "Alt+X", "Exit application"},
            {"ReturntoDefault1", "De&fault", "Ctrl+F", "Return to Default Setting"},
            {"ReadSetting1", "&Upload", "Ctrl+U", "Read KDX 7704 Current Setting"},
            {"DownloadSetting1", "&Download", "Ctrl+D", "Write Setting to KDX 7704"},
            {"About1", "&About...", "", "About KDX 7704 Configuration Program"},
        };
        for (const auto &i : items) {
            addRows(i.name, "text", QString::fromLatin1(i.text));
            addRows(i.name, "shortcut", QString::fromLatin1(i.shortcut));
            // The hint column is compared with the action's statusTip, not with its toolTip.
            addRows(i.name, "statusTip", QString::fromLatin1(i.hint));
        }
        const std::pair<const char *, const char *> tools[] = {
            {"OpenBtn", "Open"},       {"SaveBtn", "Save"},     {"ExitBtn", "Exit"},
            {"default", "Default"},    {"upload", "Upload"},    {"download", "Download"}};
        for (const auto &[name, tip] : tools)
            addRows(name, "toolTip", QString::fromLatin1(tip));
    }
    void mainWindowTexts()
    {
        QFETCH(QString, object);
        QFETCH(QByteArray, property);
        QFETCH(QString, text);
        // findChild searches below an object and does not return the object itself, hence the
        // special case for the window.
        const QObject *o = object == QLatin1String("Main") ? main.get()
                                                          : main->findChild<QObject *>(object);
        QVERIFY2(o, qPrintable(object));
        QCOMPARE(PropertyText(o, property.constData()), text);
    }

    void menusHoldTheirItemsInOrder()
    {
        QStringList menus;
        for (QAction *a : main->menuBar()->actions())
            menus << a->text();
        // The parentheses keep the preprocessor from splitting the braced list into several macro
        // arguments at its commas.
        QCOMPARE(menus, (QStringList{"&File", "&Action", "&Help"}));
        // Lists a menu's actions by object name and writes a separator as "-", so the comparisons
        // below fix the place of separators as well as the order of items.
        auto items = [&](const char *menu) {
            QStringList names;
            for (QAction *a : main->findChild<QMenu *>(QLatin1String(menu))->actions())
                names << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
            return names;
        };
        QCOMPARE(items("File1"), (QStringList{"OpenItem", "SaveItem", "SaveAs1", "-", "ExitItem"}));
        QCOMPARE(items("Action1"),
                 (QStringList{"ReturntoDefault1", "ReadSetting1", "DownloadSetting1"}));
        QCOMPARE(items("Help1"), (QStringList{"About1"}));
        QStringList volumes;
        // Reading all entries and comparing whole lists also catches an extra or a missing volume
        // step.
        for (int i = 0; i < main->volume->count(); ++i)
            volumes << main->volume->itemText(i);
        QCOMPARE(volumes, (QStringList{"Off", "Minimum", "Medium", "Maximum"}));
    }

    // Tool buttons, edit1/edit2 and the code fields have a tooltip only:
    // resting on them clears the status line.
    void tooltipOnlyHintsClearTheStatusLine_data()
    {
        QTest::addColumn<QString>("object");
        for (const char *name : {"OpenBtn", "SaveBtn", "ExitBtn", "default", "upload", "download",
                                 "edit1", "edit2", "prefix", "interfix", "postfix"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    // Sends a mouse-enter event by hand to each named widget, so the result does not depend on
    // where the real pointer is.
    void tooltipOnlyHintsClearTheStatusLine()
    {
        QFETCH(QString, object);
        auto w = main->findChild<QWidget *>(object);
        QVERIFY(w);
        // Puts a text in the status line first; otherwise a line that was empty all along would
        // pass.
        main->ShowHint(QStringLiteral("something"));
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)));
        // sendEvent delivers before it returns and does not take ownership, so the event can live
        // on the stack and the status line can be checked at once.
        QApplication::sendEvent(w, &enter);
        QCOMPARE(main->StatusBar->text(), QString());
        // The widget must still have its tooltip; otherwise the test would pass for one with no
        // hint whatever.
        QVERIFY(!w->toolTip().isEmpty());
    }

    void aboutBoxTexts_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("text");
        addRows("AboutBox", "windowTitle", "About");
        addRows("ProductName", "text", "KDX 7704 Configuration Program");
        addRows("Version", "text", "Version : 7704-033");
        addRows("Copyright", "text", "Date : Jan, 21, 1997");
        addRows("OKButton", "text", "OK");
    }
    void aboutBoxTexts()
    {
        QFETCH(QString, object);
        QFETCH(QByteArray, property);
        QFETCH(QString, text);
        // A fresh box for each row, read without being shown, since the texts are checked as they
        // stand after construction.
        TAboutBox box;
        const QObject *o = object == QLatin1String("AboutBox") ? &box
                                                              : box.findChild<QObject *>(object);
        QVERIFY2(o, qPrintable(object));
        QCOMPARE(PropertyText(o, property.constData()), text);
        // The product name is also checked for bold type. The cast is unchecked and relies on that
        // object being a QLabel.
        if (object == QLatin1String("ProductName"))
            QVERIFY(static_cast<const QLabel *>(o)->font().bold());
    }

    // Top to bottom in the panel: logo, name, version, date; OK below it.
    void aboutBoxOrder()
    {
        TAboutBox box;
        box.show();
        // Positions are read once the box is on screen, when its layout has placed the widgets.
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Starting at -1 lets the first widget sit at y = 0.
        int y = -1;
        for (const char *name : {"ProgramIcon", "ProductName", "Version", "Copyright", "OKButton"}) {
            auto w = box.findChild<QWidget *>(QLatin1String(name));
            QVERIFY2(w, name);
            // Mapped to the box because widgets with different parents have y values that cannot
            // be compared directly.
            const int top = w->mapTo(&box, QPoint(0, 0)).y();
            QVERIFY2(top > y, name);
            // Keeps the last pixel row the widget covers, so overlap fails too: with top 10 and
            // height 20 it covers 10 to 29, and the next must start at 30 or lower down.
            y = top + w->height() - 1;
        }
    }
};

// Creates the QApplication that widgets need. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TextsTest)
#include "tst_texts.moc"
