#pragma once

#include "core/cmdline.h"

#include <QStringList>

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

// Makes the standard streams safe to write to, before anything else is
// opened: a closed one gets a stand-in on which every write fails, so that no
// port or file takes its place, and SIGPIPE no longer ends the program (the
// failed write is reported instead).
void PrepareStandardStreams();

// Runs kdxctl with `arguments` (program name first); returns the exit status.
// Needs a QCoreApplication.
int RunCtl(const QStringList &arguments);

// Flushes and closes standard output and checks standard error: a failed
// write on either makes `status` the file error (said on standard error while
// it works). Returns the program's exit status.
int FinishOutput(int status);
