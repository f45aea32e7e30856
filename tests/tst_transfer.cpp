// Transfers as objects of their own: outcomes and progress, the reply time,
// the line's faults, refusal and abort, and several transfers at once on
// separate links in one thread, against simulated readers on pseudo-terminals.

#include "core/link.h"
#include "linkutil.h"
#include "simreader.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace linkutil;

// Runs probes, uploads and downloads against simulated readers and checks each outcome from both
// ends: what the transfer reports, and what the reader logged. A rig starts a reader, loads it
// with a known image and chosen faults, and opens a link on its port. Tests then either hand a
// transfer to Run and compare the outcome it returns, or start it themselves and watch its signals
// while the event loop turns. Afterwards the link is expected to be idle, so that another transfer
// can use it. The metatype declarations let the enums and the fault settings travel as columns of
// the data tables.
Q_DECLARE_METATYPE(TSimFaults)
Q_DECLARE_METATYPE(TTransferKind)
Q_DECLARE_METATYPE(TTransferResult)

namespace {

// What the reader holds before a test. The product wraps at 256, so address 8 holds 235 and
// address 9 holds 264 - 256 = 8. As 29 is odd, no two of the 80 addresses hold the same byte, and
// a value read from the wrong address shows up.
TConfigImage ReaderImage()
{
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(a * 29 + 3);
    return image;
}

// What the downloads write: 250 at address 0 falling by 3 to 13 at address 79, without wrapping.
// It differs from ReaderImage at every address, so bytes written cannot be mistaken for those the
// reader already held.
TConfigImage MyImage()
{
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(250 - a * 3);
    return image;
}

// A simulated reader with a link of the program's opened on it.
struct Rig {
    TSimReader sim;
    // Declared after the reader, so it is destroyed before it: the link goes while the reader's
    // end still exists.
    std::unique_ptr<TReaderLink> link;

    // The reader must be started first, as its port name goes into the link's one-entry port
    // table. Image and faults are set before the port is opened, so the first command already
    // meets them. False means that the reader did not start or the port did not open; the tests
    // stop there.
    [[nodiscard]] bool start(const TSimFaults &faults = {})
    {
        if (!sim.start())
            return false;
        sim.setImage(ReaderImage());
        sim.setFaults(faults);
        link = std::make_unique<TReaderLink>(TPortTable{sim.portName()});
        return link->OpenReaderPort();
    }
};

// Creates the transfer without starting it; the image matters only for a download. Tests that do
// not pass the result to Run keep it in a unique_ptr. The switch has no default and Download
// leaves it by break, so each path reaches a return.
TTransfer *Make(TTransferKind kind, TReaderLink &link, const TConfigImage &image = MyImage())
{
    switch (kind) {
    case TTransferKind::Probe:
        return TTransfer::probe(link);
    case TTransferKind::Upload:
        return TTransfer::upload(link);
    case TTransferKind::Download:
        break;
    }
    return TTransfer::download(link, image);
}

} // namespace

// Each test builds its own rig, so no fault, log entry or leftover character passes from one test
// or data row to the next. A slot ending in _data supplies the rows for the slot of the same name
// without that ending.
class TestTransfer : public QObject
{
    Q_OBJECT
private slots:
    void endsWithItsOutcome_data();
    void endsWithItsOutcome();
    void replyTime_data();
    void replyTime();
    void replyCompleteWhenTheTimerIsDueIsATimeOut();
    void hangUpEndsThroughTheLine_data();
    void hangUpEndsThroughTheLine();
    void finishedComesOnceAndNeverInsideStart();
    void secondTransferOnALinkIsRefused();
    void abortStopsAtOnce_data();
    void abortStopsAtOnce();
    void severalAtOnceEachGetsItsOwnCommands_data();
    void severalAtOnceEachGetsItsOwnCommands();
};

