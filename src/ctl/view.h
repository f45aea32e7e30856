#pragma once

// A renderer of kdxctl's runs: it watches the ports' run (the progress) and
// shows the gathered result once the command is done.

#include "ctl/options.h"
#include "ctl/portrun.h"
#include "ctl/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

class TView
{
public:
    virtual ~TView() = default;
    // Who watches the ports' runs; null when nothing is shown while they run.
    [[nodiscard]] virtual TRunWatcher *watcher() = 0;
    // Shows the run's result.
    virtual void render() = 0;
};

// The words for a person: data on standard output, progress, errors and the
// summary on standard error.
[[nodiscard]] std::unique_ptr<TView> MakeTextView(const TRunResult &run, const TOptions &options);
// --json: one object on standard output for every run; standard error
// carries only the lines of a run that fails as a whole.
[[nodiscard]] std::unique_ptr<TView> MakeJsonView(const TRunResult &run);

// apply --watch: the line said for one reader as it finishes: its device and
// by-id name, the outcome, and what changed in words.
[[nodiscard]] QString WatchLine(const TRunResult &run, const TPortRecord &port);
// apply --watch --log: one reader's JSON object, on one line (no newline):
// `setup` is the setup's name, `at` when the reader finished.
[[nodiscard]] QByteArray WatchLogRecord(const TRunResult &run, const TPortRecord &port,
                                        const QString &setup, const QDateTime &at);
