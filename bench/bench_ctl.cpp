// kdxctl as a whole process (start-up included) against simulated readers
// paced at 9600 baud: one read against the line's limit for 80 reads, and
// apply on 1, 4 and 8 readers at once, on readers that differ from the file
// (against one reader's time) and on readers that already match it (against
// the line's limit for one Upload: nothing is written).
#include "benchutil.h"
#include "core/link.h"
#include "simreader.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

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

TConfigImage Image(int seed)
{
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(a * 29 + seed);
    return image;
}

// Runs kdxctl once; its wall time in seconds, or -1 when it failed.
double Time(const QStringList &args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    const Clock::time_point t0 = Clock::now();
    p.start(QStringLiteral(KDX_CTL), args);
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return -1;
    const double s = SecondsSince(t0);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? s : -1;
}

struct Readers {
    std::vector<std::unique_ptr<TSimReader>> sims;
    explicit Readers(int n)
    {
        TSimFaults paced;
        paced.paced = true;
        for (int i = 0; i < n; ++i) {
            sims.push_back(std::make_unique<TSimReader>());
            if (!sims.back()->start())
                std::exit(1);
            sims.back()->setFaults(paced);
        }
    }
    void set(const TConfigImage &image)
    {
        for (auto &s : sims)
            s->setImage(image);
    }
    QStringList ports() const
    {
        QStringList args;
        for (const auto &s : sims)
            args << QStringLiteral("--port") << s->portName();
        return args;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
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
    {
        Readers one(1);
        one.set(target);
        std::vector<double> t;
        for (int i = 0; i < kRuns; ++i)
            t.push_back(
                Time(QStringList{QStringLiteral("read"), QStringLiteral("-q")} + one.ports()));
        const double m = Median(t);
        if (Min(t) < 0)
            status = 1;
        std::printf("read: %.0f ms\n", m * 1e3);
        Row(QStringLiteral("kdxctl read, 80 reads, whole process"), Fixed(m * 1e3, 0) + " ms",
            QStringLiteral("line limit %1 ms").arg(Fixed(UploadLimit() * 1e3, 0)),
            Fixed(m / UploadLimit(), 3), QStringLiteral("<= 1.05"), Met(m / UploadLimit() <= 1.05));
    }

    double single = 0;
    for (int n : {1, 4, 8}) {
        Readers readers(n);
        std::vector<double> differ, match;
        for (int i = 0; i < kRuns; ++i) {
            readers.set(Image(i + 1)); // differs from the file in every byte
            differ.push_back(Time(QStringList{QStringLiteral("apply"), file, QStringLiteral("-q")} +
                                  readers.ports()));
            // Now they match: the next apply only reads.
            match.push_back(Time(QStringList{QStringLiteral("apply"), file, QStringLiteral("-q")} +
                                 readers.ports()));
        }
        if (Min(differ) < 0 || Min(match) < 0)
            status = 1;
        const double d = Median(differ), m = Median(match);
        if (n == 1)
            single = d;
        std::printf("apply on %d reader(s): %.0f ms when they differ, %.0f ms when they match\n", n,
                    d * 1e3, m * 1e3);
        Row(QStringLiteral("kdxctl apply, %1 differing reader(s) at once").arg(n),
            Fixed(d * 1e3, 0) + " ms",
            QStringLiteral("one reader %1 ms (line limit %2 ms)")
                .arg(Fixed(single * 1e3, 0), Fixed(ApplyLimit() * 1e3, 0)),
            Fixed(d / single, 3), n == 8 ? QStringLiteral("<= 1.05") : QStringLiteral("-"),
            n == 8 ? Met(d / single <= 1.05) : QStringLiteral("-"));
        Row(QStringLiteral("kdxctl apply, %1 matching reader(s) at once").arg(n),
            Fixed(m * 1e3, 0) + " ms",
            QStringLiteral("line limit of one Upload %1 ms").arg(Fixed(UploadLimit() * 1e3, 0)),
            Fixed(m / UploadLimit(), 3), QStringLiteral("<= 1.05"), Met(m / UploadLimit() <= 1.05));
    }
    return status;
}
