// Upload and Download through the real main window and serial code, against a
// simulated reader that misbehaves on the line in one way per case.
#include "ui/mainf.h"
#include "simreader.h"
#include "linkutil.h"
#include "testutil.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

Q_DECLARE_METATYPE(TSimFaults)

using linkutil::DownloadCommands;
using linkutil::UploadCommands;

namespace {

struct MessageSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int count = 0;
};

const QString kCommError = QStringLiteral("Communication error!");
const QString kUploadDone = QStringLiteral("Upload Complete!");
const QString kDownloadDone = QStringLiteral("Download Complete!");

TConfigImage RandomImage(quint32 seed)
{
    QRandomGenerator rng(seed);
    TConfigImage image;
    for (auto &b : image)
        b = quint8(rng.bounded(256));
    image[0] = quint8(rng.bounded(201)); // the delay field holds 0..200
    return image;
}

TSimFaults SilentFrom(int address)
{
    TSimFaults f;
    f.silentFrom = address;
    return f;
}

} // namespace

class LineFaultsTest : public QObject
{
    Q_OBJECT

private:
    testutil::WorkFolder dir;
    std::unique_ptr<TSimReader> sim;

    // Clicks `button` and returns the message boxes shown until the command
    // had ended and a moment after (a second box would be counted). The
    // answerer lives only as long as this one command.
    static std::shared_ptr<MessageSeen> run(QToolButton *button)
    {
        auto seen = std::make_shared<MessageSeen>();
        testutil::ExpectBoxes answering; // by the timer below
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [seen]() {
            if (auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                box && box->isVisible()) {
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->icon = box->icon();
                ++seen->count;
                box->accept();
            }
        });
        answerer.start(10);
        QTest::mouseClick(button, Qt::LeftButton);
        if (auto w = qobject_cast<TMain *>(button->window()))
            (void)testutil::WaitTransfer(*w);
        QTest::qWait(50);
        return seen;
    }

    // The window is ready for the next command: nothing waits, nothing is disabled.
    static void verifyIdle(TMain &w)
    {
        QVERIFY(!w.transferRunning());
        QVERIFY(!w.link.busy());
        QVERIFY(!w.link.Timer1.isActive());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(w.upload->isEnabled() && w.download->isEnabled());
        QVERIFY(w.ReadSetting1->isEnabled() && w.DownloadSetting1->isEnabled());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
    }
    void init()
    {
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
    }
    void cleanup() { sim.reset(); }

    void transferUnderLineFault_data()
    {
        QTest::addColumn<bool>("isUpload");
        QTest::addColumn<TSimFaults>("faults");
        QTest::addColumn<QByteArray>("lineNoise"); // on the line before the command is written
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("commands"); // sent, as a prefix of the whole transfer
        QTest::addColumn<int>("stored"); // Download: addresses the reader took
        QTest::addColumn<bool>("lineLost"); // the line is gone for good afterwards

        TSimFaults late;
        late.delayMs = 1100;
        TSimFaults lower;
        lower.lowerCase = true;
        TSimFaults garble;
        garble.garble = true;
        TSimFaults lengthen;
        lengthen.lengthen = true;
        TSimFaults noise;
        noise.noise = QByteArrayLiteral("\x00~");
        TSimFaults paced;
        paced.paced = true;
        TSimFaults hangUp;
        hangUp.hangUpAfter = 40;
        TSimFaults errorAll;
        errorAll.errorAll = true;
        TSimFaults errorOnClose;
        errorOnClose.errorOnClose = true;
        const QByteArray none;

        struct Case {
            const char *name;
            TSimFaults faults;
            QByteArray lineNoise;
            QString uploadMessage;
            int uploadCommands;
            QString downloadMessage;
            int downloadCommands;
            int stored;
            bool lineLost;
        };
        const Case cases[] = {
            {"silent from 0", SilentFrom(0), none, kCommError, 1, kCommError, 1, 0, false},
            {"silent from 37", SilentFrom(37), none, kCommError, 38, kCommError, 38, 37, false},
            {"silent from 79", SilentFrom(79), none, kCommError, 80, kCommError, 80, 79, false},
            {"reply 1100 ms late", late, none, kCommError, 1, kCommError, 1, 1, false},
            // Upload reads accept lower-case digits; the writes' "OK" is unaffected.
            {"lower-case replies", lower, none, kUploadDone, 80, kDownloadDone, 81, 80, false},
            {"garbled reply", garble, none, kCommError, 1, kCommError, 1, 1, false},
            {"one character too many", lengthen, none, kCommError, 1, kCommError, 1, 1, false},
            {"noise before the reply", noise, none, kCommError, 1, kCommError, 1, 1, false},
            // Characters that arrived before the command was written do not count.
            {"noise before the command", TSimFaults {}, QByteArrayLiteral("~OK\r4F\r"), kUploadDone,
                80, kDownloadDone, 81, 80, false},
            {"a burst of 3000 noise characters before the command", TSimFaults {},
                QByteArray(3000, '~'), kUploadDone, 80, kDownloadDone, 81, 80, false},
            {"paced at 9600 baud", paced, none, kUploadDone, 80, kDownloadDone, 81, 80, false},
            // The probe at start-up was the reader's first command, so the
            // transfer's 39th is not answered: the line is closed under it.
            {"hang-up mid-transfer", hangUp, none, kCommError, 39, kCommError, 39, 38, true},
            {"ERROR to every command", errorAll, none, kCommError, 1, kCommError, 1, 0, false},
            {"ERROR to the closing command", errorOnClose, none, kUploadDone, 80, kCommError, 81,
                80, false},
        };
        for (const Case &c : cases) {
            QTest::addRow("upload, %s", c.name)
                << true << c.faults << c.lineNoise << c.uploadMessage << c.uploadCommands << 0
                << c.lineLost;
            QTest::addRow("download, %s", c.name)
                << false << c.faults << c.lineNoise << c.downloadMessage << c.downloadCommands
                << c.stored << c.lineLost;
        }
    }

    void transferUnderLineFault()
    {
        QFETCH(bool, isUpload);
        QFETCH(TSimFaults, faults);
        QFETCH(QByteArray, lineNoise);
        QFETCH(QString, message);
        QFETCH(int, commands);
        QFETCH(int, stored);
        QFETCH(bool, lineLost);

        testutil::BoxGuard guard;
        TMain w(TPortTable {sim->portName()});
        QVERIFY(testutil::WaitStartup(w));
        QVERIFY(!w.quitRequested());
        w.show();
        QVERIFY(testutil::WaitExposed(&w));

        const TConfigImage reader = RandomImage(7);
        const TConfigImage mine = RandomImage(8);
        sim->setImage(reader);
        w.cur_image = mine;
        w.RefreshControls();
        const QString prefixShown = w.prefix->text();
        const QString caption = w.windowTitle();
        sim->clearLog();
        sim->setFaults(faults);
        if (!lineNoise.isEmpty()) {
            sim->sendRaw(lineNoise);
            QTRY_VERIFY_WITH_TIMEOUT(
                w.link.Comm1.InBufferCount() >= qMin<int>(lineNoise.size(), TComm::kInBufferSize),
                60000);
        }

        const auto seen = run(isUpload ? w.upload : w.download);

        QCOMPARE(seen->count, 1);
        QCOMPARE(seen->text, message);
        const bool failed = message == kCommError;
        QCOMPARE(seen->title, failed ? QStringLiteral("Error") : QStringLiteral("Information"));
        QCOMPARE(seen->icon, failed ? QMessageBox::Critical : QMessageBox::Information);
        const QStringList whole = isUpload ? UploadCommands() : DownloadCommands(mine);
        QCOMPARE(sim->log(), whole.mid(0, commands));
        verifyIdle(w);
        QCOMPARE(w.windowTitle(), caption);

        if (isUpload && !failed) {
            QCOMPARE(w.cur_image, reader);
            QCOMPARE(w.delay->value(), int(reader[0]));
        } else {
            // A failed Upload drops what it read; a Download never changes the image.
            QCOMPARE(w.cur_image, mine);
            QCOMPARE(w.prefix->text(), prefixShown);
            QCOMPARE(w.delay->value(), int(mine[0]));
        }
        TConfigImage inReader = reader;
        for (int a = 0; a < stored; ++a)
            inReader[a] = mine[a];
        QCOMPARE(sim->image(), inReader);

        // Nothing of the fault is left behind for the next command: a late
        // reply is waiting in the receive buffer and is discarded.
        if (faults.delayMs > kReplyTime.count())
            QTRY_VERIFY_WITH_TIMEOUT(w.link.Comm1.InBufferCount() >= 3, 60000);
        sim->setFaults(TSimFaults {});
        sim->clearLog();
        const auto again = run(w.upload);
        QCOMPARE(again->count, 1);
        if (lineLost) {
            // The port is never reopened: later transfers fail at once.
            QCOMPARE(again->text, kCommError);
            QCOMPARE(sim->log(), QStringList());
        } else {
            QCOMPARE(again->text, kUploadDone);
            QCOMPARE(sim->log(), UploadCommands());
            QCOMPARE(w.cur_image, sim->image());
        }
        verifyIdle(w);
    }
};

QTEST_MAIN(LineFaultsTest)
#include "tst_linefaults.moc"
