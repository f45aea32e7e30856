// The menus' shortcuts run their commands whatever control has the focus,
// and a menu opened from the keyboard shows the hint of its highlighted item.
// Key bindings of line edits differ by platform (Ctrl+U clears a line on
// X11), so the test command runs this test on xcb too.
#include "ui/mainf.h"
#include "simreader.h"
#include "testutil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QtTest>

using namespace testutil;

namespace {

TConfigImage Pattern(int seed)
{
    TConfigImage image;
    for (int i = 0; i < kImageSize; ++i)
        image[i] = quint8(i * seed + 3);
    image[0] = 17; // inside the delay field's range
    return image;
}

} // namespace

class ShortcutsTest : public QObject
{
    Q_OBJECT

private:
    WorkFolder dir;
    std::unique_ptr<TSimReader> sim;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init()
    {
        QVERIFY(dir.writeDefaults(Pattern(1)));
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
    }
    void cleanup()
    {
        cancelWatchers();
        sim.reset();
        QFile::remove(dir.filePath(QStringLiteral("NONAME.KDX")));
    }

    void shortcutWinsOverFocusedControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QKeySequence>("keys");
        const std::pair<const char *, QKeySequence> commands[] = {
            {"Open", QKeySequence(Qt::CTRL | Qt::Key_O)},
            {"Save", QKeySequence(Qt::CTRL | Qt::Key_S)},
            {"Exit", QKeySequence(Qt::ALT | Qt::Key_X)},
            {"Default", QKeySequence(Qt::CTRL | Qt::Key_F)},
            {"Upload", QKeySequence(Qt::CTRL | Qt::Key_U)},
            {"Download", QKeySequence(Qt::CTRL | Qt::Key_D)},
        };
        for (const char *control : {"delay", "volume", "prefix", "auto_cap"})
            for (const auto &[command, keys] : commands)
                QTest::addRow("%s in %s", command, control) << control << command << keys;
    }
    void shortcutWinsOverFocusedControl()
    {
        QFETCH(QString, control);
        QFETCH(QString, command);
        QFETCH(QKeySequence, keys);
        auto w = StartMain(*sim);
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(WaitActive(w.get()));
        // The image differs from the default one and from the reader's.
        TConfigImage shown = Pattern(5);
        shown[0] = 42;
        w->cur_image = shown;
        w->RefreshControls();
        const TConfigImage reader = Pattern(7);
        sim->setImage(reader);
        sim->clearLog();

        auto focused = w->findChild<QWidget *>(control);
        QVERIFY(focused);
        focused->setFocus();
        QTRY_VERIFY(focused->hasFocus());
        const QString delayText = w->delay->findChild<QLineEdit *>()->text();
        const int volume = w->volume->currentIndex();
        const QString prefixText = w->prefix->text();
        const bool autoCap = w->auto_cap->isChecked();

        bool openDialogSeen = false;
        if (command == QLatin1String("Open"))
            whenModal([&](QWidget *d) {
                auto dlg = qobject_cast<QFileDialog *>(d);
                openDialogSeen = dlg && dlg->windowTitle() == QLatin1String("Open");
                static_cast<QDialog *>(d)->reject();
            });
        MessageLog messages;
        const QKeyCombination key = keys[0];
        // Through the window, as the window system delivers keys (a key sent
        // to the widget itself skips the focused control's shortcut override).
        QTest::keyClick(w->windowHandle(), key.key(), key.keyboardModifiers());

        if (command == QLatin1String("Open")) {
            QVERIFY(WaitFor([&] { return openDialogSeen; }));
        } else if (command == QLatin1String("Save")) {
            QFile f(dir.filePath(QStringLiteral("NONAME.KDX")));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), SetupText(shown));
        } else if (command == QLatin1String("Exit")) {
            QVERIFY(WaitFor([&] { return !w->isVisible(); }));
        } else if (command == QLatin1String("Default")) {
            QCOMPARE(w->cur_image, Pattern(1));
        } else if (command == QLatin1String("Upload")) {
            QVERIFY(WaitTransfer(*w));
            QCOMPARE(messages.seen.size(), 1);
            QCOMPARE(messages.seen[0].text, QStringLiteral("Upload Complete!"));
            QCOMPARE(w->cur_image, reader);
        } else if (command == QLatin1String("Download")) {
            QVERIFY(WaitTransfer(*w));
            QCOMPARE(messages.seen.size(), 1);
            QCOMPARE(messages.seen[0].text, QStringLiteral("Download Complete!"));
            QCOMPARE(sim->image(), shown);
        }
        if (command != QLatin1String("Upload"))
            QCOMPARE(messages.seen.size(), command == QLatin1String("Download") ? 1 : 0);
        // The focused control kept what it showed (unless the command replaced the image).
        if (command == QLatin1String("Upload") || command == QLatin1String("Default"))
            return;
        QCOMPARE(w->delay->findChild<QLineEdit *>()->text(), delayText);
        QCOMPARE(w->volume->currentIndex(), volume);
        QCOMPARE(w->prefix->text(), prefixText);
        QCOMPARE(w->auto_cap->isChecked(), autoCap);
        QCOMPARE(w->cur_image, shown);
    }

    // Alt+F, Alt+A, Alt+H open a menu with its first item highlighted: that
    // item's hint shows at once, and the next one's after Down.
    void menuOpenedByKeyShowsHint_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second"); // empty: the menu has one item
        QTest::newRow("Alt+F") << int(Qt::Key_F) << "Open a file" << "Save current file";
        QTest::newRow("Alt+A") << int(Qt::Key_A) << "Return to Default Setting"
                               << "Read KDX 7704 Current Setting";
        QTest::newRow("Alt+H") << int(Qt::Key_H) << "About KDX 7704 Configuration Program"
                               << QString();
    }
    void menuOpenedByKeyShowsHint()
    {
        QFETCH(int, key);
        QFETCH(QString, first);
        QFETCH(QString, second);
        auto w = StartMain(*sim);
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(WaitActive(w.get()));
        w->delay->setFocus();
        QTRY_VERIFY(w->delay->hasFocus());
        QCOMPARE(w->StatusBar->text(), QString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::AltModifier);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTRY_COMPARE(w->StatusBar->text(), first);
        // ...where it can be read.
        QVERIFY(w->StatusBar->isVisible());
        QVERIFY(w->StatusBar->height() >= w->StatusBar->fontMetrics().height());
        if (!second.isEmpty()) {
            QTest::keyClick(menu, Qt::Key_Down);
            QTRY_COMPARE(w->StatusBar->text(), second);
        }
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }
};

QTEST_MAIN(ShortcutsTest)
#include "tst_shortcuts.moc"