void TestTransfer::endsWithItsOutcome_data()
{
    // Addresses count from 0, and -1 means that none is to blame: the transfer was complete, or it
    // was a probe. For a failed upload or download, exchanges is address + 1, because the command
    // that failed is counted too. Silence from 37 leaves 0 to 36 answered and the 38th command
    // waiting.
    QTest::addColumn<TTransferKind>("kind");
    QTest::addColumn<TSimFaults>("faults");
    QTest::addColumn<TTransferResult>("result");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("exchanges");

    using K = TTransferKind;
    using R = TTransferResult;
    TSimFaults none;
    TSimFaults okToProbe;
    okToProbe.replyText = "OK\r";
    TSimFaults silent37;
    silent37.silentFrom = 37;
    TSimFaults garble;
    garble.garble = true;
    TSimFaults lengthen;
    lengthen.lengthen = true;
    TSimFaults lower;
    lower.lowerCase = true;
    TSimFaults errorAll;
    errorAll.errorAll = true;
    TSimFaults errorOnClose;
    errorOnClose.errorOnClose = true;
    TSimFaults hangUp;
    hangUp.hangUpAfter = 4;

    // For a probe, ERROR is the good answer: its six characters, the carriage return included,
    // complete it. The same text in answer to an upload's read is a BadReply, as a row below
    // shows.
    QTest::newRow("probe answered") << K::Probe << none << R::Complete << -1
                                    << QByteArray("ERROR\r") << 1;
    // Three characters never reach the probe's six: what arrived stays.
    QTest::newRow("probe answered OK") << K::Probe << okToProbe << R::NoReply << -1
                                       << QByteArray("OK\r") << 1;
    QTest::newRow("upload whole") << K::Upload << none << R::Complete << -1 << QByteArray() << 80;
    QTest::newRow("upload lower case") << K::Upload << lower << R::Complete << -1 << QByteArray()
                                       << 80;
    QTest::newRow("upload silent from 37") << K::Upload << silent37 << R::NoReply << 37
                                           << QByteArray() << 38;
    QTest::newRow("upload one character too many") << K::Upload << lengthen << R::BadReply << 0
                                                    << QByteArray() << 1;
    QTest::newRow("upload answered ERROR") << K::Upload << errorAll << R::BadReply << 0
                                           << QByteArray("ERROR\r") << 1;
    QTest::newRow("upload, line closed under the fourth") << K::Upload << hangUp << R::LineFault
                                                          << 3 << QByteArray() << 4;
    // 80 writes and the closing command make 81 exchanges. A refusal of that last one is therefore
    // reported at address 80, one past the image, as in the last row.
    QTest::newRow("download whole") << K::Download << none << R::Complete << -1 << QByteArray()
                                    << 81;
    QTest::newRow("download garbled") << K::Download << garble << R::BadReply << 0 << QByteArray()
                                      << 1;
    QTest::newRow("download silent from 37") << K::Download << silent37 << R::NoReply << 37
                                             << QByteArray() << 38;
    QTest::newRow("download close refused") << K::Download << errorOnClose << R::BadReply << 80
                                            << QByteArray("ERROR\r") << 81;
}

