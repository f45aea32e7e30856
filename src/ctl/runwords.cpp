/*
 * Turns a run's gathered result into lines of text and prints nothing itself. MergeLines() and
 * BusyLines() give one line for each thing to tell, or an empty list; Summary() sorts the listed
 * ports into ok, different and failed in one pass and joins them into a single line.
 */
#include "ctl/runwords.h"

QStringList MergeLines(const TRunResult &run)
{
    QStringList lines;
    // Both texts go in by one arg() call, so a "%1" within a device name is not taken for a place
    // to fill.
    for (const TMerge &m : run.merges)
        lines << QStringLiteral("%1 are one device: used once, as %2")
                     .arg(m.names.join(QStringLiteral(" and ")), m.device);
    return lines;
}

QStringList BusyLines(const TRunResult &run, const TPortRecord &port)
{
    QStringList lines;
    // A port named with --port has the run's own report.
    if (!run.discovering)
        return lines;
    const TJobResult &r = port.job;
    // "used" needs a port that was opened; with NoPort there is none to name.
    if (r.outcome != TJobOutcome::NoPort)
        for (const TSkippedPort &p : r.skipped)
            lines << QStringLiteral("COM%1 %2: %3; used %4")
                         .arg(p.com)
                         .arg(p.device, p.why, r.device);
    if (run.all && r.busy && r.outcome == TJobOutcome::NoPort)
        lines << QStringLiteral("%1: %2 (left out)").arg(r.device, r.error);
    return lines;
}

QString Summary(const TRunResult &run)
{
    int ok = 0, n = 0;
    QStringList different, failed;
    for (const TPortRecord &p : run.ports) {
        if (!p.listed)
            continue;
        // Ports not listed are left out of the total too, so under --all it can be 0 although
        // ports were looked at.
        ++n;
        const TJobResult &r = p.job;
        // Its path under /dev ("ttyUSB3", "pts/0": a name alone would be
        // a bare number for a pseudo-terminal), or as it was given.
        const QString dev = QStringLiteral("/dev/");
        // "/dev/pts/0" becomes "pts/0"; a path outside /dev, or "/dev/" alone, stays whole.
        const QString name = r.device.startsWith(dev) && r.device.size() > dev.size()
                                 ? r.device.mid(dev.size())
                                 : r.device;
        QString why;
        // Ok and Different go on to the next port from here; the other outcomes set `why` and
        // break, to be added to `failed` below the switch.
        switch (r.outcome) {
        case TJobOutcome::Ok:
            ++ok;
            continue;
        case TJobOutcome::Different:
            different << name;
            continue;
        case TJobOutcome::NoPort:
            why = QStringLiteral("does not open");
            break;
        case TJobOutcome::NoReader:
            why = QStringLiteral("no reader");
            break;
        case TJobOutcome::CommError:
            // A negative address means that none is known; 0 is a real one and is shown.
            why = r.address >= 0 ? QStringLiteral("communication error at %1").arg(r.address)
                                 : QStringLiteral("communication error");
            break;
        case TJobOutcome::Mismatch: {
            QStringList at;
            for (const TMismatch &m : r.mismatches)
                at << QString::number(m.address);
            why = QStringLiteral("read back otherwise at %1").arg(at.join(QStringLiteral(", ")));
            break;
        }
        case TJobOutcome::FileError:
            why = QStringLiteral("file error");
            break;
        case TJobOutcome::Interrupted:
            why = QStringLiteral("interrupted");
            break;
        }
        failed << name + QStringLiteral(": ") + why;
    }
    if (n == 0 && run.all)
        return QStringLiteral("0 readers: no reader answers on any port");
    QString line = QStringLiteral("%1 %2: %3 ok")
                       .arg(n)
                       .arg(n == 1 ? QStringLiteral("reader") : QStringLiteral("readers"))
                       .arg(ok);
    if (!different.isEmpty())
        line += QStringLiteral(", %1 different (%2)")
                    .arg(different.size())
                    .arg(different.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
        line += QStringLiteral(", %1 failed (%2)")
                    .arg(failed.size())
                    .arg(failed.join(QStringLiteral(", ")));
    return line;
}
