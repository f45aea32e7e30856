/*
 * Turns the command line into a parsed line that holds either the options to run with or a status
 * to exit with. One table of commands drives the general help, each command's own help, the choice
 * of misspelt names to offer and the check that a command takes the options it was given.
 * ParseOptions lets Qt parse the arguments, answers requests for help first, then checks the
 * command and its options, copies the values and last checks how they combine. Where the order of
 * files and flags matters, a second pass over the raw arguments recovers it, because Qt's parser
 * reports them apart. The option objects live only during that call, and the helpers borrow them
 * by pointer.
 */
#include "ctl/options.h"

#include "core/cmdline.h"
#include "core/textsetup.h"
#include "ctl/names.h"
#include "ctl/streams.h"

#include <QCommandLineParser>
#include <QDir>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Each row's options are long names separated by spaces, spelt as in ParseOptions, since the check
// compares them as text: a name missing here makes the command refuse that option. A line break in
// a summary is kept in the list of commands and becomes a space in the command's own help. The
// summary must not be empty, because its first letter is made a capital there. A row without a
// note leaves it null, and both help writers test for that.
constexpr std::array kCommands{
    TCommand{.kind = TCommandKind::Ports,
             .name = "ports",
             .synopsis = "ports [--probe]",
             .summary = "the serial devices, their state, and what to do",
             .args = TCommandArgs::None,
             .options = "probe",
             .example = "kdxctl ports --probe"},
    TCommand{.kind = TCommandKind::Read,
             .name = "read",
             .synopsis = "read [-o FILE]",
             .summary = "read the reader's setup (to FILE or standard output)",
             .args = TCommandArgs::None,
             .options = "port all output",
             .example = "kdxctl read --port /dev/ttyUSB0 -o till.KDX"},
    TCommand{.kind = TCommandKind::Write,
             .name = "write",
             .synopsis = "write FILE",
             .summary = "write FILE into the reader, then read it back",
             .args = TCommandArgs::SetupFile,
             .options = "port all no-verify rs232",
             .example = "kdxctl write till.KDX --port /dev/ttyUSB0"},
    TCommand{.kind = TCommandKind::Verify,
             .name = "verify",
             .synopsis = "verify FILE",
             .summary = "compare the reader with FILE",
             .args = TCommandArgs::SetupFile,
             .options = "port all rs232",
             .example = "kdxctl verify till.KDX --all"},
    TCommand{.kind = TCommandKind::Apply,
             .name = "apply",
             .synopsis = "apply FILE",
             .summary = "write FILE only where the reader differs",
             .args = TCommandArgs::SetupFile,
             .options = "port all rs232 all-bytes watch new-only log",
             .note = "(FILE: a .KDX setup file or a text setup, TOML or JSON; - is standard\n"
                     "input. A text setup may name only some settings.)\n"
                     "apply --watch FILE        set up each reader as it is plugged in,\n"
                     "                          until Ctrl+C, SIGTERM or SIGHUP",
             .example = "kdxctl apply loud.toml --port /dev/ttyUSB0"},
    TCommand{.kind = TCommandKind::Show,
             .name = "show",
             .synopsis = "show FILE|--reader|--default",
             .summary = "the setup in words",
             .args = TCommandArgs::Sources,
             .options = "reader default port rs232",
             .example = "kdxctl show till.KDX"},
    TCommand{.kind = TCommandKind::Export,
             .name = "export",
             .synopsis = "export FILE|--reader|--default [-o FILE]",
             .summary = "the setup as text (TOML) that write, apply,\nverify and diff read back",
             .args = TCommandArgs::Sources,
             .options = "reader default port rs232 output",
             .example = "kdxctl export --reader --port /dev/ttyUSB0 -o till.toml"},
    TCommand{.kind = TCommandKind::Diff,
             .name = "diff",
             .synopsis = "diff A B",
             .summary =
                 "the settings in which A and B differ; each is\na FILE, --reader or --default",
             .args = TCommandArgs::Sources,
             .options = "reader default port rs232",
             .example = "kdxctl diff --reader till.KDX --port /dev/ttyUSB0"},
    TCommand{.kind = TCommandKind::Help,
             .name = "help",
             .synopsis = "help [COMMAND]",
             .summary = "this help, or COMMAND's own: its options and an\nexample",
             .args = TCommandArgs::Command,
             .options = "",
             .example = "kdxctl help diff"},
};

