#pragma once

// kdxctl's command line: the table of its commands (each one's name, what it
// does, the arguments and the options it takes), and the parse of a command
// line into options by that table. The parser, the help, the usage errors
// and the check of the shell completion all read the one table.

#include "core/portlock.h"
#include "core/ports.h"

#include <QString>
#include <QStringList>

#include <span>

// What a command takes besides options.
enum class TCommandArgs {
    None,      // nothing (read writes to -o FILE)
    SetupFile, // one setup file: FILE, or - for standard input
    Sources,   // setups to look at: FILEs, -, --reader, --default
    Command,   // help: a command's name, or nothing
};

// Each command of kdxctl.
enum class TCommandKind { Ports, Read, Write, Verify, Apply, Show, Diff, Export, Help };

struct TCommand {
    TCommandKind kind;
    const char *name;
    const char *synopsis; // as the help shows it: "read [-o FILE]"
    const char *summary;  // what it does; more lines after '\n'
    TCommandArgs args;
    const char *options;        // the long names of the options it takes, besides the global ones
    const char *note = nullptr; // lines the help shows after the command's
    const char *example = nullptr; // a command line the command's own help shows
};

// The commands, in the order the help shows them.
[[nodiscard]] std::span<const TCommand> Commands();
// The command named `name`, or null.
[[nodiscard]] const TCommand *FindCommand(const QString &name);
// The long names of the options every command takes.
[[nodiscard]] QStringList GlobalOptions();
// The long names of the options `command` takes, besides the global ones.
[[nodiscard]] QStringList OptionsOf(const TCommand &command);

struct TOptions {
    QString command;
    QStringList positional;
    QStringList ports;
    bool all = false, json = false, quiet = false, noVerify = false, probe = false;
    bool rs232 = false;
    bool allBytes = false; // apply: write every byte, not only those that differ
    bool watch = false;    // apply --watch: set up each reader as it is plugged in
    bool newOnly = false;  // --watch: leave the devices there at the start alone
    QString log;           // --watch: the file one JSON line a reader is appended to
    QString output;        // -o; empty for standard output
    QStringList sources;   // show/diff/export: files, "-", "--reader", "--default", in order
    bool traced = false;   // --trace
    QString trace;         // its file
    TDoctorPaths paths;
    TLockPlaces places; // where every port opened is checked for other holders
};

// A command line read. `status` >= 0 when the run ends here: after --help,
// --version or the command table (0), or after the usage error `usage`
// (already said on standard error when `said`).
struct TParsedLine {
    int status = -1;
    QString usage;
    bool said = false;
    TOptions options; // as far as they were read (the command, --json)
    // The command named, when it is one kdxctl has (for the JSON object).
    [[nodiscard]] QString knownCommand() const
    {
        return FindCommand(options.command) ? options.command : QString();
    }
};

// Reads `arguments` (program name first). Prints the help, the version and
// the hidden command table (--command-table: for the completion's check) on
// standard output, as they are asked for.
[[nodiscard]] TParsedLine ParseOptions(const QStringList &arguments);