void TestTransfer::endsWithItsOutcome()
{
    QFETCH(TTransferKind, kind);
    QFETCH(TSimFaults, faults);
    QFETCH(TTransferResult, result);
    QFETCH(int, address);
    QFETCH(QByteArray, reply);
    QFETCH(int, exchanges);

    Rig rig;
    QVERIFY(rig.start(faults));
    TTransfer *t = Make(kind, *rig.link);
    QCOMPARE(t->kind(), kind);
    QList<int> progress;
    // What had gone out to the reader when each step was told.
    int sent = 0;
    QList<int> sentAtStep;
    // Counts commands as they leave, so that the progress handler below can note how many were out
    // at each step.
    connect(&rig.link->Comm1, &TComm::sent, this, [&]() { ++sent; });
    connect(t, &TTransfer::progress, this, [&](int done, int total) {
        // A failing comparison here fails the test but returns only from the lambda, and that step
        // is then missing from the list as well.
        QCOMPARE(total, kImageSize);
        progress << done;
        sentAtStep << sent;
    });
    const TTransferOutcome o = Run(t);

    QCOMPARE(o.kind, kind);
    QCOMPARE(o.result, result);
    QCOMPARE(o.ok(), result == TTransferResult::Complete);
    QCOMPARE(o.address, address);
    QCOMPARE(o.exchanges, exchanges);
    // An empty expected reply means different things by result. For Complete the reply must really
    // be empty; for BadReply it only has to hold something, as the exact garbled text is not
    // fixed; for NoReply and LineFault it is not compared.
    if (!reply.isEmpty() || result == TTransferResult::Complete)
        QCOMPARE(o.reply, reply);
    else if (result == TTransferResult::BadReply)
        QVERIFY(!o.reply.isEmpty());

    // One progress step per accepted reply of the 80, none for the probe or 8400.
    QList<int> steps;
    // The address of a failure is also the number of replies accepted before it: failing at 37
    // means steps 1 to 37, and a refused close at 80 means all 80 steps. qMax keeps an address of
    // -1 from giving a negative count.
    const int accepted = kind == TTransferKind::Probe ? 0
                         : o.ok()                     ? kImageSize
                                                      : qMax(0, address);
    for (int i = 1; i <= accepted; ++i)
        steps << i;
    QCOMPARE(progress, steps);
    // The next command is out before a step is told: the reader waits for
    // nothing that showing the progress does. The last reply of a read has
    // none after it; after the last write's comes the closing 8400.
    QList<int> sentBefore;
    // Step 1 is told with 2 commands out, step 37 with 38, even if the 38th is never answered. At
    // step 80 an upload has sent 80 and a download 81.
    for (int i = 1; i <= accepted; ++i)
        sentBefore << (kind == TTransferKind::Upload && i == 80 ? 80 : i + 1);
    QCOMPARE(sentAtStep, sentBefore);

    const QStringList log = rig.sim.log();
    // The reader logs a command even when it does not answer it, so the log has to match the
    // transfer's own count in the failing rows too.
    QCOMPARE(log.size(), exchanges);
    if (kind == TTransferKind::Upload) {
        // The leading part of the full command list is compared, which also shows that a failed
        // transfer neither skipped, repeated nor went on past the failing command.
        QCOMPARE(log, UploadCommands().mid(0, exchanges));
        if (o.ok())
            QCOMPARE(o.image, ReaderImage());
    }
    if (kind == TTransferKind::Download) {
        QCOMPARE(log, DownloadCommands(MyImage()).mid(0, exchanges));
        // Checked for failed downloads as well: the outcome carries the image that was to be
        // written, however far the writing got.
        QCOMPARE(o.image, MyImage());
    }
    // The end must leave nothing behind on the link: a timer still running or a transfer still
    // registered would disturb the next one.
    QVERIFY(!rig.link->busy());
    QVERIFY(!rig.link->Timer1.isActive());
    QCOMPARE(rig.link->transfer(), nullptr);
}

void TestTransfer::replyTime_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("accepted");
    // The rows stand on both sides of the reply time, which lies between 800 and 1100 ms.
    QTest::newRow("300 ms") << 300 << true;
    // Inside the reply time by more than a loaded machine may take to see it.
    QTest::newRow("800 ms, inside the reply time") << 800 << true;
    QTest::newRow("1100 ms, late") << 1100 << false;
}

