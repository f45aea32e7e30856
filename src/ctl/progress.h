#pragma once

// Progress on standard error: on a terminal one line per port, redrawn in
// place at most ten times a second; otherwise a plain line when a port
// starts a phase. A terminal with fewer rows than ports shows the ports that
// fit and one line for the rest, so that nothing scrolls away: a frame
// taller than the screen could not be redrawn in place.

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>

class TProgress
{
public:
    TProgress(bool enabled, int ports);

    // Port `i` (named `device`) is at `text` ("reading 37/80", "done").
    void set(int i, const QString &device, const QString &text);

    // Whether anything is shown: without it the ports' states are not needed.
    [[nodiscard]] bool shown() const { return enabled; }

    // The last frame, as things ended.
    void finish();

private:
    void draw();
    // The ports from `from` on, in one line: "and 28 more: 20 reading, 8 done".
    [[nodiscard]] QString rest(qsizetype from) const;

    bool enabled, tty;
    QStringList lines, states;
    QHash<int, QString> lastPhase;
    qsizetype drawnLines = 0;
    QElapsedTimer clock;
    QTimer later;
};
