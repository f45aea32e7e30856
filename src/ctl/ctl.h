#pragma once

#include "ctl/exitstatus.h"
#include "ctl/streams.h"

#include <QStringList>

// Runs kdxctl with `arguments` (program name first); returns the exit status.
// Needs a QCoreApplication.
int RunCtl(const QStringList &arguments);
