// kdxctl as a whole process (start-up included) against simulated readers
// paced at 9600 baud: one read against the line's limit for 80 reads, and
// apply on 1, 4, 8 and 32 readers at once (a provisioning bench with a hub of
// adapters), on readers that differ from the file (against one reader's time)
// and on readers that already match it (against the line's limit for one
// Upload: nothing is written). Beside each apply, where the time beyond the
// line goes: from the start to the first command of the port that started
// last, and from the last reply to the end of the process. Beside read, a
// bare process (bareread.cpp) that does the same 80 reads and nothing else:
// the floor that the line, the simulated reader and a process's own start
// and end set on this machine; and the same loop after Qt's core application
// has started (bareread-qt), the floor of any program built on Qt. Beside
// each apply on several readers, Qt's floor for as many at once (bareread-qt
// on all of them, a thread each): the readers, the line's driver and the
// process then share the machine. On 1, 8 and 32 readers, read and a
// matching apply are held to Qt's floor for as many at once, and a change of
// one setting (apply writes the one address that differs) is timed beside
// the whole apply of the same change (--all-bytes), in turn in the same run.
#include "benchutil.h"
#include "core/link.h"
#include "simreader.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

using namespace bench;

namespace {

constexpr int kRuns = 5;

// Characters on the line for one exchange each way, with the CRs.
constexpr int kReadChars = 7 + 3;  // "8000AA" CR, "VV" CR
constexpr int kWriteChars = 9 + 3; // "8200AAVV" CR, "OK" CR
constexpr int kCloseChars = 5 + 3; // "8400" CR, "OK" CR

double UploadLimit() { return kImageSize * kReadChars * kCharSeconds; }
double ApplyLimit()
{
    return (2 * kImageSize * kReadChars + kImageSize * kWriteChars + kCloseChars) * kCharSeconds;
}
// An apply that writes one address: read, one write + 8400, read-back.
double OneChangeLimit()
{
    return (2 * kImageSize * kReadChars + kWriteChars + kCloseChars) * kCharSeconds;
}

TConfigImage Image(int seed)
{
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(a * 29 + seed);
    return image;
}

// The kdxctl timed: the one built with the bench, or another build's given as
// the argument (to compare two builds on the same machine at the same time).
QString gCtl = QStringLiteral(KDX_CTL);
const QString gBare = QStringLiteral(KDX_BAREREAD);
const QString gBareQt = QStringLiteral(KDX_BAREREAD_QT);

long long Now() { return Clock::now().time_since_epoch().count(); }

// When a simulated reader took its first and its last command of a run (the
// simulator takes a command in as soon as the program has written it; the
// pacing then makes it arrive later).
struct Seen {
    std::atomic<long long> first{0}, last{0};
};

struct Readers {
    std::vector<std::unique_ptr<TSimReader>> sims;
    std::vector<std::unique_ptr<Seen>> seen;
    explicit Readers(int n)
    {
        TSimFaults paced;
        paced.paced = true;
        for (int i = 0; i < n; ++i) {
            sims.push_back(std::make_unique<TSimReader>());
            if (!sims.back()->start())
                std::exit(1);
            sims.back()->setFaults(paced);
            seen.push_back(std::make_unique<Seen>());
            Seen *mine = seen.back().get();
            sims.back()->setLogSink([mine](const QString &) {
                const long long t = Now();
                long long none = 0;
                mine->first.compare_exchange_strong(none, t);
                mine->last.store(t);
            });
        }
    }
    void clearSeen()
    {
        for (auto &s : seen)
            s->first = s->last = 0;
    }
    // The first command of the port that started last, and the last command of all.
    [[nodiscard]] long long lastFirst() const
    {
        long long t = 0;
        for (const auto &s : seen)
            t = std::max(t, s->first.load());
        return t;
    }
    [[nodiscard]] long long lastLast() const
    {
        long long t = 0;
        for (const auto &s : seen)
            t = std::max(t, s->last.load());
        return t;
    }
    void set(const TConfigImage &image)
    {
        for (auto &s : sims)
            s->setImage(image);
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto &s : sims)
            out << s->portName();
        return out;
    }
    QStringList ports() const
    {
        QStringList args;
        for (const QString &name : names())
            args << QStringLiteral("--port") << name;
        return args;
    }
};