void TestTransfer::replyTime()
{
    QFETCH(int, delayMs);
    QFETCH(bool, accepted);
    TSimFaults faults;
    faults.delayMs = delayMs;
    Rig rig;
    QVERIFY(rig.start(faults));

    QElapsedTimer clock;
    clock.start();
    const TTransferOutcome probe = Run(TTransfer::probe(*rig.link));
    qInfo("the probe ended after %lld ms", qlonglong(clock.elapsed()));
    QCOMPARE(probe.result, accepted ? TTransferResult::Complete : TTransferResult::NoReply);

    // The same for a plain exchange; a late reply's tail is discarded by the next one.
    const int value = ExchangeHex(*rig.link, ReadCommand(7));
    // Address 7 holds 7 * 29 + 3 = 206; ExchangeHex gives -1 when no valid value came.
    QCOMPARE(value, accepted ? int(ReaderImage()[7]) : -1);
    if (!accepted) {
        // Waits until the three late characters are in the buffer, so that the next exchange
        // starts with stale input. Reading 235 for address 8 and finding the buffer empty
        // afterwards shows that they were dropped and not taken for the new reply.
        QTRY_COMPARE(rig.link->Comm1.InBufferCount(), 3);
        rig.sim.setFaults({});
        QCOMPARE(ExchangeHex(*rig.link, ReadCommand(8)), int(ReaderImage()[8]));
        QCOMPARE(rig.link->Comm1.InBufferCount(), 0);
    }
}

void TestTransfer::replyCompleteWhenTheTimerIsDueIsATimeOut()
{
    // The whole reply arrives at 100 ms, but this thread is busy until past
    // the reply time: characters and the timer are seen in the same pass.
    TSimFaults faults;
    faults.delayMs = 100;
    Rig rig;
    QVERIFY(rig.start(faults));
    // A zero timer fires only when the event loop runs, which is inside Run, so the sleep falls
    // into the wait for the reply. Sleeping here directly would be over before the transfer began.
    QTimer::singleShot(0, []() { QThread::msleep(1300); });
    const TTransferOutcome o = Run(TTransfer::upload(*rig.link));
    QCOMPARE(o.result, TTransferResult::NoReply);
    QCOMPARE(o.address, 0);
    QCOMPARE(o.exchanges, 1);
    // Its characters wait for the next exchange, which discards them.
    QTRY_COMPARE(rig.link->Comm1.InBufferCount(), 3);
    rig.sim.setFaults({});
    const TTransferOutcome again = Run(TTransfer::upload(*rig.link));
    QVERIFY(again.ok());
    QCOMPARE(again.image, ReaderImage());
}

void TestTransfer::hangUpEndsThroughTheLine_data()
{
    QTest::addColumn<TTransferKind>("kind");
    QTest::newRow("probe") << TTransferKind::Probe;
    QTest::newRow("upload") << TTransferKind::Upload;
    QTest::newRow("download") << TTransferKind::Download;
}

void TestTransfer::hangUpEndsThroughTheLine()
{
    QFETCH(TTransferKind, kind);
    // The reader would answer after 5 s; it is unplugged while the reply is awaited.
    TSimFaults faults;
    faults.delayMs = 5000;
    Rig rig;
    QVERIFY(rig.start(faults));
    // 200 ms is well inside the reply time, so the fault must come from the line; had the hang-up
    // gone unnoticed, the result would be NoReply.
    QTimer::singleShot(200, [&]() { rig.sim.hangUp(); });
    const TTransferOutcome o = Run(Make(kind, *rig.link));
    QCOMPARE(o.result, TTransferResult::LineFault);
    QCOMPARE(o.address, kind == TTransferKind::Probe ? -1 : 0);
    QCOMPARE(o.exchanges, 1);
    QVERIFY(rig.link->Comm1.LineDown());

    // On the dead line a transfer ends at once without writing anything.
    const TTransferOutcome dead = Run(Make(kind, *rig.link));
    QCOMPARE(dead.result, TTransferResult::LineFault);
    QCOMPARE(dead.exchanges, 0);
    // Still the single command of the first transfer: the second one added nothing.
    QCOMPARE(rig.sim.log().size(), 1);
}

