#include "ctl/ctl.h"

#include "core/trace.h"
#include "ctl/commands.h"
#include "ctl/options.h"
#include "ctl/signals.h"
#include "ctl/view.h"

namespace {

// Runs the command of `o` into `res`, watched by `watcher`.
void Dispatch(TCommandKind kind, const TOptions &o, TRunResult &res, TRunWatcher *watcher)
{
    switch (kind) {
    case TCommandKind::Ports:
        return RunPorts(o, res);
    case TCommandKind::Read:
        return RunRead(o, res, watcher);
    case TCommandKind::Write:
        return RunTransfer(TJobKind::Write, o, res, watcher);
    case TCommandKind::Verify:
        return RunTransfer(TJobKind::Verify, o, res, watcher);
    case TCommandKind::Apply:
        return RunTransfer(TJobKind::Apply, o, res, watcher);
    case TCommandKind::Show:
        return RunShow(o, res, watcher);
    case TCommandKind::Diff:
        return RunDiff(o, res, watcher);
    case TCommandKind::Export:
        return RunExport(o, res, watcher);
    case TCommandKind::Help: // answered by the parser
        return;
    }
}

} // namespace

int RunCtl(const QStringList &arguments)
{
    const TParsedLine line = ParseOptions(arguments);
    const TOptions &o = line.options;
    TRunResult res;
    res.command = line.knownCommand();
    if (const TCommand *command = FindCommand(o.command))
        res.kind = command->kind;
    const std::unique_ptr<TView> view = o.json ? MakeJsonView(res) : MakeTextView(res, o);
    if (line.status >= 0) {
        // --help and --version are answered; a usage error has its report.
        if (line.status != 0) {
            res.status = line.status;
            res.failure = line.usage;
            res.failureSaid = line.said;
            if (!line.said || o.json)
                view->render();
        }
        return line.status;
    }
    if (o.traced) {
        QString why;
        if (!trace::Open(o.trace, &why)) {
            res.status = kExitFile;
            res.failure = QStringLiteral("cannot write the trace %1: %2; choose another file")
                              .arg(o.trace, why);
            view->render();
            return res.status;
        }
    }
    {
        // From here a signal stops the run, also before its ports are opened.
        const TSignalCatch catching;
        Dispatch(*res.kind, o, res, view->watcher());
        // A signal the command had no port to stop with still ends the run so.
        if (const int signal = CaughtSignal();
            signal != 0 && res.status != InterruptStatus(signal)) {
            res.status = Worst(res.status, InterruptStatus(signal));
            if (res.failure.isEmpty())
                res.failure = QStringLiteral("interrupted");
        }
    }
    if (QString why; !trace::Close(&why))
        res.traceFailure = QStringLiteral("cannot write the trace %1: %2").arg(o.trace, why);
    view->render();
    return res.exitStatus();
}
