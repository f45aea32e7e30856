#pragma once

// The lines both renderers say about a run on standard error, and the
// summary line of a transfer: made from the gathered result, printed by the
// renderers.

#include "ctl/result.h"

#include <QString>
#include <QStringList>

// "/dev/ttyUSB0 and /dev/serial/by-id/... are one device: used once, as /dev/ttyUSB0"
[[nodiscard]] QStringList MergeLines(const TRunResult &run);

// The ports found (the window's way, or --all; not one given with --port)
// that `port`'s run passed over or left out because another program holds them.
[[nodiscard]] QStringList BusyLines(const TRunResult &run, const TPortRecord &port);

// One line for the end of a transfer command: how many readers, how many
// ended well, and for each other one its device and what happened, e.g.
// "3 readers: 1 ok, 2 failed (ttyUSB3: no reader, ttyUSB17: communication error at 57)".
[[nodiscard]] QString Summary(const TRunResult &run);
