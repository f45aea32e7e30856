// The window tests' own helpers: a message box that no timer of the test is
// set to answer ends the wait it comes in at once, failing the test with the
// box's text, instead of holding the test in the box's event loop until its
// time limit. Each check here expects that failure (QEXPECT_FAIL).
#include "ui/mainf.h"
#include "holder.h"
#include "simreader.h"
#include "testutil.h"

#include <QToolButton>
#include <QtTest>

using namespace testutil;

class TestUtilTest : public QObject
{
    Q_OBJECT

private:
    WorkFolder dir;
    std::unique_ptr<TSimReader> sim;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init()
    {
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
    }
    void cleanup()
    {
        cancelWatchers();
        sim.reset();
    }

    // The port is held by another program: the window's start shows its
    // error box from the constructor already.
    void boxAtStartEndsTheStart()
    {
        holder::THolder other;
        QVERIFY(other.start(sim->portName(), false));
        QEXPECT_FAIL("", "the only port is held: the start shows an error", Continue);
        const auto w = StartMain(*sim);
        QVERIFY(!w);
        QCOMPARE(detail::Unexpected().text, QStringLiteral("\"Error\": No available Comm port !"));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(sim->log(), QStringList());
    }

    // A failed Upload's message, with nothing set to answer it: the wait
    // ends, and the window has gone on past the box.
    void boxDuringATransferEndsTheWait()
    {
        auto w = StartMain(*sim);
        QVERIFY(w);
        TSimFaults silent;
        silent.silentFrom = 0;
        sim->setFaults(silent);
        w->uploadClick();
        QEXPECT_FAIL("", "nothing answers the Upload's message", Continue);
        QVERIFY(!WaitTransfer(*w));
        QCOMPARE(detail::Unexpected().text, QStringLiteral("\"Error\": Communication error!"));
        QVERIFY(!w->transferRunning());
        QVERIFY(w->upload->isEnabled());
    }

    // The same message with a log of the test's to answer it: no failure.
    void answeredBoxIsLeftToItsAnswerer()
    {
        auto w = StartMain(*sim);
        QVERIFY(w);
        TSimFaults silent;
        silent.silentFrom = 0;
        sim->setFaults(silent);
        MessageLog messages;
        w->uploadClick();
        QVERIFY(WaitTransfer(*w));
        QCOMPARE(messages.seen.size(), 1);
        QCOMPARE(messages.seen[0].text, QStringLiteral("Communication error!"));
        QVERIFY(detail::Unexpected().text.isEmpty());
    }

    // A watcher answers one box: a second one is unexpected.
    void watcherTakesOneBoxOnly()
    {
        auto w = StartMain(*sim);
        QVERIFY(w);
        auto seen = std::make_shared<MessageSeen>();
        acceptMessage(seen);
        w->uploadClick();
        QVERIFY(WaitTransfer(*w));
        QCOMPARE(seen->text, QStringLiteral("Upload Complete!"));
        TSimFaults silent;
        silent.silentFrom = 0;
        sim->setFaults(silent);
        w->downloadClick();
        QEXPECT_FAIL("", "the watcher has answered its box already", Continue);
        QVERIFY(!WaitTransfer(*w));
        QCOMPARE(detail::Unexpected().text, QStringLiteral("\"Error\": Communication error!"));
        QCOMPARE(seen->count, 1);
    }
};

QTEST_MAIN(TestUtilTest)
#include "tst_testutil.moc"
