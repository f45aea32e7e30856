#pragma once

// kdxctl's exit statuses, and how the statuses of several ports make the
// program's.

#include "core/cmdline.h"
#include "ctl/jobs.h"

// Exit statuses of kdxctl (also in its manual page and the README).
enum TExit : int {
    kExitOk = 0,              // success; for verify and diff: equal
    kExitDiffer = 1,          // verify or diff: they differ
    kExitUsage = kUsageError, // wrong command line
    kExitNoReader = 3,        // no port opens, or no reader answers on it
    kExitComm = 4,            // a transfer failed, or a written setup did not read back
    kExitFile = 5,            // a setup file could not be read or written
    kExitHangUp = 129,        // stopped by SIGHUP (the terminal or the session went away)
    kExitInterrupt = 130,     // stopped by Ctrl+C
    kExitTerm = 143,          // stopped by SIGTERM
};

// The more serious of two statuses: the most serious one of several ports is
// the program's.
[[nodiscard]] int Worst(int a, int b);

// The status of a run that `signal` stopped.
[[nodiscard]] int InterruptStatus(int signal);

// The status of a port that ended with `outcome`; `signal` stopped the run
// (0 when none).
[[nodiscard]] int ExitOf(TJobOutcome outcome, int signal);

// Whether a run that ends with `status` did its work (done, equal or different).
[[nodiscard]] inline bool Worked(int status) { return status == kExitOk || status == kExitDiffer; }
