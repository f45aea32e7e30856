#pragma once

#include "core/mscomm.h"

#include <QStringList>

#include <optional>

// What the window programs take from their command line.
struct TProgramOptions {
    std::optional<QString> port;  // --port DEVICE: the one port tried
    bool quitAfterStart = false;  // kdxcfg-demo --quit-after-start
    QString file;                 // a setup file to open once the main window shows
    std::optional<QString> trace; // --trace FILE: the line trace, open from here on
    QString program;              // the name it says its messages with
    bool operator==(const TProgramOptions &) const = default;
};

enum class TProgram { Config, Demo };

// Parses the command line of kdxcfg or kdxcfg-demo before any application
// object exists (so --help and --version need no display). Sets `exitStatus`
// and returns nothing when the program is to end at once: after --help or
// --version (0), or a wrong command line (2, with one line on standard error).
// `arguments` are names as ProgramArguments() keeps them (a FILE or a trace
// not in UTF-8 names the bytes given).
// With --trace FILE the trace is started here, at the program's start; a file
// that cannot be written is a wrong command line too.
// Qt's own -platform, -display and -style pass through to the application.
[[nodiscard]] std::optional<TProgramOptions>
ParseProgramOptions(TProgram program, const QStringList &arguments, int &exitStatus);

// Exit status of a run whose trace could not be written in full.
inline constexpr int kTraceFailed = 3;

// Ends the trace of --trace, if any, once the program has run with exit
// status `status`. A trace that could not be written in full (a full disk)
// is said on standard error, and the status becomes kTraceFailed unless it
// was not 0 already.
[[nodiscard]] int EndTrace(const TProgramOptions &options, int status);

// The port table for `options`: the named device alone, or the serial devices present.
[[nodiscard]] TPortTable PortTableFor(const TProgramOptions &options);
