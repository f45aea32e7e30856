#pragma once

// Small helpers shared by the benchmarks: clocks, CPU time, medians and the
// table rows that tools/bench.sh collects.

#include "core/link.h"

#include <QByteArray>
#include <QEventLoop>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace bench {

using Clock = std::chrono::steady_clock;

[[nodiscard]] inline double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU time (user + system) in seconds, of the calling thread or the process.
[[nodiscard]] inline double CpuSeconds(int who)
{
    rusage u{};
    ::getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
[[nodiscard]] inline double ThreadCpu() { return CpuSeconds(RUSAGE_THREAD); }
[[nodiscard]] inline double ProcessCpu() { return CpuSeconds(RUSAGE_SELF); }

[[nodiscard]] inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[nodiscard]] inline double Min(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// 10 bit times (start, 8 data, stop) at 9600 baud, in seconds.
inline constexpr double kCharSeconds = 10.0 / 9600.0;

// One row of the summary table: what was measured, the figure, the reference
// measured beside it in the same run, their ratio, the goal and whether it is
// met ("-" where there is no goal). tools/bench.sh collects the rows.
inline void Row(const QString &what, const QString &figure, const QString &reference,
                const QString &ratio, const QString &goal = QStringLiteral("-"),
                const QString &met = QStringLiteral("-"))
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", qPrintable(what), qPrintable(figure),
                qPrintable(reference), qPrintable(ratio), qPrintable(goal), qPrintable(met));
    std::fflush(stdout);
}

[[nodiscard]] inline QString Fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

[[nodiscard]] inline QString Met(bool ok)
{
    return ok ? QStringLiteral("yes") : QStringLiteral("NO");
}

// Starts each transfer and runs an event loop until all have finished; their
// outcomes in the same order. The transfers are deleted.
[[nodiscard]] inline std::vector<TTransferOutcome> RunAll(const std::vector<TTransfer *> &transfers)
{
    std::vector<TTransferOutcome> outcomes(transfers.size());
    size_t left = transfers.size();
    QEventLoop loop;
    for (size_t i = 0; i < transfers.size(); ++i)
        QObject::connect(transfers[i], &TTransfer::finished, &loop,
                         [&, i](const TTransferOutcome &o) {
                             outcomes[i] = o;
                             if (--left == 0)
                                 loop.quit();
                         });
    for (TTransfer *t : transfers)
        t->start();
    if (left > 0)
        loop.exec();
    for (TTransfer *t : transfers)
        delete t;
    return outcomes;
}

[[nodiscard]] inline TTransferOutcome RunOne(TTransfer *transfer) { return RunAll({transfer})[0]; }

} // namespace bench