void TestTransfer::finishedComesOnceAndNeverInsideStart()
{
    Rig rig;
    QVERIFY(rig.start());
    // Even a transfer that cannot write a thing reports later, not inside start().
    TReaderLink closed(TPortTable{});
    std::unique_ptr<TTransfer> refused(TTransfer::upload(closed));
    QSignalSpy refusedSpy(refused.get(), &TTransfer::finished);
    refused->start();
    // The count is read before the event loop has run again, so a signal sent from within start()
    // would show here.
    QCOMPARE(refusedSpy.count(), 0);
    QVERIFY(refusedSpy.wait(2000));
    QCOMPARE(refusedSpy.at(0).at(0).value<TTransferOutcome>().result,
             TTransferResult::LineFault);

    std::unique_ptr<TTransfer> probe(TTransfer::probe(*rig.link));
    QSignalSpy spy(probe.get(), &TTransfer::finished);
    probe->start();
    QCOMPARE(spy.count(), 0);
    QVERIFY(probe->running());
    QVERIFY(spy.wait(3000));
    // Longer than the reply time, so a timer left running after the answer would have time to
    // cause a second signal.
    QTest::qWait(1200);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!probe->running());
    QCOMPARE(refusedSpy.count(), 1);
}

void TestTransfer::secondTransferOnALinkIsRefused()
{
    TSimFaults slow;
    // 80 replies at 20 ms each keep the first upload going for at least 1.6 s, leaving time for
    // the attempts below while it still holds the link.
    slow.delayMs = 20;
    Rig rig;
    QVERIFY(rig.start(slow));
    std::unique_ptr<TTransfer> first(TTransfer::upload(*rig.link));
    std::optional<TTransferOutcome> firstEnd;
    connect(first.get(), &TTransfer::finished, this,
            [&](const TTransferOutcome &o) { firstEnd = o; });
    first->start();
    QCOMPARE(rig.link->transfer(), first.get());

    for (TTransferKind kind :
         {TTransferKind::Probe, TTransferKind::Upload, TTransferKind::Download}) {
        // Run turns the event loop, so the first upload goes on while each refusal is being
        // reported.
        const TTransferOutcome o = Run(Make(kind, *rig.link));
        QCOMPARE(o.result, TTransferResult::Busy);
        QCOMPARE(o.exchanges, 0);
        QCOMPARE(o.kind, kind);
    }
    // Nor does a plain exchange get in.
    QVERIFY(!rig.link->Exchange("800001\r", 3));

    QTRY_VERIFY_WITH_TIMEOUT(firstEnd.has_value(), 20000);
    QVERIFY(firstEnd->ok());
    QCOMPARE(firstEnd->image, ReaderImage());
    // Exactly the upload's own commands, in order: none of the four refused attempts reached the
    // reader.
    QCOMPARE(rig.sim.log(), UploadCommands());
}

void TestTransfer::abortStopsAtOnce_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("fromProgress");
    QTest::newRow("aborted") << false << false;
    QTest::newRow("deleted") << true << false;
    QTest::newRow("aborted by a handler of its progress") << false << true;
}

void TestTransfer::abortStopsAtOnce()
{
    QFETCH(bool, deleted);
    QFETCH(bool, fromProgress);
    TSimFaults slow;
    slow.delayMs = 30;
    Rig rig;
    QVERIFY(rig.start(slow));
    std::unique_ptr<TTransfer> t(TTransfer::download(*rig.link, MyImage()));
    QSignalSpy finished(t.get(), &TTransfer::finished);
    int steps = 0;
    connect(t.get(), &TTransfer::progress, this, [&](int done, int) {
        steps = done;
        // The transfer is stopped from inside its own signal, when the command after the fifth
        // reply is already out.
        if (fromProgress && done == 5)
            t->abort();
    });
    t->start();
    // The loop may let more than five steps pass before it looks again, so the later checks work
    // from steps. Only the abort in the handler fixes the number at 5.
    QTRY_VERIFY(steps >= 5);
    if (fromProgress) {
        QCOMPARE(steps, 5);
        QVERIFY(!t->running());
    } else if (deleted) {
        // Deleting a running transfer must free the link just as abort() does. The pointer is null
        // from here on, so running() is not asked in this branch.
        t.reset();
    } else {
        t->abort();
        QVERIFY(!t->running());
    }
    QVERIFY(!rig.link->busy());
    QVERIFY(!rig.link->Timer1.isActive());
    QCOMPARE(rig.link->transfer(), nullptr);
    // With 5 steps told, 6 commands have gone out, as the next one leaves before the step is told.
    const int written = steps + 1; // the one whose reply was awaited
    // Past the reply time: nothing more written, no signal.
    QTest::qWait(1300);
    QCOMPARE(rig.sim.log(), DownloadCommands(MyImage()).mid(0, written));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(steps, written - 1);

    // The link is free again; the aborted exchange's reply is discarded.
    rig.sim.setFaults({});
    // Emptied so that the comparison at the end sees the new upload's commands alone.
    rig.sim.clearLog();
    const TTransferOutcome o = Run(TTransfer::upload(*rig.link));
    QVERIFY(o.ok());
    QCOMPARE(rig.sim.log(), UploadCommands());
}

