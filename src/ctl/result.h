#pragma once

// What a run of kdxctl gathered, for its renderers (text and JSON). The
// commands fill it and print nothing; what is shown of it, and how, is the
// renderers' alone.

#include "core/ports.h"
#include "core/words.h"
#include "ctl/exitstatus.h"
#include "ctl/jobs.h"
#include "ctl/options.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One device given under several names: used once, under the first.
struct TMerge {
    QString device; // the name used
    QStringList names;
};

// One port of a run (a reader of show, diff or export too).
struct TPortRecord {
    TJobResult job;
    QString file;       // read: the file the setup was written into
    bool listed = true; // false: --all left it out (no port or no reader there)
    QString byId;       // apply --watch: its by-id name as it finished (it may go with it)
};

struct TRunResult {
    QString command;                  // empty when the command line names none kdxctl has
    std::optional<TCommandKind> kind; // the command's, when it is one
    int status = 0;                   // the command's; a trace that failed makes it a file error
    int signal = 0;                   // the signal that stopped the ports' run (0: none)
    // The run's own error line, said on standard error (a usage or file
    // error, no reader on any port); empty when there is none.
    QString failure;
    // A trace that could not be written (said after everything else).
    QString traceFailure;
    bool failureSaid = false; // `failure` is on standard error already (by the parser)
    // The run's exit status.
    [[nodiscard]] int exitStatus() const
    {
        return traceFailure.isEmpty() ? status : Worst(status, kExitFile);
    }
    [[nodiscard]] bool is(TCommandKind k) const { return kind == k; }
    // read, write, verify or apply.
    [[nodiscard]] bool transfer() const
    {
        return is(TCommandKind::Read) || is(TCommandKind::Write) || is(TCommandKind::Verify) ||
               is(TCommandKind::Apply);
    }

    // The ports, and how they were chosen.
    bool discovering = false; // found (no --port): busy ones passed over are said
    bool all = false;         // --all
    QString byIdDir;          // where the ports' by-id names are
    std::vector<TMerge> merges;
    std::vector<TPortRecord> ports;
    bool portsDone = false;   // the transfer's ports ran to their end (a summary)
    bool watched = false;     // apply --watch: each reader's line was said as it finished
    bool readerTried = false; // show, diff, export: a reader was read
    TInterface iface = TInterface::KbdWedge; // the settings in words are in it

    // write, verify, apply: the setup file given; the options that shape the report.
    std::optional<QString> file;
    bool noVerify = false;

    // show, export: the source; export: the file written (empty: none).
    std::optional<QString> source;
    QString written;
    bool haveImage = false; // show and export got their setup
    TConfigImage image{};

    // diff: the two sides and what differs.
    bool compared = false;
    QString labels[2];
    TConfigImage images[2]{}; // as compared (a text of some settings put on the other side)
    QList<TSettingDiff> diffs;

    // ports: each device and what was found.
    bool diagnosed = false; // the devices were looked at
    std::vector<TPortReport> reports;
    bool probed = false;
    QString devDir;
};
