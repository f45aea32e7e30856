// A reply that never comes: the CPU the process uses while a transfer's first
// exchange waits out its 1000 ms reply time on a silent pseudo-terminal, beside a plain
// event loop waiting for a 1000 ms timer in the same process.
#include "benchutil.h"
#include "core/link.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

using namespace bench;

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Nobody reads or answers on the master side; it is only held open.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char *slave = nullptr;
    // The order matters: the slave side can be opened only after grantpt() and unlockpt(), and the
    // chain stops at the first failure. The name lies in a static buffer that a later ptsname()
    // call may overwrite.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        !(slave = ::ptsname(master))) {
        std::fprintf(stderr, "bench_wait: no pseudo-terminal\n");
        return 2;
    }
    TReaderLink link({QString::fromLocal8Bit(slave)});
    if (!link.OpenReaderPort()) {
        std::fprintf(stderr, "bench_wait: cannot open %s\n", slave);
        return 2;
    }

    const int rounds = 3;
    std::vector<double> progShare, refShare, progWall;
    for (int r = 0; r < rounds; ++r) {
        double c0 = ProcessCpu();
        auto t0 = Clock::now();
        // Only NoReply is accepted. Any other outcome means the wait being measured did not take
        // place, so the program ends without printing rows.
        const TTransferOutcome o = RunOne(TTransfer::download(link, TConfigImage{}));
        if (o.result != TTransferResult::NoReply) {
            std::fprintf(stderr, "bench_wait: a silent line answered\n");
            return 2;
        }
        double wall = SecondsSince(t0);
        progWall.push_back(wall);
        // Process CPU counts all threads, so work handed to a helper thread would show up too.
        // Using 10 ms of CPU in a 1000 ms wait is a share of 0.01, just missing the goal.
        progShare.push_back((ProcessCpu() - c0) / wall);

        c0 = ProcessCpu();
        t0 = Clock::now();
        QEventLoop loop;
        // A coarse timer may be off by up to 5 percent, or 50 ms here; the precise one keeps both
        // waits comparable. It can fire only once exec() runs, so quit() cannot come too early.
        QTimer::singleShot(kReplyTime, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        wall = SecondsSince(t0);
        refShare.push_back((ProcessCpu() - c0) / wall);
    }

    const double share = Median(progShare), ref = Median(refShare);
    const double wait = Median(progWall);
    std::printf("Silent line, %d waits of %lld ms, median: the process used %.3f %% of the wait "
                "(plain event loop beside it: %.3f %%); a failed exchange took %.1f ms.\n",
                rounds, qlonglong(kReplyTime.count()), share * 100, ref * 100, wait * 1e3);
    // The goal is judged on the share itself, so a reference of zero only blanks the ratio.
    Row(QStringLiteral("Reply never comes: process CPU / 1000 ms wait"),
        QStringLiteral("%1 %").arg(Fixed(share * 100, 3)),
        QStringLiteral("plain event loop %1 %").arg(Fixed(ref * 100, 3)),
        ref > 0 ? Fixed(share / ref, 2) : QStringLiteral("-"), QStringLiteral("< 1 %"),
        Met(share < 0.01));
    // Seconds over seconds: a failed exchange of 1012 ms gives 1.012, the part above 1 being time
    // beyond the reply time.
    Row(QStringLiteral("Reply never comes: failed exchange / reply time"),
        QStringLiteral("%1 ms").arg(Fixed(wait * 1e3, 1)),
        QStringLiteral("reply time %1 ms").arg(kReplyTime.count()),
        Fixed(wait / (double(kReplyTime.count()) / 1e3), 3));
    ::close(master);
    return 0;
}
