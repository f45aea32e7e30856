// Upload and Download against the simulated reader: wall time against the
// line's limit when the reader is paced at 9600 baud, and the program's own
// cost per exchange when it is not. Every figure is printed beside a reference
// measured in the same run: a bare write-and-read loop on plain descriptors
// against the same simulated reader on the same pseudo-terminal.
#include "benchutil.h"
#include "core/link.h"
#include "simreader.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace bench;

namespace {

// One transfer as paired lists: replies[i] is the exact answer expected to lines[i]. Both vectors
// must stay the same length, because lineCharacters() and BareRun() index replies by the position
// in lines.
struct TCommandSet {
    std::vector<QByteArray> lines; // each with its CR
    std::vector<QByteArray> replies;
    // Adds up both directions, since a reply starts only after its command has gone out and the
    // two never share the line's time. Multiplied by kCharSeconds this is the shortest time the
    // line allows.
    [[nodiscard]] int lineCharacters() const
    {
        int n = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            n += int(lines[i].size() + replies[i].size());
        return n;
    }
};

// Builds one read exchange per address. The replies are worked out from the image, so the
// simulator must hold that same image whenever the set is run, or BareRun() reports a mismatch.
TCommandSet UploadCommands(const TConfigImage &image)
{
    TCommandSet s;
    for (int a = 0; a < kImageSize; ++a) {
        s.lines.push_back(ReadCommand(a) + '\r');
        // Two upper-case hex digits, zero-padded: the value 11 becomes "B", then "0B", and goes
        // out as three characters with its CR.
        s.replies.push_back(QByteArray::number(image[a], 16).toUpper().rightJustified(2, '0') +
                            '\r');
    }
    return s;
}

// One write exchange per address and then the closing command, so a Download has one exchange more
// than an Upload: 81 against 80. The time per exchange later divides by that larger count.
TCommandSet DownloadCommands(const TConfigImage &image)
{
    TCommandSet s;
    for (int a = 0; a < kImageSize; ++a) {
        s.lines.push_back(WriteCommand(a, image[a]) + '\r');
        s.replies.push_back("OK\r");
    }
    s.lines.push_back(kCloseCommand + '\r');
    s.replies.push_back("OK\r");
    return s;
}

// The floor: each command written with one write(), its reply read with
// poll() and read(), nothing else.
bool BareRun(int fd, const TCommandSet &set)
{
    // Strictly one command in flight: the next is written only after the whole reply to the last
    // has arrived and matched. A short write, a timeout, a read error or a wrong byte ends the run
    // as failed.
    for (size_t i = 0; i < set.lines.size(); ++i) {
        const QByteArray &line = set.lines[i];
        if (::write(fd, line.constData(), size_t(line.size())) != line.size())
            return false;
        QByteArray got;
        while (got.size() < set.replies[i].size()) {
            // The 2000 ms apply to each wait for more bytes, not to the reply as a whole, so a
            // reply arriving in pieces restarts the limit with each piece.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;
            char buf[16];
            // Asks for no more than the rest of this reply, which keeps surplus bytes out of it
            // and the read inside the 16-byte buffer: every expected reply is three characters
            // long. A longer reply needs a larger buffer.
            const ssize_t n = ::read(fd, buf, size_t(set.replies[i].size() - got.size()));
            if (n <= 0)
                return false;
            got.append(buf, qsizetype(n));
        }
        if (got != set.replies[i])
            return false;
    }
    return true;
}

struct TSample {
    double wall = 0, cpu = 0; // seconds; CPU of the calling thread
};

// Times one run and ends the whole program if it fails, so no median ever includes a broken
// transfer. The checks and image resets inside the run are timed along with it.
TSample Measure(const std::function<bool()> &run)
{
    const double c0 = ThreadCpu();
    const auto t0 = Clock::now();
    const bool ok = run();
    // Braces evaluate left to right, so the wall clock is read before the CPU clock. The CPU
    // interval thus encloses the wall interval at both ends.
    TSample s{SecondsSince(t0), ThreadCpu() - c0};
    if (!ok) {
        std::fprintf(stderr, "bench_transfer: a transfer failed\n");
        std::exit(2);
    }
    return s;
}

struct TSeries {
    std::vector<double> wall, cpuShare;
    void add(const TSample &s)
    {
        wall.push_back(s.wall);
        // The share is taken per run, so its median is a median of ratios and not the ratio of two
        // medians. A wall time of zero counts as a share of 0 instead of dividing by it.
        cpuShare.push_back(s.wall > 0 ? s.cpu / s.wall : 0);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TConfigImage readerImage{}, downloadImage{};
    for (int a = 0; a < kImageSize; ++a) {
        // The two patterns differ at every address: equality would need 40a to equal 244 modulo
        // 256, but 40a is a multiple of 8 and 244 is not. A Download that skips any byte therefore
        // fails the comparison. Address 7 gives 270, stored as 14.
        readerImage[a] = quint8(a * 37 + 11);
        downloadImage[a] = quint8(255 - a * 3);
    }

    TSimReader sim;
    if (!sim.start()) {
        std::fprintf(stderr, "bench_transfer: no pseudo-terminal\n");
        return 2;
    }
    sim.setImage(readerImage);

    // The bare side opens the same pseudo-terminal first (the program's port
    // then takes it exclusively); the two never read at the same time.
    const int bare =
        ::open(sim.portName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (bare < 0) {
        std::fprintf(stderr, "bench_transfer: cannot open %s\n", qPrintable(sim.portName()));
        return 2;
    }
    // Without raw mode the terminal would hold input back until a newline, turn CR into newline
    // and echo replies to the simulator, and BareRun() would never see its expected bytes.
    termios t{};
    ::tcgetattr(bare, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(bare, TCSANOW, &t);

    TReaderLink link({sim.portName()});
    if (!link.OpenReaderPort() || !RunOne(TTransfer::probe(link)).ok()) {
        std::fprintf(stderr, "bench_transfer: the simulated reader does not answer\n");
        return 2;
    }

    const TCommandSet upSet = UploadCommands(readerImage);
    const TCommandSet downSet = DownloadCommands(downloadImage);
    auto linkUpload = [&]() {
        const TTransferOutcome got = RunOne(TTransfer::upload(link));
        return got.ok() && got.image == readerImage;
    };
    auto linkDownload = [&]() {
        // Starts from an image that differs everywhere from the one being sent, so a match
        // afterwards proves that this run wrote it.
        sim.setImage(readerImage);
        const bool ok =
            RunOne(TTransfer::download(link, downloadImage)).ok() && sim.image() == downloadImage;
        // Puts the old contents back even after a failure, because both Uploads expect
        // readerImage. bareDownload does the same, but checks only the replies and not the
        // resulting image.
        sim.setImage(readerImage);
        return ok;
    };
    auto bareUpload = [&]() { return BareRun(bare, upSet); };
    auto bareDownload = [&]() {
        const bool ok = BareRun(bare, downSet);
        sim.setImage(readerImage);
        return ok;
    };

    // 1. Paced at 9600 baud, 8N1, both ways.
    TSimFaults paced;
    paced.paced = true;
    sim.setFaults(paced);
    const int pacedRounds = 7;
    TSeries pu, pd, bu, bd;
    // The four kinds of run alternate within each round, so a slow spell of the machine falls on
    // the program and its reference alike instead of on one whole series.
    for (int r = 0; r < pacedRounds; ++r) {
        bu.add(Measure(bareUpload));
        pu.add(Measure(linkUpload));
        bd.add(Measure(bareDownload));
        pd.add(Measure(linkDownload));
    }
    // Characters times 10/9600 s: 800 characters, for example, need 833.3 ms.
    const double upLimit = upSet.lineCharacters() * kCharSeconds;
    const double downLimit = downSet.lineCharacters() * kCharSeconds;

    std::printf(
        "Paced at 9600 baud, 8N1 (10 bit times a character), both directions; %d rounds,\n"
        "median (best). Line limit: Upload %d characters = %.1f ms, Download %d = %.1f ms.\n",
        pacedRounds, upSet.lineCharacters(), upLimit * 1e3, downSet.lineCharacters(),
        downLimit * 1e3);
    // The rows refer to the series without copying them, so the series must be filled first and
    // outlive the table.
    struct {
        const char *name;
        const TSeries &prog, &ref;
        double limit;
    } pacedRows[] = {{"Upload", pu, bu, upLimit}, {"Download", pd, bd, downLimit}};
    for (const auto &p : pacedRows) {
        const double ratio = Median(p.prog.wall) / p.limit;
        const double refRatio = Median(p.ref.wall) / p.limit;
        std::printf(
            "  %-8s program %.1f ms (%.1f), bare loop %.1f ms (%.1f): %.3f and %.3f of the limit;\n"
            "           the program's excess over the bare loop %.1f ms (%.2f %% of the limit)\n",
            p.name, Median(p.prog.wall) * 1e3, Min(p.prog.wall) * 1e3, Median(p.ref.wall) * 1e3,
            Min(p.ref.wall) * 1e3, ratio, refRatio,
            (Median(p.prog.wall) - Median(p.ref.wall)) * 1e3,
            (Median(p.prog.wall) - Median(p.ref.wall)) / p.limit * 100);
        // Even the bare loop beats the line: the simulator paces only its
        // replies, so the figure says nothing about the line's limit.
        const bool meaningful = refRatio > 0.95;
        // If a command is seven characters and its reply three, pacing only the replies puts the
        // bare loop near 0.3 of the limit, well under 0.95. The ratio is still printed in the row,
        // but the goal is then not judged.
        if (!meaningful)
            std::printf("  The simulated reader does not take the commands in at line speed: "
                        "this figure is not against the line's limit.\n");
        Row(QStringLiteral("%1 paced 9600 8N1: wall / line limit").arg(QLatin1String(p.name)),
            QStringLiteral("%1 ms").arg(Fixed(Median(p.prog.wall) * 1e3, 1)),
            QStringLiteral("limit %1 ms; bare loop %2")
                .arg(Fixed(p.limit * 1e3, 1), Fixed(refRatio, 3)),
            Fixed(ratio, 3), QStringLiteral("<= 1.02"),
            meaningful ? Met(ratio <= 1.02) : QStringLiteral("n/a: replies paced only"));
        Row(QStringLiteral("%1 paced: CPU / wall, program thread").arg(QLatin1String(p.name)),
            QStringLiteral("%1 %").arg(Fixed(Median(p.prog.cpuShare) * 100, 2)),
            QStringLiteral("bare loop %1 %").arg(Fixed(Median(p.ref.cpuShare) * 100, 2)),
            Fixed(Median(p.ref.cpuShare) > 0 ? Median(p.prog.cpuShare) / Median(p.ref.cpuShare) : 0,
                  2));
    }

    // 2. Unpaced: what each exchange costs beyond the line itself.
    sim.setFaults(TSimFaults{});
    const int rounds = 40;
    TSeries uu, ub, du, db;
    for (int r = 0; r < rounds; ++r) {
        ub.add(Measure(bareUpload));
        uu.add(Measure(linkUpload));
        db.add(Measure(bareDownload));
        du.add(Measure(linkDownload));
    }
    std::printf("Unpaced, %d rounds, median (best), per exchange:\n", rounds);
    struct {
        const char *name;
        const TSeries &prog, &ref;
        size_t exchanges;
    } freeRows[] = {{"Upload", uu, ub, upSet.lines.size()},
                    {"Download", du, db, downSet.lines.size()}};
    for (const auto &f : freeRows) {
        // Whole-run time spread over its exchanges, in microseconds: 8 ms over 80 exchanges is 100
        // us. Subtracting the bare loop's figure leaves the program's own cost.
        const double per = Median(f.prog.wall) / double(f.exchanges) * 1e6;
        const double refPer = Median(f.ref.wall) / double(f.exchanges) * 1e6;
        std::printf("  %-8s program %.1f us (%.1f), bare loop %.1f us (%.1f); own cost %.1f us; "
                    "CPU/wall %.0f %% vs %.0f %%\n",
                    f.name, per, Min(f.prog.wall) / double(f.exchanges) * 1e6, refPer,
                    Min(f.ref.wall) / double(f.exchanges) * 1e6, per - refPer,
                    Median(f.prog.cpuShare) * 100, Median(f.ref.cpuShare) * 100);
        Row(QStringLiteral("%1 unpaced: time per exchange").arg(QLatin1String(f.name)),
            QStringLiteral("%1 us (own cost %2 us)").arg(Fixed(per, 1), Fixed(per - refPer, 1)),
            QStringLiteral("bare loop %1 us").arg(Fixed(refPer, 1)), Fixed(per / refPer, 2));
        Row(QStringLiteral("%1 unpaced: CPU / wall, program thread").arg(QLatin1String(f.name)),
            QStringLiteral("%1 %").arg(Fixed(Median(f.prog.cpuShare) * 100, 1)),
            QStringLiteral("bare loop %1 %").arg(Fixed(Median(f.ref.cpuShare) * 100, 1)),
            Fixed(Median(f.ref.cpuShare) > 0 ? Median(f.prog.cpuShare) / Median(f.ref.cpuShare) : 0,
                  2));
    }

    // 3. Several paced transfers at once, each on a reader of its own, in this
    // one thread and event loop: wall time over one transfer's alone.
    {
        const int most = 8;
        // Declared before the links so that it is destroyed after them: each link goes away while
        // its simulated reader still exists.
        std::vector<std::unique_ptr<TSimReader>> readers;
        std::vector<std::unique_ptr<TReaderLink>> links;
        for (int i = 0; i < most; ++i) {
            readers.push_back(std::make_unique<TSimReader>());
            if (!readers.back()->start()) {
                std::fprintf(stderr, "bench_transfer: no pseudo-terminal\n");
                return 2;
            }
            readers.back()->setImage(readerImage);
            // The faults belong to each simulator, so pacing must be set on every new one;
            // resetting the first simulator has no bearing here.
            readers.back()->setFaults(paced);
            links.push_back(std::make_unique<TReaderLink>(TPortTable{readers.back()->portName()}));
            if (!links.back()->OpenReaderPort()) {
                std::fprintf(stderr, "bench_transfer: cannot open a simulated reader\n");
                return 2;
            }
        }
        // Uploads from the first n readers in one event loop. RunAll() deletes the transfers,
        // while the links stay open for the next round. One wrong image fails the whole group.
        auto together = [&](int n) {
            std::vector<TTransfer *> transfers;
            for (int i = 0; i < n; ++i)
                transfers.push_back(TTransfer::upload(*links[size_t(i)]));
            for (const TTransferOutcome &o : RunAll(transfers))
                if (!o.ok() || o.image != readerImage)
                    return false;
            return true;
        };
        const int atOnceRounds = 5;
        TSeries one, two, eight;
        for (int r = 0; r < atOnceRounds; ++r) {
            one.add(Measure([&]() { return together(1); }));
            two.add(Measure([&]() { return together(2); }));
            eight.add(Measure([&]() { return together(most); }));
        }
        const double alone = Median(one.wall);
        std::printf("Paced Uploads at once on separate readers, %d rounds, median: one %.1f ms, "
                    "two %.1f ms, eight %.1f ms\n",
                    atOnceRounds, alone * 1e3, Median(two.wall) * 1e3, Median(eight.wall) * 1e3);
        for (const auto &[n, series] : {std::pair<int, const TSeries &>{2, two}, {most, eight}}) {
            // Transfers run one after another would give about 2 and 8 here; fully overlapping
            // ones stay near 1, which is what the 1.05 goal tests.
            const double ratio = Median(series.wall) / alone;
            Row(QStringLiteral("%1 paced Uploads at once: wall / one alone").arg(n),
                QStringLiteral("%1 ms").arg(Fixed(Median(series.wall) * 1e3, 1)),
                QStringLiteral("one alone %1 ms").arg(Fixed(alone * 1e3, 1)), Fixed(ratio, 3),
                QStringLiteral("<= 1.05"), Met(ratio <= 1.05));
        }
    }

    ::close(bare);
    return 0;
}