// One run of kdxctl: its wall time, and where the time beyond the line went.
struct TRunTime {
    double wall = -1;  // seconds; -1 when it failed
    double start = 0;  // from the start to the first command of the port that started last
    double finish = 0; // from the last reply's end to the end of the process
};

TRunTime Time(const QStringList &args, Readers &readers, const QString &program = gCtl)
{
    readers.clearSeen();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    TRunTime r;
    const long long t0 = Now();
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return r;
    const long long t1 = Now();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return r;
    const double tick = double(Clock::period::num) / double(Clock::period::den); // seconds
    r.wall = double(t1 - t0) * tick;
    r.start = double(readers.lastFirst() - t0) * tick;
    // The last command is a read: its 7 characters in and 3 out on the line.
    r.finish = double(t1 - readers.lastLast()) * tick - kReadChars * kCharSeconds;
    return r;
}

struct TSeries {
    std::vector<double> wall, start, finish;
    bool failed = false;
    void add(const TRunTime &t)
    {
        failed = failed || t.wall < 0;
        wall.push_back(t.wall);
        start.push_back(t.start);
        finish.push_back(t.finish);
    }
    [[nodiscard]] QString beyond() const
    {
        return QStringLiteral("start to the last port's first command %1 ms, last reply to the "
                              "end %2 ms")
            .arg(Fixed(Median(start) * 1e3, 1), Fixed(Median(finish) * 1e3, 1));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        gCtl = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("target.KDX"));
    const TConfigImage target = Image(7);
    if (!WriteSetupFile(file, target).ok)
        return 1;

    std::printf("kdxctl as a process, simulated readers paced at 9600 baud, median of %d runs.\n",
                kRuns);
    std::printf("Line limits: 80 reads %.0f ms; an apply that writes (read, 80 writes + 8400, "
                "read-back) %.0f ms.\n",
                UploadLimit() * 1e3, ApplyLimit() * 1e3);

    int status = 0;
    double bare = 0, bareQt = 0, readOne = 0;
    {
        Readers one(1);
        one.set(target);
        TSeries t, b, q;
        // In turn, so that all meet the machine in the same state.
        for (int i = 0; i < kRuns; ++i) {
            b.add(Time(QStringList{one.sims.front()->portName()}, one, gBare));
            q.add(Time(QStringList{one.sims.front()->portName()}, one, gBareQt));
            t.add(
                Time(QStringList{QStringLiteral("read"), QStringLiteral("-q")} + one.ports(), one));
        }
        const double m = Median(t.wall);
        readOne = m;
        bare = Median(b.wall);
        bareQt = Median(q.wall);
        if (t.failed || b.failed || q.failed)
            status = 1;
        std::printf("a bare process reading the 80 addresses: %.0f ms (%s)\n", bare * 1e3,
                    qPrintable(b.beyond()));
        std::printf("the same after Qt's core application started: %.0f ms (%s)\n", bareQt * 1e3,
                    qPrintable(q.beyond()));
        std::printf("read: %.0f ms (%s)\n", m * 1e3, qPrintable(t.beyond()));
        Row(QStringLiteral("A bare process's 80 reads (write, poll, read; no library)"),
            Fixed(bare * 1e3, 0) + " ms",
            QStringLiteral("line limit %1 ms").arg(Fixed(UploadLimit() * 1e3, 0)),
            Fixed(bare / UploadLimit(), 3));
        Row(QStringLiteral("The same 80 reads after Qt's core application started (a Qt "
                           "program's floor)"),
            Fixed(bareQt * 1e3, 0) + " ms",
            QStringLiteral("line limit %1 ms; bare process %2")
                .arg(Fixed(UploadLimit() * 1e3, 0), Fixed(bare / UploadLimit(), 3)),
            Fixed(bareQt / UploadLimit(), 3));
        Row(QStringLiteral("kdxctl read, 80 reads, whole process"), Fixed(m * 1e3, 0) + " ms",
            QStringLiteral("line limit %1 ms; bare process %2, Qt's floor %3")
                .arg(Fixed(UploadLimit() * 1e3, 0), Fixed(bare / UploadLimit(), 3),
                     Fixed(bareQt / UploadLimit(), 3)),
            Fixed(m / UploadLimit(), 3), QStringLiteral("<= 1.05"), Met(m / UploadLimit() <= 1.05));
        Row(QStringLiteral("kdxctl read beside the bare process"), Fixed(m * 1e3, 0) + " ms",
            QStringLiteral("bare process %1 ms").arg(Fixed(bare * 1e3, 0)), Fixed(m / bare, 3));
        Row(QStringLiteral("kdxctl read beside Qt's floor"), Fixed(m * 1e3, 0) + " ms",
            QStringLiteral("Qt's floor %1 ms").arg(Fixed(bareQt * 1e3, 0)), Fixed(m / bareQt, 3));
    }

