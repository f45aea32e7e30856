#pragma once

// kdxctl's commands. Each gathers what its run did into a TRunResult and
// prints nothing: the renderers show it. `watcher`, when given, watches the
// ports' runs (the progress).

#include "ctl/options.h"
#include "ctl/portrun.h"
#include "ctl/result.h"

void RunPorts(const TOptions &options, TRunResult &result);
void RunRead(const TOptions &options, TRunResult &result, TRunWatcher *watcher);
// write, verify and apply.
void RunTransfer(TJobKind kind, const TOptions &options, TRunResult &result, TRunWatcher *watcher);
void RunShow(const TOptions &options, TRunResult &result, TRunWatcher *watcher);
void RunExport(const TOptions &options, TRunResult &result, TRunWatcher *watcher);
void RunDiff(const TOptions &options, TRunResult &result, TRunWatcher *watcher);
