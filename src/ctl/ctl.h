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
    kExitInterrupt = 130,     // stopped by Ctrl+C (SIGTERM: 143)
};

// Runs kdxctl with `arguments` (program name first); returns the exit status.
// Needs a QCoreApplication.
int RunCtl(const QStringList &arguments);
