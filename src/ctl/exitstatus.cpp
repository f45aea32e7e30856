#include "ctl/exitstatus.h"

#include <csignal>

namespace {

// Ranks exit statuses. A usage error ends the run before any port; only a
// stream that fails besides (standard output, standard error, the trace)
// outranks it.
int Rank(int status)
{
    switch (status) {
    case kExitOk:
        return 0;
    case kExitDiffer:
        return 1;
    case kExitNoReader:
        return 2;
    case kExitUsage:
        return 3;
    case kExitComm:
        return 4;
    case kExitFile:
        return 5;
    default:
        return 6; // interrupted
    }
}

} // namespace

int Worst(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

int InterruptStatus(int signal)
{
    switch (signal) {
    case SIGHUP:
        return kExitHangUp;
    case SIGTERM:
        return kExitTerm;
    default:
        return kExitInterrupt;
    }
}

int ExitOf(TJobOutcome o, int signal)
{
    switch (o) {
    case TJobOutcome::Ok:
        return kExitOk;
    case TJobOutcome::Different:
        return kExitDiffer;
    case TJobOutcome::NoPort:
    case TJobOutcome::NoReader:
        return kExitNoReader;
    case TJobOutcome::Mismatch:
    case TJobOutcome::CommError:
        return kExitComm;
    case TJobOutcome::FileError:
        return kExitFile;
    case TJobOutcome::Interrupted:
        return InterruptStatus(signal);
    }
    return kExitComm;
}
