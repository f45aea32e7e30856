// A long run: Upload and Download cycles through the real main window against
// the simulated reader, each transfer under a fault drawn at random (seeded).
// Every outcome is checked against the one the transfer must have; the run
// prints the figures and exits non-zero on any mismatch.
//
//   bench_longrun [cycles=1000] [seed]
#include "simreader.h"
#include "ui/mainf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <iterator>
#include <map>
#include <memory>

namespace {

// The three box texts a transfer can end with. They are compared with a message box's whole text,
// so they must match the main window's wording to the character.
const QString kCommError = QStringLiteral("Communication error!");
const QString kUploadDone = QStringLiteral("Upload Complete!");
const QString kDownloadDone = QStringLiteral("Download Complete!");

// Returns the number on one field's line of the process's status file, or -1 when the file can't
// be opened or has no such field. From "VmRSS:   5120 kB" the key is cut off, the rest trimmed to
// "5120 kB", and the part before the space gives 5120.
qint64 StatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // The colon makes the match cover the whole field name, so a longer name that begins the same
    // way is not taken for it.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Answers every message box as soon as it shows, and keeps what it said.
class TBoxAnswerer : public QObject
{
public:
    // Texts in the order the boxes showed. The main loop empties the list before each click and
    // then expects exactly one entry, so a missing box and a second box both count as mismatches.
    QStringList texts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto box = qobject_cast<QMessageBox *>(watched)) {
                texts << box->text();
                // Queued, because the box is still in the middle of being shown here; accept()
                // runs once its event loop turns. The event itself is passed on as usual.
                QMetaObject::invokeMethod(box, &QMessageBox::accept, Qt::QueuedConnection);
            }
        return QObject::eventFilter(watched, event);
    }
};

// The final report walks the values from None to HangUp, so a new kind belongs between these two,
// and needs its own case in KindName, DrawFault and Expect.
enum class TKind {
    None,
    Silent,
    Garble,
    Lengthen,
    Noise,
    ErrorAll,
    ErrorOnClose,
    LowerCase,
    Paced,
    LineNoise,
    ReplyOK,
    ReplyHex,
    HangUp
};

const char *KindName(TKind kind)
{
    switch (kind) {
    case TKind::None:
        return "none";
    case TKind::Silent:
        return "silent from an address (time-out)";
    case TKind::Garble:
        return "garbled reply";
    case TKind::Lengthen:
        return "one character too many";
    case TKind::Noise:
        return "noise before the reply";
    case TKind::ErrorAll:
        return "ERROR to every command";
    case TKind::ErrorOnClose:
        return "ERROR to the closing command";
    case TKind::LowerCase:
        return "lower-case replies";
    case TKind::Paced:
        return "paced at 9600 baud";
    case TKind::LineNoise:
        return "noise before the command";
    case TKind::ReplyOK:
        return "OK to every command";
    case TKind::ReplyHex:
        return "the same hex reply to every command";
    case TKind::HangUp:
        return "hang-up mid-transfer";
    }
    return "?";
}

// One drawn fault: sim goes to the simulated reader, lineNoise is sent on the line before the
// click, and at and value are kept so that Expect can work out the outcome from the same draw.
struct TFault {
    TKind kind = TKind::None;
    TSimFaults sim;
    QByteArray lineNoise;
    int at = 0;       // Silent: first silent address; HangUp: the unanswered command (1-based)
    quint8 value = 0; // ReplyHex
};

// The outcome a transfer must have. commands is how many commands of the complete transfer,
// counted from its first, must reach the reader; stored likewise counts addresses from 0 and is
// ignored for an Upload.
struct TExpected {
    QString message;
    int commands = 0;
    int stored = 0; // Download: addresses the reader takes
};