    double single = 0;
    for (int n : {1, 4, 8, 32}) {
        const bool held = n == 1 || n == 8 || n == 32; // held to Qt's floor for as many
        Readers readers(n);
        TSeries differ, match, floor, read, oneChange, allBytes;
        TConfigImage loud = target;
        loud[1] = quint8(loud[1] ^ 0x30); // one setting (the buzzer) differs
        for (int i = 0; i < kRuns; ++i) {
            // Qt's floor for these readers at once: the bare reads, a thread each.
            if (n > 1)
                floor.add(Time(readers.names(), readers, gBareQt));
            if (held && n > 1) {
                readers.set(target);
                // The setups as JSON on standard output, as the floor prints
                // what it read: no files written (and synced) per reader.
                read.add(Time(QStringList{QStringLiteral("read"), QStringLiteral("--json")} +
                                  readers.ports(),
                              readers));
            }
            if (held) {
                // The one setting's change, and the whole apply of it, in turn.
                readers.set(loud);
                oneChange.add(
                    Time(QStringList{QStringLiteral("apply"), file, QStringLiteral("-q")} +
                             readers.ports(),
                         readers));
                readers.set(loud);
                allBytes.add(Time(QStringList{QStringLiteral("apply"), file, QStringLiteral("-q"),
                                              QStringLiteral("--all-bytes")} +
                                      readers.ports(),
                                  readers));
            }
            readers.set(Image(i + 1)); // differs from the file in every byte
            differ.add(Time(QStringList{QStringLiteral("apply"), file, QStringLiteral("-q")} +
                                readers.ports(),
                            readers));
            // Now they match: the next apply only reads.
            match.add(Time(QStringList{QStringLiteral("apply"), file, QStringLiteral("-q")} +
                               readers.ports(),
                           readers));
        }
        if (differ.failed || match.failed || floor.failed || read.failed || oneChange.failed ||
            allBytes.failed)
            status = 1;
        const double d = Median(differ.wall), m = Median(match.wall);
        const double f = n > 1 ? Median(floor.wall) : bareQt;
        if (n > 1) {
            std::printf("Qt's floor on %d readers at once: %.0f ms (%s)\n", n, f * 1e3,
                        qPrintable(floor.beyond()));
            Row(QStringLiteral("The same 80 reads on %1 readers at once, a thread each, after "
                               "Qt's core application started (Qt's floor for %1)")
                    .arg(n),
                Fixed(f * 1e3, 0) + " ms",
                QStringLiteral("line limit %1 ms; Qt's floor for one %2")
                    .arg(Fixed(UploadLimit() * 1e3, 0), Fixed(bareQt / UploadLimit(), 3)),
                Fixed(f / UploadLimit(), 3));
        }
        if (n == 1)
            single = d;
        std::printf("apply on %d reader(s): %.0f ms when they differ (%s), %.0f ms when they "
                    "match (%s)\n",
                    n, d * 1e3, qPrintable(differ.beyond()), m * 1e3, qPrintable(match.beyond()));
        const bool differGoal = n == 8 || n == 32;
        Row(n == 32 ? QStringLiteral("kdxctl apply, 32 paced differing readers at once (a hub)")
                    : QStringLiteral("kdxctl apply, %1 differing reader(s) at once").arg(n),
            Fixed(d * 1e3, 0) + " ms",
            QStringLiteral("one reader %1 ms (line limit %2 ms)")
                .arg(Fixed(single * 1e3, 0), Fixed(ApplyLimit() * 1e3, 0)),
            Fixed(d / single, 3), differGoal ? QStringLiteral("<= 1.05") : QStringLiteral("-"),
            differGoal ? Met(d / single <= 1.05) : QStringLiteral("-"));
        // Matching readers: within 1.03 of the line for one and for eight.
        const bool matchGoal = n == 1 || n == 8;
        if (held) {
            const double r = n > 1 ? Median(read.wall) : readOne;
            if (n > 1)
                std::printf("read on %d readers: %.0f ms (%s)\n", n, r * 1e3,
                            qPrintable(read.beyond()));
            Row(QStringLiteral("kdxctl read, %1 reader(s) at once, beside Qt's floor for as "
                               "many")
                    .arg(n),
                Fixed(r * 1e3, 0) + " ms",
                QStringLiteral("Qt's floor for %1 %2 ms; line limit ratio %3")
                    .arg(n)
                    .arg(Fixed(f * 1e3, 0), Fixed(r / UploadLimit(), 3)),
                Fixed(r / f, 3), QStringLiteral("<= 1.01"), Met(r / f <= 1.01));
            Row(QStringLiteral("kdxctl apply, %1 matching reader(s) at once, beside Qt's floor "
                               "for as many")
                    .arg(n),
                Fixed(m * 1e3, 0) + " ms",
                QStringLiteral("Qt's floor for %1 %2 ms; line limit ratio %3")
                    .arg(n)
                    .arg(Fixed(f * 1e3, 0), Fixed(m / UploadLimit(), 3)),
                Fixed(m / f, 3), QStringLiteral("<= 1.01"), Met(m / f <= 1.01));
            const double c = Median(oneChange.wall), a = Median(allBytes.wall);
            std::printf("one setting changed on %d reader(s): %.0f ms (%s); the whole apply of "
                        "it (--all-bytes) %.0f ms (%s)\n",
                        n, c * 1e3, qPrintable(oneChange.beyond()), a * 1e3,
                        qPrintable(allBytes.beyond()));
            Row(QStringLiteral("kdxctl apply of one setting's change, %1 reader(s) at once, "
                               "beside the whole apply of it (--all-bytes)")
                    .arg(n),
                Fixed(c * 1e3, 0) + " ms",
                QStringLiteral("--all-bytes %1 ms; line model %2 / %3 ms = %4")
                    .arg(Fixed(a * 1e3, 0), Fixed(OneChangeLimit() * 1e3, 0),
                         Fixed(ApplyLimit() * 1e3, 0), Fixed(OneChangeLimit() / ApplyLimit(), 3)),
                Fixed(c / a, 3), QStringLiteral("<= 0.65"), Met(c / a <= 0.65));
        }
        Row(QStringLiteral("kdxctl apply, %1 matching reader(s) at once").arg(n),
            Fixed(m * 1e3, 0) + " ms",
            n == 1
                ? QStringLiteral("line limit of one Upload %1 ms; bare process %2, Qt's floor %3")
                      .arg(Fixed(UploadLimit() * 1e3, 0), Fixed(bare / UploadLimit(), 3),
                           Fixed(bareQt / UploadLimit(), 3))
                : QStringLiteral("line limit of one Upload %1 ms; Qt's floor for %2 at once %3")
                      .arg(Fixed(UploadLimit() * 1e3, 0))
                      .arg(n)
                      .arg(Fixed(f / UploadLimit(), 3)),
            Fixed(m / UploadLimit(), 3),
            matchGoal ? QStringLiteral("<= 1.03") : QStringLiteral("-"),
            matchGoal ? Met(m / UploadLimit() <= 1.03) : QStringLiteral("-"));
    }
    return status;
}
