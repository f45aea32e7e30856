// kdxsim: a simulated reader in configuration mode, on a new pseudo-terminal
// or on a given serial device. Prints the port's path, then every command it
// receives, one a line.

#include "core/cmdline.h"
#include "core/setupfile.h"
#include "simreader.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Turns the command line into a fault record and an optional starting image, hands both to one
// TSimReader and then stays in the event loop. The image, the faults and the log sink are set
// before start(), so even the first command meets them and is printed. An option that cannot be
// used ends the program with status 2; a setup file that cannot be read or a port that cannot be
// opened ends it with 1, with the reason on standard error. The simulator answers on its own
// thread, so the main thread only has to keep the process alive.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kdxsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KDX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated KDX 7704 reader in configuration mode. Prints the path of "
                       "its port on the first line, then each command received."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption image(QStringLiteral("image"),
                                   QStringLiteral("Start with the setup file <file> (.KDX)."),
                                   QStringLiteral("file"));
    const QCommandLineOption silentFrom(
        QStringLiteral("silent-from"),
        QStringLiteral("Give no reply to reads and writes of address <n> and above."),
        QStringLiteral("n"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Start every reply <ms> milliseconds late."),
                                   QStringLiteral("ms"));
    const QCommandLineOption lower(QStringLiteral("lower"),
                                   QStringLiteral("Answer reads in lower-case hex."));
    const QCommandLineOption garble(QStringLiteral("garble"),
                                    QStringLiteral("Change one character of every reply."));
    const QCommandLineOption extra(QStringLiteral("extra"),
                                   QStringLiteral("Add one character (LF) to every reply."));
    const QCommandLineOption noise(QStringLiteral("noise"),
                                   QStringLiteral("Send <text> before every reply."),
                                   QStringLiteral("text"));
    const QCommandLineOption paced(QStringLiteral("paced"),
                                   QStringLiteral("Pace the output at 9600 baud, 8N1."));
    const QCommandLineOption hangUpAfter(
        QStringLiteral("hang-up-after"),
        QStringLiteral("Close the line when the <n>th command arrives, without answering it."),
        QStringLiteral("n"));
    const QCommandLineOption errorAll(QStringLiteral("error-all"),
                                      QStringLiteral("Answer every command with ERROR."));
    const QCommandLineOption errorOnClose(
        QStringLiteral("error-on-close"),
        QStringLiteral("Answer the closing command 8400 with ERROR."));
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Serve the serial device <path> instead of a new pseudo-terminal."),
        QStringLiteral("path"));
    parser.addOptions({image, silentFrom, delay, lower, garble, extra, noise, paced, hangUpAfter,
                       errorAll, errorOnClose, device});
    // -1 means go on; 0 (after --help or --version) and kUsageError are both exit statuses, hence
    // the test for >= 0.
    if (const int status = ParseCommandLine(parser, app.arguments()); status >= 0)
        return status;

    // The fallback is used only when the option is absent. A given value must be a whole number
    // from 0 that fits an int, so the "never" value -1 cannot be typed: --silent-from=-1 ends with
    // status 2, while --silent-from=0 silences every address.
    auto number = [&](const QCommandLineOption &option, int fallback) {
        if (!parser.isSet(option))
            return fallback;
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < 0) {
            std::fprintf(stderr, "kdxsim: --%s needs a number 0 or more\n",
                         qPrintable(option.names().constFirst()));
            std::exit(2);
        }
        return value;
    };

    TSimFaults faults;
    faults.silentFrom = number(silentFrom, -1);
    faults.delayMs = number(delay, 0);
    faults.lowerCase = parser.isSet(lower);
    faults.garble = parser.isSet(garble);
    faults.lengthen = parser.isSet(extra);
    // Without --noise the value is empty, which sends nothing ahead of a reply. Latin-1 gives one
    // byte a character on the line.
    faults.noise = parser.value(noise).toLatin1();
    faults.paced = parser.isSet(paced);
    // With 3, two commands are answered and the third closes the line unanswered.
    faults.hangUpAfter = number(hangUpAfter, -1);
    faults.errorAll = parser.isSet(errorAll);
    faults.errorOnClose = parser.isSet(errorOnClose);

    TSimReader sim;
    if (parser.isSet(image)) {
        // Passed to the simulator only after a successful read, so a failed one never leaves it
        // with a partial image.
        TConfigImage loaded{};
        const TFileResult result = ReadSetupFile(parser.value(image), loaded);
        if (!result.ok) {
            std::fprintf(stderr, "kdxsim: %s: %s\n", qPrintable(parser.value(image)),
                         qPrintable(result.error));
            return 1;
        }
        sim.setImage(loaded);
    }
    sim.setFaults(faults);
    // Runs on the simulator's thread and captures nothing from main(). The flush lets a program
    // reading through a pipe see each command as it comes.
    sim.setLogSink([](const QString &command) {
        std::printf("%s\n", qPrintable(command));
        std::fflush(stdout);
    });
    // Without --device the value is empty, start()'s own default, which asks for a new
    // pseudo-terminal.
    if (!sim.start(parser.value(device))) {
        std::fprintf(stderr, "kdxsim: cannot open %s\n",
                     parser.isSet(device) ? qPrintable(parser.value(device)) : "a pseudo-terminal");
        return 1;
    }
    std::printf("%s\n", qPrintable(sim.portName()));
    // Flushed before the event loop blocks, since a script may be waiting for this path to know
    // which port to open.
    std::fflush(stdout);
    return app.exec();
}