// Options every command takes; the last three are for testing (hidden).
constexpr const char *kGlobalOptions = "json quiet trace help version dev-dir by-id-dir lock-dir";

QStringList Words(const char *text)
{
    // Skipping empty parts makes an empty text give an empty list, not a list of one empty name;
    // the help command, which has no options of its own, relies on it.
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The help's list of commands, each with what it does.
QString CommandsHelp()
{
    // Counted in characters from the start of the line, with the two spaces before the synopsis
    // included.
    constexpr qsizetype kColumn = 28; // where what a command does begins
    const QString indent(kColumn, QLatin1Char(' '));
    QString text;
    for (const TCommand &c : kCommands) {
        QString head = QStringLiteral("  ") + QLatin1String(c.synopsis);
        const QStringList lines = QString::fromLatin1(c.summary).split(QLatin1Char('\n'));
        // At least two spaces must stay between synopsis and summary, so the synopsis with its
        // indent may take 26 characters. "  ports [--probe]" has 17 and is padded to 28; "  show
        // FILE|--reader|--default" has 30, so its summary starts on the next line.
        if (head.size() <= kColumn - 2)
            text += head.leftJustified(kColumn) + lines.front() + QLatin1Char('\n');
        else
            text += head + QLatin1Char('\n') + indent + lines.front() + QLatin1Char('\n');
        // The first line is already placed, so only the further ones are added, each under the
        // column of the first.
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += indent + lines[i] + QLatin1Char('\n');
        // A note gets two spaces and not the column, because its lines carry their own alignment.
        if (c.note)
            for (const QString &l : QString::fromLatin1(c.note).split(QLatin1Char('\n')))
                text += QStringLiteral("  ") + l + QLatin1Char('\n');
    }
    return text;
}

// show, diff and export: the sources (files, --reader, --default) in the order given, read in
// one pass over a line the parser has already taken, with the parser's own options: which of
// them take a value (the next argument, or after "=" or in the same cluster of short ones)
// says which arguments are values, and "--" ends the options.
QStringList SourcesInOrder(const QList<const QCommandLineOption *> &options,
                           const QStringList &arguments)
{
    // Looks a name up among short and long names alike. --help and --version are not in the list,
    // as the parser adds them itself, so they give null, which takesValue reads as an option
    // without a value.
    auto find = [&](const QString &name) -> const QCommandLineOption * {
        for (const QCommandLineOption *o : options)
            if (o->names().contains(name))
                return o;
        return nullptr;
    };
    // An option declared with a value name is one that takes a value; that is how Qt tells them
    // apart too.
    auto takesValue = [](const QCommandLineOption *o) { return o && !o->valueName().isEmpty(); };
    QStringList sources;
    bool command = true, optionsEnd = false;
    // Starts at 1 because the first argument is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (!optionsEnd && a == QLatin1String("--")) {
            // The "--" itself is no source. After it even an argument that begins with a dash is
            // taken as positional.
            optionsEnd = true;
        } else if (!optionsEnd && a.startsWith(QLatin1String("--"))) {
            // The name ends at "=", so "--port=/dev/ttyUSB0" gives "port" and carries its value
            // with it. In "--port /dev/ttyUSB0" there is no "=", so the next argument is stepped
            // over; otherwise the device would be listed as a source.
            const QString name = a.mid(2).section(QLatin1Char('='), 0, 0);
            if (name == QLatin1String("reader") || name == QLatin1String("default"))
                sources << QStringLiteral("--") + name;
            else if (takesValue(find(name)) && !a.contains(QLatin1Char('=')))
                ++i;
        } else if (!optionsEnd && a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
            // A cluster of short options; one that takes a value takes the rest, or the next.
            for (qsizetype k = 1; k < a.size(); ++k) {
                // In "-qp /dev/ttyUSB0" q takes no value and p is last, so the next argument is
                // its value and is skipped. In "-p/dev/ttyUSB0" p is followed by more, which is
                // the value, and the letters after it must not be read as options.
                if (takesValue(find(a.mid(k, 1)))) {
                    if (k + 1 == a.size())
                        ++i;
                    break;
                }
            }
        } else if (command) {
            // The command need not come first on the line: "--reader diff till.KDX" still gives
            // --reader and till.KDX.
            command = false; // the first positional argument is the command
        } else {
            // A lone "-" arrives here too, as the test for short options asks for more than one
            // character, so standard input keeps its place among the sources.
            sources << a;
        }
    }
    return sources;
}