void TestTransfer::severalAtOnceEachGetsItsOwnCommands_data()
{
    QTest::addColumn<int>("readers");
    QTest::newRow("two") << 2;
    QTest::newRow("eight") << 8;
}

void TestTransfer::severalAtOnceEachGetsItsOwnCommands()
{
    QFETCH(int, readers);
    TSimFaults paced;
    paced.paced = true;
    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<std::unique_ptr<TTransfer>> transfers;
    std::vector<TConfigImage> images;
    // Sized beforehand, since the handlers store by reader number and the transfers may end in any
    // order.
    std::vector<std::optional<TTransferOutcome>> ends(static_cast<size_t>(readers));
    std::vector<int> steps(static_cast<size_t>(readers), 0);
    // How far each other transfer had come when the first one finished.
    std::vector<int> stepsAtFirstEnd;
    for (int i = 0; i < readers; ++i) {
        rigs.push_back(std::make_unique<Rig>());
        QVERIFY(rigs.back()->start(paced));
        TConfigImage image = MyImage();
        // The first and last bytes mark the image with its reader: reader 1 gets 1 and 161, reader
        // 3 gets 3 and 163. Commands that strayed to another link would show in the logs and
        // images.
        image[0] = quint8(i);
        image[79] = quint8(0xA0 + i);
        images.push_back(image);
        // Even readers are read, odd ones written.
        TReaderLink &link = *rigs.back()->link;
        transfers.emplace_back(i % 2 ? TTransfer::download(link, image) : TTransfer::upload(link));
        connect(transfers.back().get(), &TTransfer::progress, this,
                [&steps, i](int done, int) { steps[size_t(i)] = done; });
        connect(transfers.back().get(), &TTransfer::finished, this,
                [&, i](const TTransferOutcome &o) {
                    // Only the first end finds the list empty, so the copy is taken once and later
                    // ends leave it alone.
                    if (stepsAtFirstEnd.empty())
                        stepsAtFirstEnd = steps;
                    ends[size_t(i)] = o;
                });
    }
    // Started only after all are connected, so no signal is missed and they set off together.
    for (auto &t : transfers)
        t->start();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(ends.cbegin(), ends.cend(),
                                         [](const auto &e) { return e.has_value(); }),
                             60000);

    for (int i = 0; i < readers; ++i) {
        // The wait above has made sure that each entry holds an outcome; without that, this
        // dereference would be invalid.
        const TTransferOutcome &o = *ends[size_t(i)];
        QVERIFY2(o.ok(), qPrintable(QStringLiteral("reader %1").arg(i)));
        TSimReader &sim = rigs[size_t(i)]->sim;
        if (i % 2) {
            QCOMPARE(sim.log(), DownloadCommands(images[size_t(i)]));
            QCOMPARE(sim.image(), images[size_t(i)]);
        } else {
            QCOMPARE(sim.log(), UploadCommands());
            QCOMPARE(o.image, ReaderImage());
        }
        // They ran side by side: when the first ended, every other one was well under way.
        QVERIFY(stepsAtFirstEnd[size_t(i)] > kImageSize / 2);
    }
}

// No widgets are needed, so the tests run on a plain core application, which still provides the
// event loop that timers and signal waits depend on.
QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