// Time-outs cost a second each, so they are drawn rarely.
TFault DrawFault(QRandomGenerator &rng, bool upload, int commandsSoFar)
{
    TFault f;
    // Out of 1000: 0 to 14 is Silent, 15 to 29 HangUp, 30 to 249 no fault, and the other 750 are
    // shared evenly by the ten kinds in rest, 75 each. A roll of 263 gives 13 % 10 = 3, which is
    // ErrorAll.
    const int roll = int(rng.bounded(1000));
    if (roll < 15) {
        f.kind = TKind::Silent;
    } else if (roll < 30) {
        f.kind = TKind::HangUp;
    } else if (roll < 250) {
        f.kind = TKind::None;
    } else {
        static const TKind rest[] = {TKind::Garble,   TKind::Lengthen,     TKind::Noise,
                                     TKind::ErrorAll, TKind::ErrorOnClose, TKind::LowerCase,
                                     TKind::Paced,    TKind::LineNoise,    TKind::ReplyOK,
                                     TKind::ReplyHex};
        f.kind = rest[(roll - 250) % std::size(rest)];
    }
    switch (f.kind) {
    case TKind::Silent:
        f.at = int(rng.bounded(kImageSize));
        f.sim.silentFrom = f.at;
        break;
    case TKind::HangUp:
        // A Download has one command more than an Upload, the closing one, so the hang-up can fall
        // on that too.
        f.at = 1 + int(rng.bounded(upload ? kImageSize : kImageSize + 1));
        // The simulator counts commands from its start, not from this transfer: with 241 taken so
        // far and at = 5, it hangs up at command 246.
        f.sim.hangUpAfter = commandsSoFar + f.at;
        break;
    case TKind::Garble:
        f.sim.garble = true;
        break;
    case TKind::Lengthen:
        f.sim.lengthen = true;
        break;
    case TKind::Noise:
        // The length is drawn once, in the loop's initialiser: one to three bytes, each of any
        // value, zero included.
        for (int i = 1 + int(rng.bounded(3)); i > 0; --i)
            f.sim.noise += char(rng.bounded(256));
        break;
    case TKind::ErrorAll:
        f.sim.errorAll = true;
        break;
    case TKind::ErrorOnClose:
        f.sim.errorOnClose = true;
        break;
    case TKind::LowerCase:
        f.sim.lowerCase = true;
        break;
    case TKind::Paced:
        f.sim.paced = true;
        break;
    case TKind::LineNoise:
        for (int i = 1 + int(rng.bounded(8)); i > 0; --i)
            f.lineNoise += char(rng.bounded(256));
        break;
    case TKind::ReplyOK:
        f.sim.replyText = QByteArrayLiteral("OK\r");
        break;
    case TKind::ReplyHex:
        f.value = quint8(rng.bounded(256));
        // Two upper-case digits and a CR, the form of a reply to a read: the value 10 becomes "a",
        // then "A", then "0A".
        f.sim.replyText = QByteArray::number(f.value, 16).toUpper().rightJustified(2, '0') + '\r';
        break;
    case TKind::None:
        break;
    }
    return f;
}

// Works out the outcome from the fault alone, without asking the window or the simulator, so that
// the checks have an independent measure.
TExpected Expect(const TFault &f, bool upload)
{
    const int whole = upload ? kImageSize : kImageSize + 1;
    const QString done = upload ? kUploadDone : kDownloadDone;
    switch (f.kind) {
    case TKind::None:
    case TKind::LowerCase:
    case TKind::Paced:
    case TKind::LineNoise:
        return {done, whole, kImageSize};
    case TKind::ErrorOnClose:
        // An Upload sends no closing command, so it never meets this fault. A Download has stored
        // every address by then and still must end in the error.
        return {upload ? done : kCommError, whole, kImageSize};
    case TKind::ReplyOK: // a write's "OK" is all a Download asks for; the reader kept nothing
        return {upload ? kCommError : done, upload ? 1 : whole, 0};
    case TKind::ReplyHex:
        // Any two hex digits are a good answer to a read, so an Upload completes with the same
        // value everywhere. A Download wants "OK" and stops at its first write, of which the
        // reader kept nothing.
        return {upload ? done : kCommError, upload ? whole : 1, 0};
    case TKind::Silent:
        // With at = 5, addresses 0 to 4 are answered and stored; the sixth command, for address 5,
        // is sent and times out.
        return {kCommError, f.at + 1, f.at};
    case TKind::HangUp:
        // Here at counts commands from 1: with at = 5, five are sent and the first four stored. At
        // a Download's closing command all addresses are already stored.
        return {kCommError, f.at, f.at - 1};
    case TKind::Garble:
    case TKind::Lengthen:
    case TKind::Noise:
        return {kCommError, 1, 1}; // the first write was stored, its reply spoilt
    case TKind::ErrorAll:
        return {kCommError, 1, 0};
    }
    // Reached only by a value outside the enumeration. The empty message then matches no box, so
    // the transfer is reported.
    return {};
}