// The table, for the check of the shell completion: one line a command, its
// name and the options it takes, then the options every command takes.
void PrintCommandTable()
{
    auto dashed = [](const QStringList &names) {
        QStringList out;
        for (const QString &n : names)
            out << QStringLiteral("--") + n;
        return out.join(QLatin1Char(' '));
    };
    // The name is written without dashes and its options with them; the row of help is its name
    // and a space, as it has no options of its own.
    for (const TCommand &c : kCommands)
        Out(QLatin1String(c.name) + QLatin1Char(' ') + dashed(OptionsOf(c)));
    // The star stands where a command's name would, for the options that go with every command.
    Out(QStringLiteral("* ") + dashed(GlobalOptions()));
}

// The nearest of `candidates` to a misspelt `word`, or nothing when none is
// near enough to be what was meant (at most two edits, fewer than the word has).
QString Suggestion(const QString &word, const QStringList &candidates)
{
    // This gives the one candidate to judge; the distance worked out below only accepts or rejects
    // it, and no second candidate is tried.
    const QString near = NearestWord(word, candidates);
    if (near.isEmpty())
        return near;
    // The edit distance: NearestWord also weighs parts of a name, a near
    // part alone is not enough here.
    std::vector<qsizetype> row(size_t(near.size()) + 1);
    // Before a letter of the word is read, reaching the first j letters of the candidate takes j
    // insertions.
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = qsizetype(j);
    // After round i, row[j] is the number of edits that turn the first i letters of the word into
    // the first j of the candidate. One row is enough, because a round needs only the values of
    // the round before.
    for (qsizetype i = 1; i <= word.size(); ++i) {
        // Keeps the old value one place to the left, which the loop is about to overwrite. Column
        // 0 is then i: all letters read so far dropped.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= near.size(); ++j) {
            // The value of the round before must be taken out here, since it serves now as "up"
            // and in the next step as the diagonal.
            const qsizetype up = row[size_t(j)];
            // The cheapest of three ways: drop a letter of the word, insert one of the candidate,
            // or go on from the diagonal, which costs nothing when the two letters are equal and
            // one edit when they differ.
            row[size_t(j)] = std::min(
                {up + 1, row[size_t(j) - 1] + 1, diagonal + (word[i - 1] == near[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    const qsizetype distance = row.back();
    // "reed" is one edit from "read" and passes. Two swapped letters count as two edits, so "raed"
    // passes as well. A word of two letters may differ by one edit only, since with two nothing of
    // what was typed need be left.
    return distance <= 2 && distance < word.size() ? near : QString();
}

// "kdxctl read --help", or "kdxctl --help" without a command.
QString HelpCall(const TCommand *command)
{
    // The help command is treated like no command at all and points to the general help.
    return command && command->kind != TCommandKind::Help
               ? QStringLiteral("kdxctl %1 --help").arg(QLatin1String(command->name))
               : QStringLiteral("kdxctl --help");
}

// The long names of the options `command` takes (every option of kdxctl
// without one), those for testing left out.
QStringList ShownOptions(const TCommand *command, const QList<const QCommandLineOption *> &options)
{
    QStringList names;
    // Without a command this list stays empty and is not consulted: the test below then lets
    // through each option that is not hidden.
    const QStringList taken = command ? OptionsOf(*command) + GlobalOptions() : QStringList();
    for (const QCommandLineOption *o : options)
        if (!(o->flags() & QCommandLineOption::HiddenFromHelp) &&
            (!command || taken.contains(o->names().constLast())))
            names << o->names().constLast();
    // The parser adds these two itself, so they are not among the options passed in and have to be
    // named by hand.
    return names << QStringLiteral("help") << QStringLiteral("version");
}

// A command's own help: its synopsis, what it does, the options it takes
// and what its arguments are, and an example.
void PrintCommandHelp(const TCommand &command, const QList<const QCommandLineOption *> &options)
{
    // This parser never parses a line; it is filled with just this command's options so that Qt
    // lays out their help.
    QCommandLineParser parser;
    QString about =
        QString::fromLatin1(command.summary).replace(QLatin1Char('\n'), QLatin1Char(' '));
    about[0] = about[0].toUpper();
    about += QLatin1Char('.');
    if (command.note)
        about += QLatin1Char('\n') + QLatin1String(command.note);
    parser.setApplicationDescription(about);
    parser.addHelpOption();
    parser.addVersionOption();
    // The hidden options count as global in the table but are dropped here, so they do not reach
    // this parser.
    const QStringList shown = ShownOptions(&command, options);
    for (const QCommandLineOption *o : options)
        if (shown.contains(o->names().constLast()))
            parser.addOption(*o);
    switch (command.args) {
    case TCommandArgs::None:
        break;
    case TCommandArgs::SetupFile:
        parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QStringLiteral("A .KDX setup file or a text setup (TOML or JSON, all or some "
                           "settings); - is standard input."));
        break;
    case TCommandArgs::Sources:
        parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QStringLiteral("A .KDX setup file or a text setup (TOML or JSON); - is standard "
                           "input. --reader and --default stand where a FILE would."));
        break;
    case TCommandArgs::Command:
        parser.addPositionalArgument(QStringLiteral("COMMAND"),
                                     QStringLiteral("The command whose help to show."));
        break;
    }
    // Only the text up to the first line break is replaced; the break itself is kept. For diff the
    // line becomes "Usage: kdxctl diff A B [options]".
    QString text = parser.helpText();
    // Qt's first line names the program as it can; it is the command's synopsis here.
    text = QStringLiteral("Usage: kdxctl %1 [options]").arg(QLatin1String(command.synopsis)) +
           text.mid(text.indexOf(QLatin1Char('\n')));
    text += QStringLiteral("\nExample:\n  %1\n").arg(QLatin1String(command.example));
    Put(stdout, text.toLocal8Bit());
}

} // namespace

std::span<const TCommand> Commands() { return kCommands; }

// Names must match exactly, upper and lower case included. The pointer leads into the constant
// table, so it stays valid and is not to be deleted; an unknown or empty name gives null.
const TCommand *FindCommand(const QString &name)
{
    for (const TCommand &c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

QStringList GlobalOptions() { return Words(kGlobalOptions); }

QStringList OptionsOf(const TCommand &command) { return Words(command.options); }

// A status set here means that nothing is left to run: zero after a command's help or the command
// table, kUsageError with a text for a wrong line, or what ParseCommandLine returned. The steps
// depend on their order: help is answered before a missing command is an error, and the options
// are checked against the command before their values are used.
TParsedLine ParseOptions(const QStringList &arguments)
{
    QStringList names;
    for (const TCommand &c : kCommands)
        names << QLatin1String(c.name);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads, writes and compares the setup of KDX 7704 readers.\n\n"
                       "Commands:\n") +
        CommandsHelp() +
        QStringLiteral("\n"
                       "Exit status: 0 done or equal, 1 different, 2 usage error, 3 no port or no\n"
                       "reader, 4 communication error, 5 file error, 129/130/143 stopped by "
                       "SIGHUP,\n"
                       "Ctrl+C or SIGTERM."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), names.join(QStringLiteral(", ")));
    // Where an option has a short name too, the long one stands last: the checks against the
    // table, the suggestions and the command's help all read names().constLast(). With "p" last,
    // --port would match no row.
    const QCommandLineOption port(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("The reader's serial device: a path or a /dev/serial/by-id name. Repeat "
                       "for several readers."),
        QStringLiteral("device"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("Every port on which a reader answers the probe."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("read: the setup file to write (with several "
                                                   "ports: FILE's stem-DEVICE.KDX each); "
                                                   "export: the text file to write."),
                                    QStringLiteral("file"));
    const QCommandLineOption noVerify(QStringLiteral("no-verify"),
                                      QStringLiteral("write: skip the read-back."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object for scripts."));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress on standard error."));
    const QCommandLineOption probe(QStringLiteral("probe"),
                                   QStringLiteral("ports: ask each port that opens for a reader."));
    const QCommandLineOption reader(QStringLiteral("reader"),
                                    QStringLiteral("show, diff, export: the reader's setup."));
    const QCommandLineOption defaults(QStringLiteral("default"),
                                      QStringLiteral("show, diff, export: default.kdx, found as "
                                                     "the window finds it."));
    const QCommandLineOption traceFile(
        QStringLiteral("trace"),
        QStringLiteral("Write every command sent and every reply received, per port, with the "
                       "time in ms since the start, into <file> (-: standard error)."),
        QStringLiteral("file"));
    const QCommandLineOption rs232(QStringLiteral("rs232"),
                                   QStringLiteral("Show code sequences as the RS232 interface "
                                                  "sends them (default: KBD Wedge); export: "
                                                  "name them so; a text setup that states no "
                                                  "interface is read so."));
    const QCommandLineOption allBytes(
        QStringLiteral("all-bytes"),
        QStringLiteral("apply: write all 80 bytes, not only those that differ."));
    const QCommandLineOption watch(
        QStringLiteral("watch"),
        QStringLiteral("apply: stay running; set up every serial device that appears (and "
                       "those there at the start) as it is plugged in."));
    const QCommandLineOption newOnly(
        QStringLiteral("new-only"),
        QStringLiteral("--watch: only devices that appear after the start."));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("--watch: append one JSON line per reader set up to <file>."),
        QStringLiteral("file"));
    // For testing: the folders the ports are looked for in; the command table.
    QCommandLineOption devDir(QStringLiteral("dev-dir"), QStringLiteral("Device folder (testing)."),
                              QStringLiteral("dir"));
    QCommandLineOption byIdDir(QStringLiteral("by-id-dir"),
                               QStringLiteral("by-id folder (testing)."), QStringLiteral("dir"));
    QCommandLineOption lockDir(QStringLiteral("lock-dir"),
                               QStringLiteral("Lock file folder (testing)."),
                               QStringLiteral("dir"));
    QCommandLineOption table(QStringLiteral("command-table"),
                             QStringLiteral("The commands and their options (testing)."));
    // The flag keeps these out of Qt's help text and also out of ShownOptions, so they are never
    // suggested for a misspelt name. They are not const because it is set after they are made.
    for (QCommandLineOption *o : {&devDir, &byIdDir, &lockDir, &table})
        o->setFlags(QCommandLineOption::HiddenFromHelp);
    // An option has to be listed here to exist at all: this list fills the parser and is what the
    // suggestions, the check per command and SourcesInOrder search. It points to local objects, so
    // it must not outlive this call.
    const QList<const QCommandLineOption *> options{
        &port,   &all,      &output, &noVerify,  &json,   &quiet,   &probe,
        &reader, &defaults, &rs232,  &traceFile, &devDir, &byIdDir, &lockDir,
        &table,  &allBytes, &watch,  &newOnly,   &log};
    for (const QCommandLineOption *o : options)
        parser.addOption(*o);

    TParsedLine line;
    TOptions &o = line.options;
    // Returns a copy of the line as it is at that moment, so the command and the JSON flag have to
    // be set before this is called if they are to go with the error.
    auto usage = [&](const QString &text) {
        line.status = kUsageError;
        line.usage = text;
        return line;
    };
    // Unlike process(), parse() neither prints nor ends the program on an error, which leaves room
    // for a better answer below.
    const bool parsed = parser.parse(arguments);
    // Null when no command was given or its name is unknown; the steps up to the check of the
    // command allow for that.
    const TCommand *named = FindCommand(parser.positionalArguments().value(0));
    // A misspelt option: the nearest of those the command takes is offered.
    if (const QStringList unknown = parser.unknownOptionNames();
        !parsed && !unknown.isEmpty() && unknown.front().size() > 1) {
        // For "apply --wach" the candidates are the options of apply, where "watch" is one edit
        // away. With an unknown command or none, all options not hidden are candidates. When
        // nothing is near enough, the line goes on to ParseCommandLine for the usual answer.
        const QString near = Suggestion(unknown.front(), ShownOptions(named, options));
        if (!near.isEmpty()) {
            // The general copying of values comes further down and is not reached from here, so
            // these two are filled in now.
            o.json = parser.isSet(json);
            o.command = parser.positionalArguments().value(0);
            return usage(QStringLiteral("unknown option '--%1'; did you mean '--%2'? (see %3)")
                             .arg(unknown.front(), near, HelpCall(named)));
        }
    }
    // A command's --help is its own.
    if (parsed && parser.isSet(QStringLiteral("help")) && named) {
        // Reached only when the whole line parsed; --help beside a wrong option is left to
        // ParseCommandLine. "kdxctl help --help" comes here as well and shows the help of help
        // itself.
        PrintCommandHelp(*named, options);
        line.status = 0;
        return line;
    }
    // --help, --version and a wrong option as every program of the project
    // answers them.
    if (const int status = ParseCommandLine(parser, arguments, true, &line.usage); status >= 0) {
        // A negative status means the line is good and work goes on; zero or more ends it here.
        // This is the one place that sets said.
        line.status = status;
        line.said = true;
        // --json counts only for an error here: beside --help or --version the flag stays false.
        o.json = status == kUsageError && parser.isSet(json);
        o.command = parser.positionalArguments().value(0);
        return line;
    }
    // Must come before the two checks below: the option is used without a command, and it is not
    // in the list of global options, so a command would refuse it.
    if (parser.isSet(table)) {
        PrintCommandTable();
        line.status = 0;
        return line;
    }

    // The command is element 0, so its own arguments start at 1.
    const QStringList pos = parser.positionalArguments();
    o.command = pos.value(0);
    o.json = parser.isSet(json);
    if (pos.isEmpty())
        return usage(QStringLiteral("no command; see kdxctl --help"));
    // "unknown command 'reed' (did you mean 'read'?); see kdxctl --help"
    auto unknownCommand = [&](const QString &name) {
        const QString near = Suggestion(name, names);
        // Both texts go into one arg() call, which fills the places in a single pass: a "%1" typed
        // as part of the name is not taken for a place to fill.
        return usage(QStringLiteral("unknown command '%1'%2; see kdxctl --help")
                         .arg(name, near.isEmpty()
                                        ? QString()
                                        : QStringLiteral(" (did you mean '%1'?)").arg(near)));
    };
    const TCommand *command = FindCommand(o.command);
    if (!command)
        return unknownCommand(o.command);
    // Each option is for the commands that use it; any other is refused, not
    // ignored. The names are as the parser found them (-p or --port).
    const QStringList taken = OptionsOf(*command) + GlobalOptions();
    // Stops at the first option that does not belong and names it as it was typed: "ports -p X"
    // gives "ports takes no -p", with the long form named only if the long form was used.
    for (const QString &name : parser.optionNames()) {
        const QCommandLineOption *option = nullptr;
        for (const QCommandLineOption *each : options)
            if (each->names().contains(name))
                option = each;
        if (option && !taken.contains(option->names().constLast()))
            return usage(QStringLiteral("%1 takes no %2%3 (see %4)")
                             .arg(o.command,
                                  name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                  name, HelpCall(command)));
    }
    // help, help COMMAND.
    if (command->kind == TCommandKind::Help) {
        // The count includes "help" itself, so two elements mean one command asked about.
        if (pos.size() > 2)
            return usage(QStringLiteral("help takes one command: kdxctl help COMMAND"));
        if (pos.size() == 1) {
            // Plain "help" is answered by parsing a made-up line of program name and --help, so
            // its text is the same as that of "kdxctl --help". The parser's earlier results are
            // gone after this, which is why the function returns at once.
            line.status =
                ParseCommandLine(parser, {arguments.value(0), QStringLiteral("--help")}, true);
            return line;
        }
        const TCommand *about = FindCommand(pos[1]);
        if (!about)
            return unknownCommand(pos[1]);
        // pos[1] may also be "help", which prints the entry of the help command.
        PrintCommandHelp(*about, options);
        line.status = 0;
        return line;
    }
    o.positional = pos.mid(1);
    // --port is read with values(), which keeps each one given; the options read with value()
    // below give the last one when repeated.
    o.ports = parser.values(port);
    for (const QString &p : std::as_const(o.ports))
        if (NotUtf8(p))
            return usage(QStringLiteral("--port %1: the name is not valid UTF-8, so kdxctl cannot "
                                        "open that device; give it by another name (a link to it)")
                             .arg(p));
    o.all = parser.isSet(all);
    // JSON output implies quiet, whether or not --quiet was given.
    o.quiet = parser.isSet(quiet) || o.json;
    o.noVerify = parser.isSet(noVerify);
    o.probe = parser.isSet(probe);
    o.rs232 = parser.isSet(rs232);
    o.allBytes = parser.isSet(allBytes);
    o.watch = parser.isSet(watch);
    o.newOnly = parser.isSet(newOnly);
    o.log = parser.value(log);
    o.output = parser.value(output);
    // Kept apart from the name, because value() is empty both when --trace is absent and when its
    // name is empty.
    o.traced = parser.isSet(traceFile);
    o.trace = parser.value(traceFile);
    // Has to be tested before "-" is cleared below; after that an empty name means standard output
    // and the two could not be told apart.
    if (parser.isSet(output) && o.output.isEmpty())
        return usage(QStringLiteral("-o takes a file name, or - for standard output"));
    // "-o -" is standard output, as without -o.
    if (o.output == QLatin1String("-"))
        o.output.clear();
    if (parser.isSet(devDir)) {
        // cleanPath drops a trailing slash, so "/tmp/d/" gives "/tmp/d" and the by-id folder
        // "/tmp/d/serial/by-id". It also lets "/dev/" pass as "/dev" in the comparison below.
        o.paths.devDir = QDir::cleanPath(parser.value(devDir));
        o.paths.byIdDir = o.paths.devDir + QStringLiteral("/serial/by-id");
    }
    // Comes after --dev-dir so that a folder given outright wins over the one derived from it.
    if (parser.isSet(byIdDir))
        o.paths.byIdDir = QDir::cleanPath(parser.value(byIdDir));
    if (parser.isSet(lockDir))
        o.paths.lockDirs = {QDir::cleanPath(parser.value(lockDir))};
    // Every port opened is first checked for other holders in these places.
    o.places.lockDirs = o.paths.lockDirs;
    // These copies are taken after the overrides above; made earlier, the check for other holders
    // would look in different folders from those the ports use.
    o.places.procDir = o.paths.procDir;
    // /dev stays in the list even when another device folder is given.
    o.places.deviceDirs = QStringList{QStringLiteral("/dev"), o.paths.devDir};
    // The serial library's own list is asked only about the system's devices.
    o.paths.portInfo = o.paths.devDir == QLatin1String("/dev");
    if (command->args == TCommandArgs::Sources) {
        // The parser tells which files were given and that --reader was, but not which came first.
        // "diff --reader till.KDX" and "diff till.KDX --reader" need opposite orders, and this
        // pass keeps them.
        o.sources = SourcesInOrder(options, arguments);
        // A port serves only to reach the reader; with files or --default alone it would have no
        // effect, so it is refused.
        if (!o.ports.isEmpty() && !o.sources.contains(QStringLiteral("--reader")))
            return usage(QStringLiteral("%1 takes --port only with --reader (see kdxctl --help)")
                             .arg(o.command));
    }
    // Catches both a missing file and a second one.
    if (command->args == TCommandArgs::SetupFile && o.positional.size() != 1)
        return usage(QStringLiteral("%1 takes one setup file: kdxctl %1 FILE").arg(o.command));
    // The hint appears only for a command that has --output: "read till.KDX" is told to use -o,
    // while ports gets the plain message.
    if (command->args == TCommandArgs::None && !o.positional.isEmpty())
        return usage(QStringLiteral("%1 takes no file argument%2")
                         .arg(o.command, OptionsOf(*command).contains(QStringLiteral("output"))
                                             ? QStringLiteral(" (use -o FILE)")
                                             : QString()));
    if (o.all && !o.ports.isEmpty())
        return usage(QStringLiteral("give either --port or --all, not both"));
    // Asks isSet(log) and not whether the name is empty, so "--log=" without --watch is caught as
    // well. When both options are there, the message names --new-only.
    if (!o.watch && (o.newOnly || parser.isSet(log)))
        return usage(QStringLiteral("%1 is only for apply --watch (see kdxctl --help)")
                         .arg(o.newOnly ? QStringLiteral("--new-only") : QStringLiteral("--log")));
    // --all together with --port was refused above, so at most one of them is set here and the
    // message names the right one.
    if (o.watch && (o.all || !o.ports.isEmpty()))
        return usage(QStringLiteral("--watch sets up every serial device as it appears: it takes "
                                    "no %1")
                         .arg(o.all ? QStringLiteral("--all") : QStringLiteral("--port")));
    // By now --watch is known to be set if --log is.
    if (parser.isSet(log) && o.log.isEmpty())
        return usage(QStringLiteral("--log takes a file name"));
    // The status was not touched on this path, which marks the line as one to run.
    return line;
}
