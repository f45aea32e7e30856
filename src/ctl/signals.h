#pragma once

// Ctrl+C, SIGTERM and SIGHUP (the terminal or the session went away), caught
// for the whole of a command's run: a signal before the ports' run (while a
// setup is read from standard input, say) stops the run as one during it does.

// Catches the signals while it lives; a catch inside another adds nothing.
class TSignalCatch
{
public:
    TSignalCatch();
    ~TSignalCatch();
    TSignalCatch(const TSignalCatch &) = delete;
    TSignalCatch &operator=(const TSignalCatch &) = delete;
};

// The first signal caught since the outermost catch began; 0 when none.
[[nodiscard]] int CaughtSignal();

// A descriptor that becomes readable when a signal is caught (one byte a
// signal); -1 when nothing is caught.
[[nodiscard]] int SignalDescriptor();
