#pragma once

// The run of the ports: every job at once until they have all finished, a
// job alone on the program's event loop, several each on a thread and event
// loop of its own, as many as the limit of open files leaves room for. Ctrl+C,
// SIGTERM and SIGHUP interrupt them all.

#include "core/portlock.h"
#include "ctl/jobs.h"

#include <QString>

#include <vector>

// Who watches a run as it goes (the progress); told on the program's thread.
class TRunWatcher
{
public:
    virtual ~TRunWatcher() = default;
    // Before any port opens: `ports` are about to run.
    virtual void runStarts(int ports) = 0;
    // Whether each port's state on every exchange is wanted (it is made only then).
    [[nodiscard]] virtual bool wantsStatus() const = 0;
    // Port `i` (now named `device`) is at `text`, e.g. "reading 37/80".
    virtual void status(int i, const QString &device, const QString &text) = 0;
    // Port `i` has finished with `result`.
    virtual void finished(int i, const TJobResult &result) = 0;
    // Every port has finished.
    virtual void runEnds() = 0;
};

// Runs `jobs` until each has finished; `watcher` may be null. Returns the
// signal that stopped them (0 when none).
int RunJobs(const std::vector<TPortJob *> &jobs, TRunWatcher *watcher, const TLockPlaces &places);
