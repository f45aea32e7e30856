#pragma once

#include <QCommandLineParser>
#include <QStringList>

// Exit status of a command line the program cannot use.
inline constexpr int kUsageError = 2;

// Parses `arguments` (program name first) with `parser`, which has --help and
// --version among its options. Answers --help and --version on standard
// output, and a wrong command line with one line on standard error. Returns
// the exit status when the program is to end here (0 after --help/--version,
// kUsageError after an error), or -1 to go on. Needs no application object,
// so a program can answer before it connects to a display. `message`, when
// given, receives the error line said (without the program's name).
[[nodiscard]] int ParseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   bool positionalAllowed = false, QString *message = nullptr);

// Prints "<program>: <message>" on standard error.
void UsageError(const QString &message);

// The arguments of main() as strings.
[[nodiscard]] QStringList Arguments(int argc, char *argv[]);
