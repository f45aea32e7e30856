// The main window through its real widgets, against the simulated reader.
#include "ui/about.h"
#include "ui/mainf.h"
#include "simreader.h"
#include "holder.h"
#include "linkutil.h"
#include "testutil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace testutil;
using linkutil::BarePty;
using linkutil::UploadCommands;

namespace {

// Fills the image from a seeded generator, so a seed gives the same bytes on each run and a
// failure can be repeated. bounded(256) excludes its upper limit, which gives 0 to 255. Tests that
// depend on a certain byte overwrite it after the call, as with the delay in byte 0.
TConfigImage RandomImage(quint32 seed)
{
    QRandomGenerator rng(seed);
    TConfigImage img;
    for (auto &b : img)
        b = quint8(rng.bounded(256));
    return img;
}


// Types a name into a file dialog's name box and presses its accept button.
void typeFileName(QFileDialog *dlg, const QString &name)
{
    // The name box is found by the object name it has in Qt's own file dialog widget. A platform's
    // native dialog has no such child, so this works only while the program uses the widget
    // version.
    auto edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // A failed check returns from this helper alone. The test is marked as failed, but its
    // remaining lines still run.
    QVERIFY(edit);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Standard error goes to a file while it lives.
class StderrCapture
{
public:
    // Descriptor 2 itself is redirected, not a stream object, so output through stderr and output
    // written straight to the descriptor both land in the file.
    StderrCapture()
    {
        // Text still buffered for the old destination has to leave before the descriptor changes,
        // or it would turn up in the captured file.
        std::fflush(stderr);
        saved = ::dup(2);
        // The steps stop at the first failure: without an open file or a saved copy of the old
        // descriptor, descriptor 2 is not touched and isValid() returns false.
        ok = file.open() && saved >= 0 && ::dup2(file.handle(), 2) >= 0;
    }
    ~StderrCapture() { restore(); }
    [[nodiscard]] bool isValid() const { return ok; }
    // Returns the program's lines written since construction and consumes nothing, so it can be
    // called while a message is up and again afterwards. It still works after restore(), because
    // the file lives as long as this object.
    [[nodiscard]] QStringList lines()
    {
        std::fflush(stderr);
        // A second handle opened by name has its own read position, so reading leaves the place
        // where descriptor 2 writes next unchanged.
        QFile read(file.fileName());
        if (!read.open(QIODevice::ReadOnly))
            return {};
        QStringList all = QString::fromLocal8Bit(read.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Qt's own warnings are not the program's lines.
        all.removeIf([](const QString &l) { return !l.startsWith(QLatin1String("kdxcfg: ")); });
        // An unreadable file and a file without program lines both come back as an empty list.
        return all;
    }
    // Can be called early and again by the destructor: the first call sets saved to -1, which
    // makes later calls return at once and keeps the closed descriptor from being used again.
    void restore()
    {
        if (saved < 0)
            return;
        // Buffered text belongs to the capture, so it is pushed into the file before descriptor 2
        // points back to the old destination.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }

private:
    QTemporaryFile file;
    int saved = -1;
    bool ok = false;
};

// Clicks a check box on its indicator (a stretched box ignores clicks past its text).
void clickBox(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

} // namespace

// Each private slot is a test run by QTest; a slot with a matching _data slot runs once per row,
// with init() and cleanup() around each row. A test usually starts a window with startMain(), arms
// a handler for the dialog or message it expects, and then clicks or triggers an action. The
// handler must be armed first, since a modal dialog can keep the triggering call from returning.
// Results are checked in three places: the window's controls, its cur_image, and the simulated
// reader's command log and image.
class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    // The program uses relative names such as default.kdx and NONAME.KDX, and the tests look for
    // those files in this folder. It is declared before the reader, so it is destroyed after it.
    WorkFolder dir;
    // Made anew for each test row, so faults, image and log set by one test cannot reach the next.
    std::unique_ptr<TSimReader> sim;
    // Written to default.kdx before each test, and the image a normally started window is expected
    // to hold.
    TConfigImage defaults{};

    // A started window on the simulated reader, default.kdx = `defaults`.
    std::unique_ptr<TMain> startMain()
    {
        auto w = StartMain(*sim);
        // The logs checked after startMain() count from here. An Upload can therefore be expected
        // to log exactly 80 commands, with no extra entry from start-up.
        sim->clearLog(); // the probe
        return w;
    }

    template <class T> static T *child(QWidget *w, const char *name)
    {
        return w->findChild<T *>(QLatin1String(name));
    }

private slots:
    // Sets the three non-zero bytes the later tests rely on. The rest stay zero, so the delay is 0
    // and the prefix is empty.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        defaults = {};
        // Bits 4 and 5 hold the volume index: 0x20 gives 2, shown as Medium. The option bits
        // around them are off.
        defaults[1] = 0x20;
        // Byte 10 is the first postfix byte. 13 is shown as [Enter] in keyboard mode, and the zero
        // after it ends the text.
        defaults[10] = 13;
        // 0x70 is bits 4, 5 and 6, the boxes Track_1, Track_2 and Track_3.
        defaults[14] = 0x70;
    }
    // Writes default.kdx again each time because some tests delete or damage it, and starts the
    // reader before a window can look for it.
    void init()
    {
        QVERIFY(dir.writeDefaults(defaults));
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
    }
    void cleanup()
    {
        // Handlers armed with whenModal and whenReady capture a test's locals by reference. One
        // left over from a test that failed early must not run once those locals are gone, so they
        // are dropped before anything else.
        cancelWatchers();
        sim.reset();
        // A file left by a Save would spoil exitAsksNothing, which expects this name not to exist.
        QFile::remove(dir.filePath(QStringLiteral("NONAME.KDX")));
    }

    // The number in kind selects the fault startupFailures() sets up: 0 and 1 concern the ports, 2
    // and 3 the default file. The unreadable file is the one case whose message is titled kdxcfg
    // instead of Error.
    void startupFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("no port opens") << 0 << "Error" << "No available Comm port !";
        QTest::newRow("probe fails") << 1 << "Error"
                                     << "KDX 7704 is either not connected or not in configuration mode!";
        QTest::newRow("no default.kdx") << 2 << "Error" << "File default.kdx not Exist!";
        QTest::newRow("unreadable default.kdx") << 3 << "kdxcfg" << "Invalid numeric input.";
    }
    // Runs the whole program against one fault and expects exit status 1, a single critical
    // message, no About box and no window left visible. For the two port faults it then builds a
    // window directly, to see which start-up steps were skipped.
    void startupFailures()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // A terminal pair with nothing answering at the other end: the port opens, but the probe
        // gets no reply.
        BarePty silent;
        TPortTable ports{sim->portName()};
        // Paths in the work folder where no file exists, so the search runs through a table of
        // four entries without opening one.
        if (kind == 0)
            ports = {dir.filePath(QStringLiteral("none1")), dir.filePath(QStringLiteral("none2")),
                     dir.filePath(QStringLiteral("none3")), dir.filePath(QStringLiteral("none4"))};
        // The working reader comes second. Start-up must stop at the first port that opens, even
        // though the next one would have answered the probe.
        if (kind == 1)
            ports = {silent.path, sim->portName()};
        // Without default.kdx a start-up that went on past a failed port
        // search or probe would show a second message.
        if (kind <= 2)
            QFile::remove(dir.filePath(QStringLiteral("default.kdx")));
        if (kind == 3) {
            QFile f(dir.filePath(QStringLiteral("default.kdx")));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The first three values are good and 12abc is not a number, so reading fails part of
            // the way through the file.
            f.write(" 1 2 3 12abc 5\r\n");
        }
        MessageLog messages; // answers every message, so a second one would be counted
        bool aboutShown = false;
        // The predicate lets this handler take only an About box. Message boxes are left to the
        // MessageLog, so the two do not compete for the same dialog.
        whenModal(
            [&](QWidget *w) {
                aboutShown = true;
                static_cast<QDialog *>(w)->reject();
            },
            nullptr, 3000, [](QWidget *w) { return qobject_cast<TAboutBox *>(w) != nullptr; });
        const int status = RunProgram(ports);
        QCOMPARE(status, 1);
        // Leaves time for a late second message to appear before the count is checked.
        QTest::qWait(100);
        QCOMPARE(messages.seen.size(), 1);
        QCOMPARE(messages.seen[0].title, title);
        QCOMPARE(messages.seen[0].text, message);
        QCOMPARE(messages.seen[0].icon, QMessageBox::Critical);
        const QWidgetList tops = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(tops.cbegin(), tops.cend(), [](QWidget *w) { return w->isVisible(); }));
        QVERIFY(!aboutShown);
        if (kind == 1)
            QCOMPARE(sim->log(), QStringList()); // the reader on the table's other port is never asked
        // RunProgram() keeps its window to itself, so the state after a failed start is examined
        // on a window built here with the same ports.
        if (kind <= 1) {
            // The later steps did not run: no caption, no file name, no name tables.
            BoxGuard guard;
            TMain w(ports);
            QVERIFY(WaitStartup(w));
            QVERIFY(w.quitRequested());
            // The log has been collecting since before RunProgram(): one message came from that
            // run and one from this window.
            QCOMPARE(messages.seen.size(), 2);
            QCOMPARE(messages.seen[1].text, message);
            QCOMPARE(w.windowTitle(), QStringLiteral("KDX 7704 Configuration Program"));
            QVERIFY(w.file_name.isEmpty());
            QCOMPARE(w.cur_image, TConfigImage{});
            // The prefix field still holds the text list. A start that reached the refresh would
            // have replaced it, as startupShowsDefaults() sees an empty field there.
            QVERIFY(w.prefix->text() == QLatin1String("list"));
        }
    }

    // The port and probe succeed here, so start-up gets as far as the default file. The caption
    // read while the message is open shows that NONAME.KDX was put there before the file was found
    // missing.
    void missingDefaultShowsCaptionFirst()
    {
        QFile::remove(dir.filePath(QStringLiteral("default.kdx")));
        auto seen = std::make_shared<MessageSeen>();
        QString captionDuringMessage;
        TMain *pending = nullptr;
        whenModal([&](QWidget *box) {
            // The main window is looked up among the top-level widgets because it is still inside
            // its start-up when the message opens. It is found whether or not it is visible.
            if (const auto tops = QApplication::topLevelWidgets(); !tops.isEmpty())
                for (QWidget *t : tops)
                    if (auto m = qobject_cast<TMain *>(t))
                        pending = m, captionDuringMessage = m->windowTitle();
            static_cast<QMessageBox *>(box)->accept();
        });
        BoxGuard guard;
        TMain w(TPortTable{sim->portName()});
        QVERIFY(WaitStartup(w));
        QVERIFY(w.quitRequested());
        // Shows that the handler ran and found a window; otherwise the caption below would merely
        // be an empty string.
        QVERIFY(pending);
        QCOMPARE(captionDuringMessage, QStringLiteral("KDX 7704 Configuration Program - NONAME.KDX"));
    }

    // RunProgram() returns only when the program ends, so everything in between is driven from the
    // handler: it checks the About box, closes it, then waits for the main window and triggers
    // Exit there.
    void normalStartShowsAboutFirst()
    {
        bool mainHiddenDuringAbout = false;
        bool aboutSeen = false;
        whenModal([&](QWidget *w) {
            auto about = qobject_cast<TAboutBox *>(w);
            aboutSeen = about && about->windowTitle() == QLatin1String("About");
            // Starts as true, and one visible main window is enough to turn it false.
            mainHiddenDuringAbout = true;
            for (QWidget *t : QApplication::topLevelWidgets())
                if (qobject_cast<TMain *>(t) && t->isVisible())
                    mainHiddenDuringAbout = false;
            // The click is queued with a zero timer so that this handler has returned before the
            // box starts to close.
            if (about)
                QTimer::singleShot(0, about, [about] { QTest::mouseClick(about->OKButton, Qt::LeftButton); });
            // Once the main window shows, close it to end the event loop.
            auto poll = new QTimer(qApp);
            // Polling is needed because the main window shows some time after the About box has
            // closed. The timer belongs to the application, so it outlives the box that was open
            // when it was made.
            QObject::connect(poll, &QTimer::timeout, [poll] {
                for (QWidget *t : QApplication::topLevelWidgets())
                    if (auto m = qobject_cast<TMain *>(t); m && m->isVisible()) {
                        // Stopped before Exit is triggered, so a further timeout cannot trigger it
                        // a second time.
                        poll->stop();
                        poll->deleteLater();
                        m->ExitItem->trigger();
                    }
            });
            poll->start(20);
        });
        const int status = RunProgram(TPortTable{sim->portName()});
        QCOMPARE(status, 0);
        QVERIFY(aboutSeen);
        QVERIFY(mainHiddenDuringAbout);
        QCOMPARE(sim->log(), QStringList{QString()}); // the probe only: a lone CR
    }

    // Measures the time from just before RunProgram() to the opening of the About box. With the
    // reader holding back its answer for 600 ms, a box opened before the answer would give a
    // smaller figure.
    void aboutComesOnlyAfterTheProbeAnswered()
    {
        // The reader takes its time over the probe: nothing is shown meanwhile.
        TSimFaults slow;
        slow.delayMs = 600;
        sim->setFaults(slow);
        QElapsedTimer clock;
        // Stays at -1 if no dialog opens, which fails the check for 600 ms as well.
        qint64 aboutAfter = -1;
        bool mainHidden = false;
        whenModal([&](QWidget *w) {
            auto about = qobject_cast<TAboutBox *>(w);
            QVERIFY(about);
            aboutAfter = clock.elapsed();
            const QWidgetList tops = QApplication::topLevelWidgets();
            mainHidden = std::none_of(tops.cbegin(), tops.cend(), [](QWidget *t) {
                return qobject_cast<TMain *>(t) && t->isVisible();
            });
            QTimer::singleShot(0, about, [about] { QTest::mouseClick(about->OKButton, Qt::LeftButton); });
            auto poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, [poll] {
                for (QWidget *t : QApplication::topLevelWidgets())
                    if (auto m = qobject_cast<TMain *>(t); m && m->isVisible()) {
                        poll->stop();
                        poll->deleteLater();
                        m->ExitItem->trigger();
                    }
            });
            poll->start(20);
        });
        // Started after the handler is armed and directly before the run, so the setup above is
        // not counted in the measured time.
        clock.start();
        QCOMPARE(RunProgram(TPortTable{sim->portName()}), 0);
        QVERIFY(aboutAfter >= 600);
        QVERIFY(mainHidden);
        QCOMPARE(sim->log(), QStringList{QString()});
    }

    // Checks the controls against the bytes set in initTestCase(): 0x20 in byte 1 gives volume
    // index 2, 0x70 in byte 14 ticks the three tracks, and 13 in byte 10 becomes [Enter].
    void startupShowsDefaults()
    {
        auto w = startMain();
        QVERIFY(w);
        QCOMPARE(w->cur_image, defaults);
        QCOMPARE(w->def_image, defaults);
        QCOMPARE(w->windowTitle(), QStringLiteral("KDX 7704 Configuration Program - NONAME.KDX"));
        QCOMPARE(w->volume->currentText(), QStringLiteral("Medium"));
        QVERIFY(w->Track_1->isChecked() && w->Track_2->isChecked() && w->Track_3->isChecked());
        QCOMPARE(w->postfix->text(), QStringLiteral("[Enter] "));
        QCOMPARE(w->prefix->text(), QString());
        QVERIFY(w->interface_type->isChecked());
        QCOMPARE(w->size(), QSize(616, 473));
    }

    // Each row names a check box, the byte it belongs to and that byte before and after one click.
    // Exactly one bit differs: Track_1 takes 0x08 to 0x18, which sets bit 4. Rows starting from
    // 0xFF show that clearing a bit leaves its neighbours set, and rows starting from 0x00 that
    // setting one adds no other.
    void optionHandlers_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("auto_cap off") << "auto_cap" << 1 << 0xFF << 0xFE;
        QTest::newRow("auto_cap on") << "auto_cap" << 1 << 0x00 << 0x01;
        QTest::newRow("stsp") << "stsp" << 1 << 0x00 << 0x02;
        QTest::newRow("rev_track") << "rev_track" << 1 << 0xFF << 0xFB;
        QTest::newRow("no_read") << "no_read" << 1 << 0x00 << 0x08;
        QTest::newRow("scan_code") << "scan_code" << 1 << 0x00 << 0x40;
        QTest::newRow("decode_jis") << "decode_jis" << 1 << 0xFF << 0x7F;
        QTest::newRow("x_edit") << "x_edit" << 14 << 0x08 << 0x09;
        QTest::newRow("edit1") << "edit1" << 14 << 0xFF << 0xFD;
        QTest::newRow("edit2") << "edit2" << 14 << 0x00 << 0x04;
        QTest::newRow("Track_1") << "Track_1" << 14 << 0x08 << 0x18;
        QTest::newRow("Track_2") << "Track_2" << 14 << 0xFF << 0xDF;
        QTest::newRow("Track_3") << "Track_3" << 14 << 0x00 << 0x40;
        QTest::newRow("Driver") << "Driver" << 14 << 0x7F << 0xFF;
    }
    void optionHandlers()
    {
        QFETCH(QString, control);
        QFETCH(int, byte);
        QFETCH(int, before);
        QFETCH(int, after);
        auto w = startMain();
        QVERIFY(w);
        // Random values in the other bytes make a stray write to any of them very likely to show
        // in the comparison of the whole image.
        TConfigImage img = RandomImage(7);
        img[byte] = quint8(before);
        w->cur_image = img;
        // The box must first match the bit in the image. A click inverts what the box shows, so
        // from a stale state it would set a bit the row expects to be cleared.
        w->RefreshControls();
        auto box = w->findChild<QCheckBox *>(control);
        QVERIFY(box);
        clickBox(box);
        img[byte] = quint8(after);
        QCOMPARE(w->cur_image, img);
    }

    // The index goes into bits 4 and 5 and the other six bits must survive. For Medium on 0xFF,
    // clearing the pair gives 0xCF and adding 2 shifted left by 4 gives 0xEF. For Off on 0x35 the
    // result is 0x05.
    void volumeChoices_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("after");
        QTest::newRow("Medium on 0xFF") << 0xFF << 2 << 0xEF;
        QTest::newRow("Off on 0x35") << 0x35 << 0 << 0x05;
        QTest::newRow("Maximum on 0x00") << 0x00 << 3 << 0x30;
        QTest::newRow("Minimum on 0x30") << 0x30 << 1 << 0x10;
    }
    void volumeChoices()
    {
        QFETCH(int, before);
        QFETCH(int, index);
        QFETCH(int, after);
        auto w = startMain();
        QVERIFY(w);
        w->cur_image[1] = quint8(before);
        w->RefreshControls();
        w->volume->setFocus();
        // Step with the keyboard to the wanted item, as a user does.
        QTest::keyClick(w->volume, Qt::Key_Home);
        // Home selects index 0 and each Down moves one item on, so the choice passes through the
        // lower items first. The byte must still end as if the wanted item had been chosen
        // directly.
        for (int i = 0; i < index; ++i)
            QTest::keyClick(w->volume, Qt::Key_Down);
        QCOMPARE(w->volume->currentIndex(), index);
        QCOMPARE(int(w->cur_image[1]), after);
    }

    // The same codes are shown in three ways: raw hex with direct scan code on, ASCII names after
    // RadioButton2, and key names with direct scan code off. Byte 0x02 appears as [02], [STX] and
    // [Delete]. Only the last step, a real option change, may alter the image.
    void interfaceTypeSwitching()
    {
        auto w = startMain();
        QVERIFY(w);
        TConfigImage img = defaults;
        // 0x41 is bit 0, auto_cap, plus bit 6, scan_code. Clearing bit 6 further down leaves the
        // 0x01 expected there.
        img[1] = 0x41; // auto_cap and direct scan code on
        img[2] = 0x02;
        img[3] = 0x41;
        // The zero ends the prefix. The 0x42 after it must not be shown, yet it has to stay in the
        // image, which the comparisons below would notice.
        img[4] = 0x00;
        img[5] = 0x42;
        img[10] = 0x1B;
        w->cur_image = img;
        w->RefreshControls();
        QCOMPARE(w->prefix->text(), QStringLiteral("[02] [41] "));
        QCOMPARE(w->postfix->text(), QStringLiteral("[1B] "));

        QTest::mouseClick(w->RadioButton2, Qt::LeftButton);
        QVERIFY(!w->auto_cap->isEnabled());
        QVERIFY(!w->scan_code->isEnabled());
        // Disabling the two boxes must not untick them: the options stay in byte 1 and take effect
        // again when the keyboard interface is chosen.
        QVERIFY(w->auto_cap->isChecked());
        QVERIFY(w->scan_code->isChecked());
        QCOMPARE(w->prefix->text(), QStringLiteral("[STX] [A] "));
        QCOMPARE(w->postfix->text(), QStringLiteral("[ESC] "));
        QCOMPARE(w->interfaceCodeMode(), cmAscii);
        QCOMPARE(w->cur_image, img);

        QTest::mouseClick(w->interface_type, Qt::LeftButton);
        QVERIFY(w->auto_cap->isEnabled());
        QVERIFY(w->scan_code->isEnabled());
        QCOMPARE(w->prefix->text(), QStringLiteral("[02] [41] "));

        // Direct Scan Code off: key names at once, in all three fields.
        clickBox(w->scan_code);
        QCOMPARE(w->prefix->text(), QStringLiteral("[Delete] [A] "));
        QCOMPARE(w->postfix->text(), QStringLiteral("[Esc] "));
        img[1] = 0x01;
        QCOMPARE(w->cur_image, img);
    }

    // The field stops at 200 while byte 0 can hold more. Showing 250 as 200 leaves the byte alone;
    // only a Save, or a Download as downloadSucceeds() shows, copies the field into the image.
    void delayField()
    {
        auto w = startMain();
        QVERIFY(w);
        w->cur_image[0] = 250;
        w->RefreshControls();
        QCOMPARE(w->delay->value(), 200);
        // A typed delay is replaced by the image's on the next refresh.
        w->delay->setFocus();
        w->delay->selectAll();
        QTest::keyClicks(w->delay, QStringLiteral("42"));
        // Clicking this box serves to cause a refresh. The typed 42 is dropped because the field
        // is filled from byte 0 again.
        clickBox(w->scan_code);
        QCOMPARE(w->delay->value(), 200);
        QCOMPARE(int(w->cur_image[0]), 250);
        // Save takes the field into byte 0.
        QVERIFY(w->SaveItem->isEnabled());
        w->SaveItem->trigger();
        QCOMPARE(int(w->cur_image[0]), 200);
        QFile f(dir.filePath(QStringLiteral("NONAME.KDX")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file starts with byte 0 as a decimal number with a blank on each side, so the saved
        // value is 200 and not the 250 held before.
        QVERIFY(f.readAll().startsWith(" 200 "));
    }

    void defaultRestoresEverything()
    {
        auto w = startMain();
        QVERIFY(w);
        const QString caption = w->windowTitle();
        clickBox(w->Track_2);
        clickBox(w->auto_cap);
        // A byte changed directly, with no control involved. It comes back only if the whole image
        // is copied from the defaults, not just the options that were clicked.
        w->cur_image[20] = 99;
        QVERIFY(w->cur_image != defaults);
        QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(w->cur_image, defaults);
        QVERIFY(w->Track_2->isChecked());
        QVERIFY(!w->auto_cap->isChecked());
        QCOMPARE(w->windowTitle(), caption);
    }

    // Follows a complete Upload: 80 read commands, one per address, then the image and the
    // controls change, and the commands are enabled again after the message is closed.
    void uploadSucceeds()
    {
        auto w = startMain();
        QVERIFY(w);
        TConfigImage reader = RandomImage(11);
        // 17 is within the delay field's range, so the field can show it unchanged. 0x30 in the
        // next byte gives volume index 3, Maximum.
        reader[0] = 17;
        reader[1] = 0x30;
        reader[2] = 0x41;
        // Ends the prefix after one character, so the field shows just [A] although random bytes
        // follow.
        reader[3] = 0x00;
        sim->setImage(reader);
        auto seen = std::make_shared<MessageSeen>();
        bool disabledDuringBox = false;
        whenModal([&](QWidget *box) {
            // Read while the message is open: the buttons and the menu item come back only after
            // it has been answered, so no new transfer can be started from behind it.
            disabledDuringBox = !w->upload->isEnabled() && !w->download->isEnabled()
                                && !w->ReadSetting1->isEnabled();
            seen->text = static_cast<QMessageBox *>(box)->text();
            seen->title = box->windowTitle();
            seen->icon = static_cast<QMessageBox *>(box)->icon();
            static_cast<QMessageBox *>(box)->accept();
        });
        QTest::mouseClick(w->upload, Qt::LeftButton);
        QVERIFY(WaitTransfer(*w));
        QCOMPARE(seen->text, QStringLiteral("Upload Complete!"));
        QCOMPARE(seen->title, QStringLiteral("Information"));
        QCOMPARE(seen->icon, QMessageBox::Information);
        QVERIFY(disabledDuringBox);
        QVERIFY(w->upload->isEnabled() && w->download->isEnabled());
        QVERIFY(w->ReadSetting1->isEnabled() && w->DownloadSetting1->isEnabled());
        QCOMPARE(w->cur_image, reader);
        QCOMPARE(w->delay->value(), 17);
        QCOMPARE(w->volume->currentText(), QStringLiteral("Maximum"));
        QCOMPARE(w->prefix->text(), QStringLiteral("[A] "));
        QStringList expected;
        // A read command is 8000 followed by the address as two upper-case hex digits. Address 10
        // gives 80000A and the last one, 79, gives 80004F.
        for (int a = 0; a < 80; ++a)
            expected << QStringLiteral("8000%1").arg(a, 2, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(sim->log(), expected);
    }

    // An Upload that breaks off half-way must leave no trace. The bytes already received are
    // dropped, and the image, fields and caption stay as they were.
    void uploadTimeoutKeepsImage()
    {
        auto w = startMain();
        QVERIFY(w);
        sim->setImage(RandomImage(12));
        TSimFaults faults;
        // Commands 0 to 36 are answered and command 37 is not. It is still logged, so the log ends
        // at 38 entries, which also shows that it was not sent again.
        faults.silentFrom = 37;
        sim->setFaults(faults);
        TConfigImage before = defaults;
        // 0x05 differs from the defaults, so falling back to the default image would be noticed as
        // well as taking over a partial one.
        before[1] = 0x05;
        w->cur_image = before;
        w->RefreshControls();
        const QString prefixText = w->prefix->text();
        auto seen = std::make_shared<MessageSeen>();
        acceptMessage(seen);
        QTest::mouseClick(w->upload, Qt::LeftButton);
        QVERIFY(WaitTransfer(*w));
        QCOMPARE(seen->count, 1);
        QCOMPARE(seen->text, QStringLiteral("Communication error!"));
        QCOMPARE(seen->title, QStringLiteral("Error"));
        QCOMPARE(seen->icon, QMessageBox::Critical);
        QCOMPARE(w->cur_image, before);
        QCOMPARE(w->prefix->text(), prefixText);
        QVERIFY(w->auto_cap->isChecked());
        QCOMPARE(w->windowTitle(), QStringLiteral("KDX 7704 Configuration Program - NONAME.KDX"));
        QVERIFY(w->upload->isEnabled() && w->download->isEnabled());
        QCOMPARE(sim->log().size(), 38);
    }

    // Follows a complete Download, started by its shortcut: 80 write commands carrying address and
    // value, then the closing 8400, which makes 81 in all.
    void downloadSucceeds()
    {
        auto w = startMain();
        QVERIFY(w);
        TConfigImage img = RandomImage(21);
        img[0] = 10;
        // These two values pin down the format of a command: 0x0A needs its leading zero and 0xC8
        // its upper-case letter, as the checks on entries 5 and 6 spell out.
        img[5] = 0x0A;
        img[6] = 0xC8;
        w->cur_image = img;
        w->RefreshControls();
        // The field shows 25 while byte 0 still holds 10: 25 is sent.
        w->delay->setValue(25);
        auto seen = std::make_shared<MessageSeen>();
        acceptMessage(seen);
        QTest::keyClick(w.get(), Qt::Key_D, Qt::ControlModifier);
        QVERIFY(WaitTransfer(*w));
        QCOMPARE(seen->text, QStringLiteral("Download Complete!"));
        QCOMPARE(seen->icon, QMessageBox::Information);
        // The delay taken from the field ends up in the window's own image too, not just in the
        // commands sent.
        img[0] = 25;
        QCOMPARE(w->cur_image, img);
        QCOMPARE(sim->image(), img);
        QStringList expected;
        for (int a = 0; a < 80; ++a)
            expected << QStringLiteral("8200%1%2")
                            .arg(a, 2, 16, QLatin1Char('0'))
                            .arg(img[a], 2, 16, QLatin1Char('0'))
                            .toUpper();
        expected << QStringLiteral("8400");
        QCOMPARE(sim->log(), expected);
        QCOMPARE(sim->log().at(5), QStringLiteral("8200050A"));
        QCOMPARE(sim->log().at(6), QStringLiteral("820006C8"));
        QVERIFY(w->upload->isEnabled() && w->download->isEnabled());
    }

    // The commands column is the log size at the failure. Silence from the first command stops
    // after 1; an ERROR on the closing command comes after the 80 writes, so it stops at 81.
    void downloadFailures_data()
    {
        QTest::addColumn<bool>("firstWriteFails");
        QTest::addColumn<int>("commands");
        QTest::newRow("first write fails") << true << 1;
        QTest::newRow("closing command answered ERROR") << false << 81;
    }
    void downloadFailures()
    {
        QFETCH(bool, firstWriteFails);
        QFETCH(int, commands);
        auto w = startMain();
        QVERIFY(w);
        TSimFaults faults;
        if (firstWriteFails)
            faults.silentFrom = 0;
        else
            faults.errorOnClose = true;
        sim->setFaults(faults);
        MessageLog messages;
        QTest::mouseClick(w->download, Qt::LeftButton);
        QVERIFY(WaitTransfer(*w));
        // The short wait lets a second report of the same failure appear, so the count of one
        // means something.
        QTest::qWait(50);
        QCOMPARE(messages.seen.size(), 1);
        QCOMPARE(messages.seen[0].text, QStringLiteral("Communication error!"));
        QCOMPARE(sim->log().size(), commands);
        QVERIFY(w->upload->isEnabled() && w->download->isEnabled());
        QVERIFY(w->DownloadSetting1->isEnabled());
    }

    // While an Upload runs, a Download is tried by shortcut and by direct call, and a second
    // Upload by direct call. A second transfer that did start would push the log past 80 entries
    // or add commands beginning with 8200.
    void secondTransferRefused()
    {
        auto w = startMain();
        QVERIFY(w);
        TSimFaults faults;
        // At 15 ms for each of the 80 commands the Upload lasts more than a second, which leaves
        // time to act in the middle of it.
        faults.delayMs = 15;
        sim->setFaults(faults);
        bool checked = false;
        whenReady(w.get(), [&] { return sim->log().size() >= 3; }, [&] {
            checked = !w->upload->isEnabled() && !w->download->isEnabled()
                      && !w->ReadSetting1->isEnabled() && !w->DownloadSetting1->isEnabled();
            // Neither the menu's shortcut nor a direct call starts a second transfer.
            QTest::keyClick(w.get(), Qt::Key_D, Qt::ControlModifier);
            w->downloadClick();
            w->uploadClick();
        });
        auto seen = std::make_shared<MessageSeen>();
        acceptMessage(seen);
        QTest::mouseClick(w->upload, Qt::LeftButton);
        QVERIFY(WaitTransfer(*w));
        QVERIFY(checked);
        QCOMPARE(seen->text, QStringLiteral("Upload Complete!"));
        QCOMPARE(sim->log().size(), 80);
        for (const QString &c : sim->log())
            QVERIFY(c.startsWith(QLatin1String("8000")));
    }

    void exitDuringTransfer()
    {
        auto w = startMain();
        QVERIFY(w);
        TSimFaults faults;
        faults.delayMs = 20;
        sim->setFaults(faults);
        const TConfigImage before = w->cur_image;
        bool boxSeen = false;
        // Takes any modal dialog, and closes it so that an unexpected one is recorded instead of
        // blocking the test.
        whenModal([&](QWidget *box) {
            boxSeen = true;
            box->close();
        });
        QTest::mouseClick(w->upload, Qt::LeftButton);
        // Exit once the Upload is well under way, however slow the machine.
        QVERIFY(WaitFor([&] { return sim->log().size() >= 3; }));
        w->ExitItem->trigger();
        QVERIFY(WaitFor([&] { return !w->isVisible(); }));
        // Each exchange takes some 20 ms: in 300 ms a transfer still under
        // way would send a dozen more commands.
        // The command sent just before Exit may still be on its way to the
        // reader; nothing after it.
        const qsizetype sent = sim->log().size();
        QVERIFY(sent > 0 && sent < 80);
        QTest::qWait(300);
        QVERIFY2(sim->log().size() <= sent + 1, qPrintable(QString::number(sim->log().size())));
        // Past the time the whole Upload would have taken (80 x 20 ms from
        // its start): no message, and the image as it was.
        QTest::qWait(1500);
        QVERIFY2(sim->log().size() <= sent + 1, qPrintable(QString::number(sim->log().size())));
        QVERIFY(!boxSeen);
        // The bytes read before Exit are not put into the image, just as after a failed Upload.
        QCOMPARE(w->cur_image, before);
    }

    // The entries column is the number of missing devices in the port table. Zero is a case of its
    // own, with a line that names no port.
    void noPortReasonsGoToStandardError_data()
    {
        QTest::addColumn<int>("entries");
        QTest::newRow("empty port table") << 0;
        QTest::newRow("two missing devices") << 2;
    }
    void noPortReasonsGoToStandardError()
    {
        QFETCH(int, entries);
        TPortTable ports;
        QStringList expected;
        for (int i = 0; i < entries; ++i) {
            // Table positions are reported from 1, while the made-up device names count from 0:
            // the first entry appears as COM1 with the path ending in ttyUSB0.
            ports << dir.filePath(QStringLiteral("ttyUSB%1").arg(i));
            expected << QStringLiteral("kdxcfg: COM%1 %2: No such file or directory")
                            .arg(i + 1)
                            .arg(ports.last());
        }
        if (entries == 0)
            expected << QStringLiteral("kdxcfg: no serial device found");

        StderrCapture err;
        QVERIFY(err.isValid());
        QStringList atMessage;
        QString text;
        whenModal(
            [&](QWidget *box) {
                // Read while the message is open and compared separately from the lines at the
                // end. That is what shows the order: reasons first, message second.
                atMessage = err.lines();
                text = static_cast<QMessageBox *>(box)->text();
                static_cast<QMessageBox *>(box)->accept();
            },
            nullptr, 10000, [](QWidget *m) { return qobject_cast<QMessageBox *>(m) != nullptr; });
        MessageLog more; // a second message would show here
        const int status = RunProgram(ports);
        QCOMPARE(status, 1);
        QTest::qWait(50);
        const QStringList lines = err.lines();
        // Put back before the checks, so whatever is written from here on goes to the real
        // standard error again.
        err.restore();
        QCOMPARE(text, QStringLiteral("No available Comm port !"));
        QCOMPARE(more.seen.size(), 0);
        // The reasons were written before the message was shown, one line each.
        QCOMPARE(atMessage, expected);
        QCOMPARE(lines, expected);
    }

    // The two rows differ in whether the holder claims the port exclusively. Both must lead to
    // COM2, so an ordinary open by another program counts as busy too.
    void busyFirstPortGoesOnToTheNext_data()
    {
        QTest::addColumn<bool>("exclusive");
        QTest::newRow("held exclusively") << true;
        QTest::newRow("open in another program") << false;
    }
    // A port another program holds is passed over as one that does not open:
    // COM2 is used, COM1 gets no byte and keeps its hold, and standard error
    // says why.
    void busyFirstPortGoesOnToTheNext()
    {
        QFETCH(bool, exclusive);
        linkutil::BarePty held;
        QVERIFY(!held.path.isEmpty());
        holder::THolder other;
        // The port has to be held before the window is built, because the search runs during
        // start-up.
        QVERIFY(other.start(held.path, exclusive));
        sim->clearLog();
        StderrCapture err;
        QVERIFY(err.isValid());
        MessageLog messages;
        BoxGuard guard;
        TMain w(TPortTable{held.path, sim->portName()});
        QVERIFY(WaitStartup(w));
        const QStringList lines = err.lines();
        err.restore();
        QVERIFY(!w.quitRequested());
        QCOMPARE(messages.seen.size(), 0);
        // The port number is the position in the table counted from 1, so the second entry is 2.
        QCOMPARE(w.link.Comm1.CommPort(), 2);
        QCOMPARE(sim->log(), QStringList{QString()}); // the probe, on COM2
        QCOMPARE(lines, QStringList{QStringLiteral("kdxcfg: COM1 %1: busy: held by %2 "
                                                   "(tst_mainwindow); using COM2")
                                        .arg(held.path)
                                        .arg(other.pid())});
        char byte = 0;
        ::fcntl(held.master, F_SETFL, ::fcntl(held.master, F_GETFL) | O_NONBLOCK);
        // The other end of the pair is set not to block, so with nothing to read the call returns
        // -1 at once instead of waiting. A single byte sent to the held port would make it return
        // 1.
        QCOMPARE(::read(held.master, &byte, 1), ssize_t(-1));
        // The hold is looked up again after the search, to show that trying the port neither
        // removed an exclusive claim nor left one behind.
        QCOMPARE(holder::ExclusiveHold(held.path), exclusive ? 1 : 0);
    }

    void modalDialogDuringUploadDoesNotStallIt_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("composer") << "composer";
        QTest::newRow("Format dialog") << "format";
        QTest::newRow("open file dialog") << "file";
    }
    // A dialog is opened once three commands have been logged and stays open until the Upload
    // reports its end. The message must appear on top of the open dialog, with all 80 commands
    // sent and the image taken over.
    void modalDialogDuringUploadDoesNotStallIt()
    {
        QFETCH(QString, dialog);
        auto w = startMain();
        QVERIFY(w);
        const TConfigImage reader = RandomImage(31);
        sim->setImage(reader);
        TSimFaults faults;
        faults.delayMs = 5;
        sim->setFaults(faults);

        // A guarded pointer, because the window may delete the dialog when it closes; the checks
        // at the end accept either a deleted or a hidden one.
        QPointer<QWidget> opened;
        QString message;
        bool dialogOpenAtMessage = false;
        int stepsWhenOpened = -1;
        whenReady(w.get(), [&] { return sim->log().size() >= 3; }, [&] {
            stepsWhenOpened = sim->log().size();
            if (dialog == QLatin1String("composer"))
                w->prefixDblClick();
            else if (dialog == QLatin1String("format"))
                w->edit1KeyPress();
            else
                w->OpenItemClick();
        });
        whenModal(
            [&](QWidget *d) {
                // The second handler is armed only when the dialog is there, with that dialog as
                // its starting point. The outer predicate turns message boxes away, so the two
                // handlers cannot take each other's window.
                opened = d;
                whenModal(
                    [&](QWidget *box) {
                        message = static_cast<QMessageBox *>(box)->text();
                        dialogOpenAtMessage = opened && opened->isVisible();
                        static_cast<QMessageBox *>(box)->accept();
                        // Only now is the dialog closed.
                        QTimer::singleShot(0, opened.data(), [&] {
                            if (auto dlg = qobject_cast<QDialog *>(opened.data()))
                                dlg->reject();
                        });
                    },
                    d, 20000,
                    [](QWidget *m) { return qobject_cast<QMessageBox *>(m) != nullptr; });
            },
            nullptr, 10000, [](QWidget *m) { return qobject_cast<QMessageBox *>(m) == nullptr; });
        QTest::mouseClick(w->upload, Qt::LeftButton);
        QVERIFY(WaitTransfer(*w));
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(opened.isNull() || !opened->isVisible());
        // The command count taken when the dialog was requested shows that the Upload was still
        // running then. The initial -1 fails this check if the dialog was never asked for.
        QVERIFY(stepsWhenOpened > 0 && stepsWhenOpened < 80);
        QCOMPARE(message, QStringLiteral("Upload Complete!"));
        QVERIFY(dialogOpenAtMessage);
        QCOMPARE(w->cur_image, reader);
        QCOMPARE(sim->log().size(), 80);
    }

    // A Download must send the image as it was when it began. Two bytes whose turn has not come
    // yet are changed during the transfer, and neither change may show in the commands or in the
    // reader.
    void editDuringDownloadDoesNotReachTheReader()
    {
        auto w = startMain();
        QVERIFY(w);
        TConfigImage start = RandomImage(41);
        // 30 is within the field's range, so the value taken from the delay field equals the byte
        // and start can be compared unchanged.
        start[0] = 30;
        // With bit 4 cleared, the click during the transfer turns Track 1 on. That changes byte
        // 14, which is still to be sent when the third command has just been logged.
        start[14] &= quint8(~0x10); // Track 1 off
        w->cur_image = start;
        w->RefreshControls();
        TSimFaults faults;
        faults.delayMs = 5;
        sim->setFaults(faults);
        bool edited = false;
        whenReady(w.get(), [&] { return sim->log().size() >= 3; }, [&] {
            clickBox(w->Track_1);
            // The last address to be written gives the edit the longest time to slip in. XOR with
            // 0xFF changes the byte whatever its random value is.
            w->cur_image[79] = quint8(start[79] ^ 0xFF);
            edited = true;
        });
        MessageLog messages;
        QTest::mouseClick(w->download, Qt::LeftButton);
        QVERIFY(WaitTransfer(*w));
        QVERIFY(edited);
        QTRY_COMPARE(messages.seen.size(), 1);
        QCOMPARE(messages.seen[0].text, QStringLiteral("Download Complete!"));
        QCOMPARE(sim->image(), start);
        QStringList expected;
        for (int a = 0; a < 80; ++a)
            expected << QString::asprintf("8200%02X%02X", a, start[a]);
        expected << QStringLiteral("8400");
        QCOMPARE(sim->log(), expected);
        // The edits stay in the window for the next Download.
        QVERIFY(w->Track_1->isChecked());
        QCOMPARE(w->cur_image[79], quint8(start[79] ^ 0xFF));
    }

    void statusLineShowsProgress_data()
    {
        QTest::addColumn<bool>("isUpload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    // Samples the status line during a transfer and checks three things: the count never goes
    // backwards, a menu hint takes the line over for as long as the menu is open, and the line is
    // empty when the message appears.
    void statusLineShowsProgress()
    {
        QFETCH(bool, isUpload);
        auto w = startMain();
        QVERIFY(w);
        TSimFaults faults;
        faults.delayMs = 10;
        sim->setFaults(faults);
        const QRegularExpression form(isUpload ? QStringLiteral("^Reading (\\d+) of 80$")
                                               : QStringLiteral("^Writing (\\d+) of 80$"));
        QStringList shown;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            // A text is kept only during a transfer, with no modal dialog open, and only when it
            // differs from the last one kept. The list is thus a sequence of changes, not one
            // entry per timeout.
            if (w->transferRunning() && !QApplication::activeModalWidget()
                && (shown.isEmpty() || shown.last() != w->StatusBar->text()))
                shown << w->StatusBar->text();
        });
        watch.start(2);
        // A highlighted menu item's hint has the status line while it lasts,
        // though the transfer goes on meanwhile.
        bool hintShown = false, hintKept = false, progressBack = false;
        QMenu *file = w->menuBar()->findChild<QMenu *>(QStringLiteral("File1"));
        QVERIFY(file);
        whenReady(w.get(), [&] { return sim->log().size() >= 3; }, [&] {
            // Sampling pauses while the menu is open. The hint would otherwise be collected and
            // fail the pattern that each kept text has to match.
            watch.stop();
            file->popup(w->mapToGlobal(QPoint(10, 10)));
            if (!QTest::qWaitForWindowExposed(file))
                return;
            file->setActiveAction(w->OpenItem);
            const auto hint = [&] { return w->StatusBar->text() == QLatin1String("Open a file"); };
            hintShown = QTest::qWaitFor(hint, 30000);
            // The transfer goes on meanwhile: the hint stays until the menu closes.
            const int before = sim->log().size();
            (void)QTest::qWaitFor(
                [&] { return sim->log().size() > before || !w->transferRunning(); }, 60000);
            // Both halves are needed: the hint is still shown, and the log has grown since it
            // appeared, so progress had a chance to overwrite it.
            hintKept = hint() && sim->log().size() > before;
            file->hide();
            progressBack = QTest::qWaitFor(
                [&] { return form.match(w->StatusBar->text()).hasMatch(); }, 30000);
            watch.start(2);
        });
        // A value the status line does not take by itself, so a message that never came is not
        // mistaken for an empty line.
        QString atMessage = QStringLiteral("unset");
        whenModal([&](QWidget *box) {
            watch.stop();
            atMessage = w->StatusBar->text();
            static_cast<QMessageBox *>(box)->accept();
        }, nullptr, 20000, [](QWidget *m) { return qobject_cast<QMessageBox *>(m) != nullptr; });
        QTest::mouseClick(isUpload ? w->upload : w->download, Qt::LeftButton);
        QVERIFY(WaitTransfer(*w));
        watch.stop();

        QVERIFY(hintShown);
        QVERIFY(hintKept);
        QVERIFY(progressBack);
        QVERIFY(shown.size() >= 3);
        // Below zero, so a first text reporting 0 of 80 is accepted.
        int last = -1;
        for (const QString &text : shown) {
            const QRegularExpressionMatch m = form.match(text);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            const int done = m.captured(1).toInt();
            QVERIFY(done >= last && done <= 80);
            last = done;
        }
        // Cleared at the end, before the message.
        QCOMPARE(atMessage, QString());
        QCOMPARE(w->StatusBar->text(), QString());
    }

    // The same Exit as in exitDuringTransfer(), but through RunProgram(), so the event loop really
    // ends. Commands are counted as the port reports them sent, and at the end that count has to
    // agree with the reader's log.
    void exitDuringTransferEndsTheProgram()
    {
        TSimFaults faults;
        faults.delayMs = 20;
        sim->setFaults(faults);
        // Three different negative values, so that counters which were never set fail the checks
        // instead of matching one another by chance.
        int writes = -1, writesAtExit = -2, writesAfter = -3;
        bool exited = false;
        whenModal([&](QWidget *d) {
            auto about = qobject_cast<TAboutBox *>(d);
            QVERIFY(about);
            QTimer::singleShot(0, about, [about] { QTest::mouseClick(about->OKButton, Qt::LeftButton); });
            auto poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, [=, &writes, &writesAtExit, &writesAfter,
                                                      &exited, this] {
                for (QWidget *t : QApplication::topLevelWidgets())
                    if (auto m = qobject_cast<TMain *>(t); m && m->isVisible()) {
                        poll->stop();
                        poll->deleteLater();
                        writes = 0;
                        // The window is the context object, so the connection ends when the window
                        // is destroyed.
                        QObject::connect(&m->link.Comm1, &TComm::sent, m,
                                         [&writes] { ++writes; });
                        // Drops the probe's entry. From here the log and the counter start
                        // together, which the comparison of their sizes at the end depends on.
                        sim->clearLog();
                        m->upload->click();
                        whenReady(m, [&writes] { return writes >= 3; },
                                  [=, &exited, &writes, &writesAtExit, &writesAfter] {
                            QVERIFY(m->transferRunning());
                            m->ExitItem->trigger();
                            // Read right after Exit is triggered. It is the mark against which the
                            // later counts may be at most one higher.
                            writesAtExit = writes;
                            exited = true;
                            // The program is ending, but the window and its
                            // port are still there while its events are
                            // handled: for many exchanges' time (20 ms
                            // each), nothing more goes out.
                            QTest::qWait(300);
                            writesAfter = writes;
                        });
                    }
            });
            poll->start(20);
        });
        MessageLog messages;
        const int status = RunProgram(TPortTable{sim->portName()});
        QCOMPARE(status, 0);
        QVERIFY(exited);
        QVERIFY(writes > 0 && writes < 80);
        // A command handed to the port just before Exit is written out once
        // the event loop runs again; no command after it.
        QVERIFY2(writesAfter <= writesAtExit + 1,
                 qPrintable(QStringLiteral("%1 after %2").arg(writesAfter).arg(writesAtExit)));
        // Past the reply time: nothing more was sent, and no message shown.
        QTest::qWait(1300);
        QCOMPARE(messages.seen.size(), 0);
        QVERIFY2(writes <= writesAtExit + 1,
                 qPrintable(QStringLiteral("%1 after %2").arg(writes).arg(writesAtExit)));
        QCOMPARE(sim->log().size(), writes);
        // The commands that got out must be the opening part of a normal Upload, in order and
        // without gaps.
        QCOMPARE(sim->log(), UploadCommands().mid(0, writes));
    }

    // Leaving with an unsaved change closes the window at once: no question is asked and nothing
    // is written to NONAME.KDX.
    void exitAsksNothing()
    {
        auto w = startMain();
        QVERIFY(w);
        clickBox(w->Track_1);
        bool boxSeen = false;
        whenModal([&](QWidget *box) {
            boxSeen = true;
            box->close();
        });
        QTest::mouseClick(w->ExitBtn, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        QTest::qWait(100);
        QVERIFY(!boxSeen);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("NONAME.KDX"))));
    }

    // An empty message means the file is expected to open. The cancelled row has readable content,
    // so an unchanged image there comes from the cancel and not from the file.
    void openCommand_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message"); // empty: success
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << "a.KDX" << QByteArray(" 1 2 3") << QString() << true;
        QTest::newRow("good") << "good.KDX" << QByteArray(" 7 1 65 0 0 0 0 0\r\n") << QString() << false;
        QTest::newRow("lower-case extension") << "low.kdx" << QByteArray(" 9") << QString() << false;
        QTest::newRow("wrong extension") << "notes.txt" << QByteArray(" 1")
                                         << "File to be opened is not a Setup file (*.KDX) !" << false;
        QTest::newRow("bad value") << "bad.KDX" << QByteArray(" 1 2 x3 4")
                                   << "Invalid numeric input." << false;
    }
    void openCommand()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(bool, cancel);
        auto w = startMain();
        QVERIFY(w);
        const QString path = dir.filePath(name);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        }
        const TConfigImage before = w->cur_image;
        const QString caption = w->windowTitle();
        QString dialogTitle;
        whenModal([&](QWidget *d) {
            auto dlg = qobject_cast<QFileDialog *>(d);
            QVERIFY(dlg);
            dialogTitle = dlg->windowTitle();
            if (cancel) {
                dlg->reject();
                return;
            }
            typeFileName(dlg, path);
        });
        auto seen = std::make_shared<MessageSeen>();
        // Armed for the successful rows too; for those the count must stay at zero.
        acceptMessage(seen, nullptr);
        QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
        QTest::qWait(50);
        QCOMPARE(dialogTitle, QStringLiteral("Open"));
        // For the cancelled row the expected message is empty, so the same comparison also shows
        // that no message appeared.
        if (cancel || !message.isEmpty()) {
            QCOMPARE(w->cur_image, before);
            QCOMPARE(w->windowTitle(), caption);
            QCOMPARE(seen->text, message);
            return;
        }
        QCOMPARE(seen->count, 0);
        // Parsed onto a zeroed image, so the expected bytes owe nothing to the image the window
        // held before. The good row gives just eight values and relies on this.
        TConfigImage expected{};
        QVERIFY(ParseSetupText(content, expected).ok);
        QCOMPARE(w->cur_image, expected);
        QCOMPARE(w->file_name, path);
        QCOMPARE(w->windowTitle(), QStringLiteral("KDX 7704 Configuration Program - ") + path);
        QCOMPARE(w->delay->value(), int(expected[0]));
    }

    void openDialogListsBothCases()
    {
        auto w = startMain();
        QVERIFY(w);
        for (const char *name : {"upper.KDX", "lower.kdx", "other.txt"}) {
            QFile f(dir.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QStringList listed;
        whenModal([&](QWidget *d) {
            auto dlg = qobject_cast<QFileDialog *>(d);
            // The list of files comes from the model inside Qt's own dialog widget, a child that a
            // native dialog would not have.
            auto model = dlg ? dlg->findChild<QFileSystemModel *>() : nullptr;
            if (model) {
                // What the folder lists, read from its rows only: asking the
                // model for a file by its path would put that file in the list
                // whatever the filter, if the folder has not been read yet.
                const QModelIndex folder = model->index(dir.path());
                auto names = [&] {
                    QStringList out;
                    for (int r = 0; r < model->rowCount(folder); ++r) {
                        const QModelIndex i = model->index(r, 0, folder);
                        // A name filter on this model can grey a row out instead of hiding it, so
                        // only enabled rows count as offered.
                        if (model->flags(i).testFlag(Qt::ItemIsEnabled))
                            out << i.data().toString();
                    }
                    return out;
                };
                (void)QTest::qWaitFor([&] {
                    // The model fills in the background, so the list is rebuilt on each try until
                    // both names are there or the wait runs out.
                    listed = names();
                    return listed.contains(QLatin1String("upper.KDX"))
                           && listed.contains(QLatin1String("lower.kdx"));
                });
            }
            // Runs whatever was found, so the dialog always closes and the Open action can return.
            static_cast<QDialog *>(d)->reject();
        });
        w->OpenItem->trigger();
        // Both cases of the extension are listed once the folder is read,
        // and other files are not offered.
        QVERIFY2(listed.contains(QLatin1String("upper.KDX")), qPrintable(listed.join(' ')));
        QVERIFY2(listed.contains(QLatin1String("lower.kdx")), qPrintable(listed.join(' ')));
        QVERIFY2(!listed.contains(QLatin1String("other.txt")), qPrintable(listed.join(' ')));
    }

    void saveAndSaveAs()
    {
        auto w = startMain();
        QVERIFY(w);
        // Save straight after start-up writes NONAME.KDX here, caption unchanged.
        QTest::mouseClick(w->SaveBtn, Qt::LeftButton);
        QFile noname(dir.filePath(QStringLiteral("NONAME.KDX")));
        QVERIFY(noname.open(QIODevice::ReadOnly));
        QCOMPARE(noname.readAll(), SetupText(defaults));
        QCOMPARE(w->windowTitle(), QStringLiteral("KDX 7704 Configuration Program - NONAME.KDX"));

        // Save As a name typed without extension: it receives KDX.
        const QString target = dir.filePath(QStringLiteral("new"));
        whenModal([&](QWidget *d) {
            auto dlg = qobject_cast<QFileDialog *>(d);
            QVERIFY(dlg && dlg->windowTitle() == QLatin1String("Save As"));
            typeFileName(dlg, target);
        });
        w->SaveAs1->trigger();
        // The extension is appended to the full path, and this longer name is the one kept in
        // file_name and shown in the caption.
        const QString saved = target + QStringLiteral(".KDX");
        QCOMPARE(w->file_name, saved);
        QCOMPARE(w->windowTitle(), QStringLiteral("KDX 7704 Configuration Program - ") + saved);
        // Then Save writes the new file.
        clickBox(w->Track_1);
        // The offscreen platform leaves the closed dialog the active window,
        // where a desktop hands activation back to the main window. The
        // window counts as active while its dialog is (qWaitForWindowActive
        // returns at once), so wait for the application's active window.
        w->activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == w.get());
        QTest::keyClick(w.get(), Qt::Key_S, Qt::ControlModifier);
        QFile f(saved);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), SetupText(w->cur_image));
        // The defaults have bit 4 of byte 14 set, so one click on Track_1 clears it: 0x70 becomes
        // 0x60. The saved file was just compared with this image.
        QVERIFY(!BitOf(w->cur_image[14], 4));
    }

    // Goes through three ways a save can end without a file: cancelled, refused for its extension,
    // and failed while writing.
    void saveAsRefusalsAndFailures()
    {
        auto w = startMain();
        QVERIFY(w);
        const QString caption = w->windowTitle();
        // Cancel: nothing.
        whenModal([](QWidget *d) { static_cast<QDialog *>(d)->reject(); });
        w->SaveAs1->trigger();
        QCOMPARE(w->windowTitle(), caption);
        // Another extension: refused, nothing written.
        const QString txt = dir.filePath(QStringLiteral("out.txt"));
        whenModal([&](QWidget *d) {
            auto dlg = static_cast<QFileDialog *>(d);
            typeFileName(dlg, txt);
        });
        auto seen = std::make_shared<MessageSeen>();
        acceptMessage(seen);
        w->SaveAs1->trigger();
        // Retried because the message can be counted slightly after the action has returned.
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->text, QStringLiteral("Incorrect file extension (*.KDX) !"));
        QVERIFY(!QFile::exists(txt));
        QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));

        // A Save that cannot write reports it and keeps the name.
        w->file_name = dir.filePath(QStringLiteral("no/such/folder/x.KDX"));
        auto failed = std::make_shared<MessageSeen>();
        acceptMessage(failed);
        w->SaveItem->trigger();
        QTRY_COMPARE(failed->count, 1);
        QCOMPARE(failed->title, QStringLiteral("kdxcfg"));
        // The wording of the reason is left open; only the closing full stop is required.
        QVERIFY(failed->text.endsWith(QLatin1Char('.')));
        QCOMPARE(failed->icon, QMessageBox::Critical);
    }

    // Each file dialog is made once, belongs to the window and opens on the
    // name chosen in it last; the Open and Save As dialogs are two.
    void fileDialogsKeepTheirNames()
    {
        auto w = startMain();
        QVERIFY(w);
        const QString saved = dir.filePath(QStringLiteral("kept.KDX"));
        // Kept as a guarded pointer: if the window deleted the dialog on closing, the check after
        // the first save would see null.
        QPointer<QFileDialog> saveAs;
        whenModal([&](QWidget *d) {
            saveAs = qobject_cast<QFileDialog *>(d);
            QVERIFY(saveAs);
            typeFileName(saveAs, saved);
        });
        w->SaveAs1->trigger();
        QCOMPARE(w->file_name, saved);
        QVERIFY(saveAs && saveAs->parent() == w.get());

        QFileDialog *again = nullptr;
        QStringList offered;
        whenModal([&](QWidget *d) {
            again = qobject_cast<QFileDialog *>(d);
            QVERIFY(again);
            // Read before the dialog is closed, so it is the name offered on opening and not one
            // chosen this time.
            offered = again->selectedFiles();
            again->reject();
        });
        w->SaveAs1->trigger();
        QCOMPARE(again, saveAs.data());
        QCOMPARE(offered, QStringList{saved});

        QFileDialog *open = nullptr;
        whenModal([&](QWidget *d) {
            open = qobject_cast<QFileDialog *>(d);
            static_cast<QDialog *>(d)->reject();
        });
        w->OpenItem->trigger();
        QVERIFY(open && open != saveAs.data() && open->parent() == w.get());
        // Counts the dialogs owned by the window after three openings. A dialog made anew each
        // time would raise the number to three.
        QCOMPARE(w->findChildren<QFileDialog *>().size(), 2);
    }

    // The menu bar and the tool bar, with the icons, are made when the window
    // is first shown, and only then.
    void barsOnceShown()
    {
        auto w = startMain();
        QVERIFY(w);
        // The second pass looks at the window after it has been hidden and shown again. Bars built
        // on every showing would then be found twice.
        for (int shown = 0; shown < 2; ++shown) {
            const auto bars = w->findChildren<QToolBar *>();
            QCOMPARE(bars.size(), 1);
            QCOMPARE(bars[0]->objectName(), QStringLiteral("SpeedPanel"));
            for (QToolButton *b : {w->OpenBtn, w->SaveBtn, w->ExitBtn, w->default_, w->upload,
                                   w->download}) {
                // The buttons must sit in the very tool bar that was found, so a second bar that
                // took them over would be noticed.
                QCOMPARE(b->parentWidget(), bars[0]);
                QVERIFY(b->isVisible() && !b->icon().isNull());
            }
            for (QAction *a : {w->OpenItem, w->SaveItem, w->ExitItem})
                QVERIFY(!a->icon().isNull());
            QStringList menus;
            for (QAction *a : w->menuBar()->actions())
                menus << a->menu()->objectName();
            QCOMPARE(menus, (QStringList{QStringLiteral("File1"), QStringLiteral("Action1"),
                                         QStringLiteral("Help1")}));
            w->hide();
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        }
    }

    void hints()
    {
        auto w = startMain();
        QVERIFY(w);
        QCOMPARE(w->OpenBtn->toolTip(), QStringLiteral("Open"));
        QCOMPARE(w->edit1->toolTip(), QStringLiteral("Right Click to Configure"));
        QCOMPARE(w->prefix->toolTip(), QStringLiteral("Double Click to Configure"));
        // A menu item's hint goes to the status line...
        QMenu *file = w->menuBar()->findChild<QMenu *>(QStringLiteral("File1"));
        QVERIFY(file);
        // Opened with popup(), which returns at once, so the test itself can move the highlight
        // and read the status line while the menu is open.
        file->popup(w->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(file));
        file->setActiveAction(w->OpenItem);
        QTRY_COMPARE(w->StatusBar->text(), QStringLiteral("Open a file"));
        file->setActiveAction(w->SaveAs1);
        QTRY_COMPARE(w->StatusBar->text(), QStringLiteral("Save Current File As"));
        file->hide();
        // ...and resting on a tool button clears it.
        w->ShowHint(QStringLiteral("something"));
        // Sent straight to the button in place of a moving mouse, so the result does not depend on
        // where the real pointer is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(w->OpenBtn, &enter);
        QCOMPARE(w->StatusBar->text(), QString());
    }

    void aboutIsFreshEachTime()
    {
        auto w = startMain();
        QVERIFY(w);
        // Guarded pointers turn null when a box is deleted. Comparing addresses would not do,
        // since a new box may be given the memory of the old one.
        QList<QPointer<QWidget>> boxes;
        for (int i = 0; i < 2; ++i) {
            whenModal([&](QWidget *d) {
                auto box = qobject_cast<TAboutBox *>(d);
                QVERIFY(box);
                boxes << QPointer<QWidget>(box);
                QVERIFY(box->findChild<QLabel *>(QStringLiteral("ProductName")));
                QTest::mouseClick(box->OKButton, Qt::LeftButton);
            });
            w->About1->trigger();
        }
        QCOMPARE(boxes.size(), 2);
        // Each box is gone once closed, so the second was a new one.
        QVERIFY(boxes[0].isNull() && boxes[1].isNull());
    }

    // Makes pictures for a person to look at and compares nothing. It is skipped unless
    // KDX_SHOT_DIR names a folder to save them in.
    void screenshots()
    {
        const QString out = qEnvironmentVariable("KDX_SHOT_DIR");
        if (out.isEmpty())
            QSKIP("set KDX_SHOT_DIR to save pictures of the main window");
        auto w = startMain();
        QVERIFY(w);
        TConfigImage img = defaults;
        img[2] = 0x02;
        img[3] = 0x41;
        w->cur_image = img;
        w->RefreshControls();
        w->grab().save(out + QStringLiteral("/main-kbd.png"));
        QTest::mouseClick(w->RadioButton2, Qt::LeftButton);
        w->grab().save(out + QStringLiteral("/main-rs232.png"));
        // An Upload under way shows how far it is.
        TSimFaults slow;
        slow.delayMs = 10;
        sim->setFaults(slow);
        // Set before the click, because the test waits inside WaitTransfer() while the Upload
        // runs. At 10 ms per command the 80 commands take at least 800 ms, so 300 ms falls within
        // the transfer.
        QTimer::singleShot(300, w.get(), [&] { w->grab().save(out + QStringLiteral("/main-upload.png")); });
        {
            // The log answers message boxes as they appear. Its block ends before the sample
            // message below is shown, which would otherwise be closed before it could be pictured.
            MessageLog messages;
            QTest::mouseClick(w->upload, Qt::LeftButton);
            QVERIFY(WaitTransfer(*w));
        }
        sim->setFaults({});
        TAboutBox about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        about.grab().save(out + QStringLiteral("/about.png"));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Communication error!"),
                        QMessageBox::Ok, w.get());
        // Shown without being run as a modal dialog, so control comes back here and the picture
        // can be taken.
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.grab().save(out + QStringLiteral("/message.png"));
    }
};

// Supplies main() with the application object the widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
