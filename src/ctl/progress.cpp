/*
 * Keeps the latest text of each port and shows it on standard error, as a frame on a terminal and
 * as plain phase lines elsewhere. set() stores a port's line, then draws at once or leaves the
 * frame to a timer; draw() writes the whole frame and remembers its height, by which the next one
 * finds its way back up. finish() draws what the timer still holds back.
 */
#include "ctl/progress.h"

#include "core/trace.h"
#include "ctl/streams.h"

#include <QRegularExpression>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr qint64 kFrameMs = 100;

// "reading 37/80" -> "reading"
QString Phase(const QString &text)
{
    static const QRegularExpression count(QStringLiteral(" \\d+/\\d+$"));
    QString phase = text;
    phase.remove(count);
    return phase;
}

} // namespace

TProgress::TProgress(bool enabled, int ports)
    : enabled(enabled), tty(enabled && ::isatty(2)), lines(ports), states(ports)
{
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [this]() { draw(); });
}

void TProgress::set(int i, const QString &device, const QString &text)
{
    if (!enabled)
        return;
    if (!tty) {
        // Only phase changes, not every count.
        const QString phase = Phase(text);
        if (phase != lastPhase.value(i)) {
            lastPhase[i] = phase;
            Err(device + QStringLiteral(": ") + phase);
        }
        return;
    }
    lines[i] = trace::Escaped(device) + QStringLiteral(": ") + text;
    states[i] = Phase(text);
    // 30 ms after a frame the timer is set for the 70 ms left; changes until then are only stored,
    // and that one draw shows them all.
    if (!clock.isValid() || clock.elapsed() >= kFrameMs)
        draw();
    else if (!later.isActive())
        later.start(int(kFrameMs - clock.elapsed()));
}

void TProgress::finish()
{
    if (tty && later.isActive())
        draw();
}

void TProgress::draw()
{
    later.stop();
    clock.start();
    int rows = 24, columns = 80;
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
    // One row stays for the cursor below the frame.
    const qsizetype room = qMax(1, rows - 1);
    // With 24 rows and 30 ports, room is 23: 22 ports keep their lines and the last line sums up
    // the other 8.
    QStringList frame = lines;
    if (frame.size() > room) {
        const qsizetype shown = room - 1;
        frame = lines.mid(0, shown);
        frame << rest(shown);
    }
    QByteArray out;
    // The cursor rests just below the last frame. The first frame must skip this, as terminals
    // take a move up by 0 as 1.
    if (drawnLines > 0)
        out += "\x1b[" + QByteArray::number(drawnLines) + 'A';
    for (const QString &l : std::as_const(frame))
        // A line as wide as the terminal would wrap onto a row of its own.
        out += "\r\x1b[2K" + l.left(qMax(1, columns - 1)).toLocal8Bit() + '\n';
    if (frame.size() < drawnLines)
        out += "\x1b[J"; // what is left below of a taller frame
    drawnLines = frame.size();
    Put(stderr, out);
}

QString TProgress::rest(qsizetype from) const
{
    // The hash has no order of its own, so the states are listed as first met.
    QStringList order;
    QHash<QString, int> count;
    for (qsizetype i = from; i < states.size(); ++i) {
        const QString state = states[i].isEmpty() ? QStringLiteral("waiting") : states[i];
        if (!count.contains(state))
            order << state;
        ++count[state];
    }
    QStringList parts;
    for (const QString &state : std::as_const(order))
        parts << QStringLiteral("%1 %2").arg(count.value(state)).arg(state);
    return QStringLiteral("and %1 more: %2")
        .arg(states.size() - from)
        .arg(parts.join(QStringLiteral(", ")));
}