TConfigImage RandomImage(QRandomGenerator &rng)
{
    TConfigImage image;
    for (auto &b : image)
        b = quint8(rng.bounded(256));
    image[0] = quint8(rng.bounded(201)); // the delay field holds 0..200
    return image;
}

// The full command list of a fault-free transfer: a read of each address for an Upload; a write of
// each of the image's values, then the closing command, for a Download.
QStringList WholeTransfer(bool upload, const TConfigImage &image)
{
    QStringList commands;
    for (int a = 0; a < kImageSize; ++a)
        commands << QString::fromLatin1(upload ? ReadCommand(a) : WriteCommand(a, image[a]));
    if (!upload)
        commands << QString::fromLatin1(kCloseCommand);
    return commands;
}

// The offscreen platform's notes on every window shown would bury the figures.
void QuietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (!text.contains(QLatin1String("propagateSizeHints")))
        std::fprintf(stderr, "%s%s\n",
                     type == QtDebugMsg || type == QtInfoMsg ? "" : "warning: ", qPrintable(text));
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(QuietHandler);
    // Must be set before QApplication is made, which picks the platform then. A value already in
    // the environment wins, so the run can also be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kdxcfg"));
    const QStringList args = app.arguments();
    const int cycles = args.size() > 1 ? args.at(1).toInt() : 1000;
    const quint32 seed =
        args.size() > 2 ? args.at(2).toUInt() : QRandomGenerator::global()->generate();
    std::printf("bench_longrun: %d cycles, seed %u (rerun: bench_longrun %d %u)\n", cycles, seed,
                cycles, seed);
    // Flushed at once so that the seed is known even if the run dies later.
    std::fflush(stdout);
    // Every random choice comes from this one generator, so a seed repeats a run only while the
    // order and number of draws stay the same.
    QRandomGenerator rng(seed);

    QTemporaryDir home;
    // The window works with default.kdx in the current folder, so the run moves to a temporary one
    // and writes its own copy there before the first window opens.
    if (!home.isValid() || !QDir::setCurrent(home.path()))
        return 2;
    {
        QFile defaults(QStringLiteral("default.kdx"));
        if (!defaults.open(QIODevice::WriteOnly) || defaults.write(SetupText(TConfigImage{})) <= 0)
            return 2;
    }

    TBoxAnswerer answerer;
    app.installEventFilter(&answerer);
    TSimReader sim;
    std::unique_ptr<TMain> w;
    int simCommands = 0; // commands the simulator has counted since its start
    int windows = 0;
    // Used for the first window and again after each hang-up. The old window goes before the
    // simulator is started again, and the new one is built on the port name that start gives.
    auto openWindow = [&]() -> bool {
        w.reset();
        if (!sim.start())
            return false;
        w = std::make_unique<TMain>(TPortTable{sim.portName()});
        // The start-up sequence advances through events, so they must be processed here until it
        // ends.
        while (w->startupRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (w->quitRequested())
            return false;
        w->show();
        simCommands = sim.log().size(); // the probe
        ++windows;
        return true;
    };
    if (!openWindow()) {
        std::fprintf(stderr, "bench_longrun: cannot start the window on the simulated reader\n");
        return 2;
    }
    QCoreApplication::processEvents();
    // Taken with the first window already open, so that the growth reported at the end is that of
    // the transfers and reopened windows, not of starting Qt.
    const qint64 rssStart = StatusKiB("VmRSS");

    int mismatches = 0;
    std::map<std::pair<bool, TKind>, int> drawn;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (const bool upload : {true, false}) {
            const TFault fault = DrawFault(rng, upload, simCommands);
            const TExpected expected = Expect(fault, upload);
            ++drawn[{upload, fault.kind}];

            const TConfigImage reader = RandomImage(rng);
            const TConfigImage mine = RandomImage(rng);
            sim.setImage(reader);
            sim.setFaults(fault.sim);
            // Empties the log for this transfer's check but not the simulator's own count, which
            // is why simCommands is kept separately.
            sim.clearLog();
            w->cur_image = mine;
            w->RefreshControls();
            if (!fault.lineNoise.isEmpty()) {
                sim.sendRaw(fault.lineNoise);
                QElapsedTimer wait;
                wait.start();
                // The noise must already lie in the port's input buffer when the transfer starts,
                // or it would arrive among the replies. The wait gives up after two seconds.
                while (w->link.Comm1.InBufferCount() < fault.lineNoise.size() &&
                       wait.elapsed() < 2000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            answerer.texts.clear();
            (upload ? w->upload : w->download)->click();
            while (w->transferRunning())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            QCoreApplication::processEvents();

            QStringList wrong;
            if (answerer.texts != QStringList{expected.message})
                wrong
                    << QStringLiteral("messages %1").arg(answerer.texts.join(QLatin1String(" / ")));
            const QStringList log = sim.log();
            // Compares the text and order of the commands, not just their number, with the start
            // of the full transfer. A command too many fails as well.
            if (log != WholeTransfer(upload, mine).mid(0, expected.commands))
                wrong << QStringLiteral("%1 commands sent").arg(log.size());
            // After a broken Download the reader holds a mixture: the window's values below
            // stored, its own old ones from there on. An Upload must leave it untouched.
            TConfigImage inReader = reader;
            for (int a = 0; a < expected.stored && !upload; ++a)
                inReader[a] = mine[a];
            if (sim.image() != inReader)
                wrong << QStringLiteral("the reader holds other values");
            // Only a completed Upload may change cur_image. A failed one must leave it whole, with
            // none of the values read before the fault.
            TConfigImage image = mine;
            if (upload && expected.message == kUploadDone)
                image = fault.kind == TKind::ReplyHex ? [&] { TConfigImage v; v.fill(fault.value); return v; }()
                                                      : reader;
            if (w->cur_image != image)
                wrong << QStringLiteral("cur_image changed wrongly");
            // Whatever the outcome, the window must be ready for the next transfer: link idle,
            // both buttons enabled, no box left open.
            if (w->link.busy() || w->transferRunning() || !w->upload->isEnabled() ||
                !w->download->isEnabled() || QApplication::activeModalWidget())
                wrong << QStringLiteral("left waiting or disabled");
            if (!wrong.isEmpty()) {
                ++mismatches;
                std::printf("MISMATCH cycle %d, %s, %s (at %d): %s\n", cycle,
                            upload ? "upload" : "download", KindName(fault.kind), fault.at,
                            qPrintable(wrong.join(QLatin1String("; "))));
            }
            simCommands += log.size();
            // The hang-up ends the use of this port, so the next transfer needs a restarted
            // simulator and a new window; openWindow also sets simCommands anew.
            if (fault.kind == TKind::HangUp && !openWindow()) {
                std::fprintf(stderr, "bench_longrun: cannot start a new window after a hang-up\n");
                return 2;
            }
        }
        if ((cycle + 1) % 100 == 0) {
            std::printf("  %d cycles, %lld s, VmRSS %lld KiB\n", cycle + 1, clock.elapsed() / 1000,
                        StatusKiB("VmRSS"));
            std::fflush(stdout);
        }
    }
    const qint64 ms = clock.elapsed();
    // Read before the window is destroyed, so that both figures are taken with one window open.
    const qint64 rssEnd = StatusKiB("VmRSS");
    w.reset();

    std::printf("faults drawn (upload / download):\n");
    for (int k = int(TKind::None); k <= int(TKind::HangUp); ++k) {
        const TKind kind = TKind(k);
        // Indexing the map adds a zero for a kind that was never drawn, so each kind gets its
        // line.
        std::printf("  %-38s %5d / %5d\n", KindName(kind), drawn[{true, kind}],
                    drawn[{false, kind}]);
    }
    std::printf("transfers: %d in %.1f s (%.1f ms each), windows opened: %d\n", cycles * 2,
                ms / 1000.0, cycles ? double(ms) / (cycles * 2) : 0.0, windows);
    std::printf("VmRSS: %lld KiB at the start, %lld KiB at the end (%+lld KiB), VmHWM %lld KiB\n",
                rssStart, rssEnd, rssEnd - rssStart, StatusKiB("VmHWM"));
    std::printf("mismatches: %d\n", mismatches);
    // Status 1 means that outcomes differed; 2, returned earlier, means that the run could not be
    // set up or continued.
    return mismatches == 0 ? 0 : 1;
}
