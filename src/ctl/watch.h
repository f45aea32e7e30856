#pragma once

// apply --watch: kdxctl stays running and sets up every serial device that
// appears in the device folder (the names its port table takes: ttyUSB*,
// ttyACM*, ttyS*), and those there at the start unless --new-only. It waits
// on the kernel's notifications of the folders, never on a timer. Each
// device gets one apply at a time; one unplugged and plugged in again is set
// up again; one another program holds is said and passed over until it
// appears again. Ctrl+C, SIGTERM and SIGHUP end it once the transfers under
// way have stopped.

#include "ctl/options.h"
#include "ctl/result.h"
#include "ctl/sources.h"

// Runs the watch with `source` until a signal ends it. Each reader's line is
// said as it finishes (not with --json), and appended to --log; `result`
// gathers every reader seen, for the summary, and the status (0 when every
// one ended ok, else the worst).
void RunWatch(const TOptions &options, const TSource &source, TRunResult &result);
