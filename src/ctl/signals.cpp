/*
 * Catches the signals in a handler that notes the first one and writes a byte to a socket pair, so
 * that an event loop or poll() wakes up. gDepth counts nested catches: the outermost alone
 * installs the handlers and puts the old ones back.
 */
#include "ctl/signals.h"

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gFirst = 0;
int gDepth = 0;
struct sigaction gOldInt {
}, gOldTerm{}, gOldHup{};

void OnSignal(int signal)
{
    if (gFirst == 0)
        gFirst = signal;
    // The socket does not block: when it is full the byte is dropped, and gFirst still tells.
    const char c = char(signal);
    (void)!::write(gPipe[1], &c, 1);
}

} // namespace

TSignalCatch::TSignalCatch()
{
    if (gDepth++ > 0)
        return;
    gFirst = 0;
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPipe);
    struct sigaction action {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &gOldInt);
    ::sigaction(SIGTERM, &action, &gOldTerm);
    ::sigaction(SIGHUP, &action, &gOldHup);
}

TSignalCatch::~TSignalCatch()
{
    if (--gDepth > 0)
        return;
    ::sigaction(SIGINT, &gOldInt, nullptr);
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    ::sigaction(SIGHUP, &gOldHup, nullptr);
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

int CaughtSignal() { return gFirst; }

int SignalDescriptor() { return gPipe[0]; }
