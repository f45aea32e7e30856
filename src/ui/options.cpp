/*
 * Turns the command line into a TProgramOptions, opens the trace file if one is asked for, and
 * closes it when the program ends. The real and the demo program share one parser but accept
 * different options. Parsing either yields options to run with or sets an exit status for ending
 * at once. The same options then go to PortTableFor, which chooses the ports to try, and last to
 * EndTrace, which can turn a good exit status into a failure.
 */
#include "ui/options.h"

#include "core/cmdline.h"
#include "core/places.h"
#include "core/trace.h"
#include "ui/filenames.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

// An empty result means the caller must end with exitStatus. When options are returned, exitStatus
// still holds the negative value from ParseCommandLine and is no exit status. Opening the trace is
// the last step that can fail, so an empty result leaves no trace open.
std::optional<TProgramOptions> ParseProgramOptions(TProgram program, const QStringList &arguments,
                                                   int &exitStatus)
{
    const bool demo = program == TProgram::Demo;
    SetApplicationNames();
    // Named as the program for its answers; the program itself goes on as
    // "kdxcfg", the name its configuration folder has.
    QCoreApplication::setApplicationName(demo ? QStringLiteral("kdxcfg-demo") : kAppName);
    QCommandLineParser parser;
    // Makes -port mean the same as --port; by default Qt would read it as the short options p, o,
    // r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        demo ? QStringLiteral("The KDX 7704 configuration program with a simulated reader "
                              "attached as COM1, for trying it without a reader.")
             : QStringLiteral("Configuration program for the KDX 7704 magnetic-stripe card "
                              "reader. Without --port it tries the first four serial devices "
                              "(/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Use the serial device <device> as the one port tried."),
        QStringLiteral("device"));
    const QCommandLineOption quitAfterStart(
        QStringLiteral("quit-after-start"),
        QStringLiteral("Answer the About box and every message, and end with status 0 once "
                       "the main window is shown (for tests of an installation)."));
    const QCommandLineOption traceFile(
        QStringLiteral("trace"),
        QStringLiteral("Write every command sent to the reader and every reply received, with "
                       "the time in ms since the start, into <file> (-: standard error)."),
        QStringLiteral("file"));
    // Asking the parser about an option it was not given makes Qt warn, so the later isSet calls
    // test demo first.
    if (demo)
        parser.addOption(quitAfterStart);
    else
        parser.addOption(port);
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A setup file (*.KDX, or a text setup: TOML or JSON) to open once the "
                       "main window shows, as File, Open opens it."),
        QStringLiteral("[file]"));
    parser.addOption(traceFile);
    // Each is declared with a value so that in "-platform xcb" the second word is not taken for
    // the setup file.
    for (const char *qtOption : {"platform", "display", "style", "platformtheme"}) {
        QCommandLineOption o(QLatin1String(qtOption), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    exitStatus = ParseCommandLine(parser, arguments, true);
    if (exitStatus >= 0)
        return std::nullopt;
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        UsageError(QStringLiteral("unexpected argument '%1': one setup file at most (see --help)")
                       .arg(files.at(1)));
        exitStatus = kUsageError;
        return std::nullopt;
    }

    TProgramOptions options;
    options.program = QCoreApplication::applicationName();
    if (!demo && parser.isSet(port)) {
        const QStringList devices = parser.values(port);
        // Repeats are collected, so "--port a --port b" gives two values and is refused, as is the
        // empty value of "--port=".
        if (devices.size() > 1 || devices.constFirst().isEmpty()) {
            UsageError(QStringLiteral("--port takes one device, once (see --help)"));
            exitStatus = kUsageError;
            return std::nullopt;
        }
        options.port = devices.constFirst();
    }
    options.quitAfterStart = demo && parser.isSet(quitAfterStart);
    if (!files.isEmpty())
        options.file = files.constFirst();
    if (parser.isSet(traceFile)) {
        const QStringList traces = parser.values(traceFile);
        QString why;
        if (traces.size() > 1 || traces.constFirst().isEmpty()) {
            UsageError(QStringLiteral("--trace takes one file, once (see --help)"));
            exitStatus = kUsageError;
            return std::nullopt;
        }
        // The trace goes to the name's own bytes, UTF-8 or not.
        const TNamePath reach(traces.constFirst(), true);
        if (!reach.ok())
            why = QString::fromLocal8Bit(std::strerror(reach.errorNumber()));
        // If the path failed, Open is not called and why keeps the system's error text; otherwise
        // Open supplies the reason.
        if (!reach.ok() || !trace::Open(reach.path(), &why)) {
            UsageError(QStringLiteral("cannot write the trace %1: %2")
                           .arg(ShownName(traces.constFirst()), why));
            exitStatus = kUsageError;
            return std::nullopt;
        }
        // Set only once the trace is open, since EndTrace takes it as the sign that there is one
        // to close.
        options.trace = traces.constFirst();
    }
    return options;
}

int EndTrace(const TProgramOptions &options, int status)
{
    if (!options.trace)
        return status;
    QString why;
    if (trace::Close(&why))
        return status;
    std::fprintf(stderr, "%s: the trace %s is not complete: %s\n",
                 qPrintable(options.program.isEmpty() ? QCoreApplication::applicationName()
                                                      : options.program),
                 qPrintable(ShownName(*options.trace)), qPrintable(why));
    std::fflush(stderr);
    // An earlier failure wins: status 0 becomes kTraceFailed, while 1 stays 1.
    return status != 0 ? status : kTraceFailed;
}

// A given port replaces the default table entirely; the demo's parsed options never hold one.
TPortTable PortTableFor(const TProgramOptions &options)
{
    return options.port ? TPortTable{*options.port} : DefaultPortTable();
}
