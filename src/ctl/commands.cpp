#include "ctl/commands.h"

#include "core/portlock.h"
#include "core/textsetup.h"
#include "core/trace.h"
#include "ctl/exitstatus.h"
#include "ctl/names.h"
#include "ctl/sources.h"
#include "ctl/targets.h"
#include "ctl/watch.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {

// The state of one command's run: what it was given and what it found.
class TCommandRun
{
public:
    TCommandRun(const TOptions &options, TRunResult &result, TRunWatcher *watcher)
        : opt(options), res(result), watcher(watcher)
    {
        ifaces.iface = opt.rs232 ? TInterface::Rs232 : TInterface::KbdWedge;
        res.discovering = discovering();
        res.all = opt.all;
        res.byIdDir = opt.paths.byIdDir;
        res.noVerify = opt.noVerify;
        res.iface = wordsIface();
    }

    // The run ends with `status` and the error line `line`.
    void fail(int status, const QString &line)
    {
        res.status = status;
        if (res.failure.isEmpty())
            res.failure = line;
    }

    // Whether the jobs must probe first (the window's way and --all always do).
    [[nodiscard]] bool discovering() const { return opt.ports.isEmpty(); }

    // The port tables to work on: one per --port, every answering port for
    // --all, or the window's COM1..COM4 table. Names of one device (by its
    // device number) are merged into one port.
    std::vector<TPortTable> tables();

    // A source of show, diff and export: FILE, "-", "--reader" or
    // "--default"; `label` is what it is called in the output.
    std::optional<TSource> loadAny(const QString &source, QString &label);
    std::optional<TSource> load(const QString &path)
    {
        TFailure why;
        std::optional<TSource> source = LoadSource(path, ifaces, why);
        res.iface = wordsIface();
        if (!source)
            fail(why.status, why.line);
        return source;
    }

    // The end of read, write, verify and apply, once every port has finished.
    void finishTransfer();

    const TOptions &opt;
    TRunResult &res;
    TRunWatcher *watcher;

private:
    // The interface setups are shown, compared and exported in: --rs232, or
    // else the one a text setup of this run states, or else KBD Wedge.
    [[nodiscard]] TInterface wordsIface() const
    {
        return opt.rs232 ? TInterface::Rs232 : ifaces.stated.value_or(TInterface::KbdWedge);
    }
    // Reads one reader (for show/diff/export --reader).
    std::optional<TConfigImage> readReader(QString &device);

    TSourceIface ifaces;
};

std::vector<TPortTable> TCommandRun::tables()
{
    QStringList devices;
    if (!opt.ports.isEmpty()) {
        for (const QString &p : opt.ports)
            devices << ResolvePort(p, opt.paths);
    } else if (opt.all) {
        for (const QString &name : SerialDeviceNames(opt.paths.devDir))
            devices << opt.paths.devDir + QLatin1Char('/') + name;
    } else {
        return {PortTableFrom(opt.paths.devDir, SerialDeviceNames(opt.paths.devDir))};
    }
    // One device under two names (a path, a by-id link, another link) is one
    // port: two transfers on one line would mix their replies.
    res.merges.clear();
    std::vector<TPortTable> out;
    QHash<dev_t, size_t> byNumber;
    QStringList seen;
    for (const QString &device : devices) {
        if (seen.contains(device))
            continue;
        seen << device;
        struct stat st {
        };
        if (::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
            if (const auto it = byNumber.constFind(st.st_rdev); it != byNumber.cend()) {
                const QString kept = out[*it].front();
                auto m = std::find_if(res.merges.begin(), res.merges.end(),
                                      [&](const TMerge &x) { return x.device == kept; });
                if (m == res.merges.end()) {
                    res.merges.push_back({kept, {kept}});
                    m = res.merges.end() - 1;
                }
                m->names << device;
                continue;
            }
            byNumber.insert(st.st_rdev, out.size());
        }
        out.push_back({device});
    }
    return out;
}

std::optional<TConfigImage> TCommandRun::readReader(QString &device)
{
    const std::vector<TPortTable> list = tables();
    if (list.size() != 1 || opt.all) {
        fail(kExitUsage, QStringLiteral("--reader reads one reader: give one --port"));
        return std::nullopt;
    }
    TPortJob job(TJobKind::Read, list.front(), TConfigImage{}, discovering(), false);
    const int signal = RunJobs({&job}, watcher, opt.places);
    const TJobResult &r = job.result();
    device = r.device;
    res.ports.emplace_back().job = r;
    res.readerTried = true;
    if (r.outcome != TJobOutcome::Ok) {
        fail(ExitOf(r.outcome, signal), QStringLiteral("%1: %2").arg(r.device, r.error));
        return std::nullopt;
    }
    return r.image;
}

std::optional<TSource> TCommandRun::loadAny(const QString &source, QString &label)
{
    label = source == QLatin1String("-") ? QStringLiteral("standard input") : source;
    if (source == QLatin1String("--reader")) {
        QString device;
        const std::optional<TConfigImage> image = readReader(device);
        label = QStringLiteral("reader ") + device;
        if (!image)
            return std::nullopt;
        TSource src;
        src.label = label;
        src.image = *image;
        return src;
    }
    if (source == QLatin1String("--default")) {
        TFailure why;
        std::optional<TSource> src = LoadDefault(label, ifaces, why);
        res.iface = wordsIface();
        if (!src)
            fail(why.status, why.line);
        return src;
    }
    return load(source);
}

void TCommandRun::finishTransfer()
{
    const bool none = std::none_of(res.ports.begin(), res.ports.end(),
                                   [](const TPortRecord &p) { return p.listed; });
    if (opt.all && none) {
        const int status = res.status;
        fail(kExitNoReader,
             QStringLiteral("no reader answers on any port in %1; run 'kdxctl ports --probe'")
                 .arg(opt.paths.devDir));
        res.status = Worst(status, res.signal ? ExitOf(TJobOutcome::Interrupted, res.signal)
                                              : kExitNoReader);
    }
    res.portsDone = true;
}

// Runs one job per port table; the results go into `res.ports` in order.
void RunEach(TCommandRun &run, std::vector<std::unique_ptr<TPortJob>> &owned)
{
    std::vector<TPortJob *> jobs;
    for (const auto &job : owned)
        jobs.push_back(job.get());
    run.res.signal = RunJobs(jobs, run.watcher, run.opt.places);
    for (TPortJob *job : jobs) {
        TPortRecord record;
        record.job = job->result();
        const TJobOutcome o = record.job.outcome;
        record.listed = !(run.opt.all && (o == TJobOutcome::NoPort || o == TJobOutcome::NoReader));
        run.res.ports.push_back(std::move(record));
    }
}

} // namespace

void RunPorts(const TOptions &opt, TRunResult &res)
{
    const TIdentity who = CurrentIdentity();
    std::vector<TPortReport> reports = DiagnosePorts(opt.paths, who);
    std::vector<std::unique_ptr<TPortJob>> owned;
    std::vector<TPortJob *> jobs;
    std::vector<size_t> which;
    int signal = 0;
    if (opt.probe) {
        for (size_t i = 0; i < reports.size(); ++i) {
            if (reports[i].state != TPortState::Opens)
                continue;
            owned.push_back(std::make_unique<TPortJob>(
                TJobKind::Probe, TPortTable{reports[i].device}, TConfigImage{}, true, false));
            jobs.push_back(owned.back().get());
            which.push_back(i);
        }
        signal = RunJobs(jobs, nullptr, opt.places);
        for (size_t k = 0; k < jobs.size(); ++k) {
            TPortReport &r = reports[which[k]];
            r.probed = true;
            r.reader = jobs[k]->result().outcome == TJobOutcome::Ok;
            r.reply = jobs[k]->probeReply();
            r.probeInterrupted = jobs[k]->result().outcome == TJobOutcome::Interrupted;
            // A port that opens but where no reader answered: what to do.
            if (!r.reader && !r.probeInterrupted)
                r.fix = r.reply.isEmpty()
                            ? QStringLiteral("check the cable and put the reader in configuration "
                                             "mode, or pick another port")
                            : QStringLiteral("another device is on this port (a printer, a "
                                             "display, a modem?): pick another port, or put the "
                                             "reader in configuration mode");
            // Held by another program since the listing: it was not probed.
            if (jobs[k]->result().busy) {
                r.probed = false;
                r.state = TPortState::Busy;
                r.detail = jobs[k]->result().error.section(QStringLiteral("; "), 0, 0);
                r.detail.remove(QRegularExpression(QStringLiteral("^busy: ")));
                r.fix = QStringLiteral("close the program that holds it");
            }
        }
    }
    const bool any = std::any_of(reports.begin(), reports.end(), [&](const TPortReport &r) {
        return opt.probe ? r.reader : r.state == TPortState::Opens;
    });
    res.signal = signal;
    res.status = signal ? InterruptStatus(signal) : any ? kExitOk : kExitNoReader;
    res.diagnosed = true;
    res.reports = std::move(reports);
    res.probed = opt.probe;
    res.devDir = opt.paths.devDir;
}

void RunRead(const TOptions &opt, TRunResult &res, TRunWatcher *watcher)
{
    TCommandRun run(opt, res, watcher);
    const std::vector<TPortTable> list = run.tables();
    if ((list.size() > 1 || opt.all) && opt.output.isEmpty() && !opt.json)
        return run.fail(kExitUsage, QStringLiteral("reading several readers needs -o FILE (one "
                                                   "file per port)"));
    // A file that cannot be written is refused before any port is opened.
    // (Each file is checked again as it is written.)
    const bool several = list.size() > 1 || opt.all;
    auto refuse = [&](const QString &file, const QString &why) {
        run.fail(kExitFile,
                 QStringLiteral("cannot write %1: %2; choose another file").arg(file, why));
    };
    if (!opt.output.isEmpty()) {
        if (const QString why =
                several ? SeveralFilesRefusal(opt.output) : WriteRefusal(opt.output);
            !why.isEmpty())
            return refuse(opt.output, why);
    }
    // Decided before any transfer: one port's file never replaces another's,
    // and each is one that may be written.
    QHash<QString, QString> fileFor;
    if (several) {
        if (const QString clash = PortFileNames(opt.output, list, opt.paths.byIdDir, fileFor);
            !opt.output.isEmpty() && !clash.isEmpty())
            return run.fail(kExitUsage, clash);
        if (!opt.output.isEmpty())
            for (const TPortTable &t : list)
                if (const QString why = WriteRefusal(fileFor.value(t.front())); !why.isEmpty())
                    return refuse(fileFor.value(t.front()), why);
    }
    std::vector<std::unique_ptr<TPortJob>> owned;
    for (const TPortTable &t : list)
        owned.push_back(std::make_unique<TPortJob>(TJobKind::Read, t, TConfigImage{},
                                                   run.discovering(), false));
    RunEach(run, owned);
    int status = kExitOk;
    for (TPortRecord &p : res.ports) {
        if (!p.listed)
            continue;
        TJobResult &r = p.job;
        if (r.outcome == TJobOutcome::Ok && !opt.output.isEmpty()) {
            QString written = res.ports.size() > 1 || opt.all
                                  ? fileFor.value(r.device, PortFileName(opt.output, r.device))
                                  : opt.output;
            const TFileResult w = WriteSetupFile(written, r.image);
            if (!w.ok) {
                r.outcome = TJobOutcome::FileError;
                r.error = QStringLiteral("cannot write %1: %2; choose another file")
                              .arg(written, w.cause.isEmpty() ? w.error : w.cause);
                written.clear();
            }
            p.file = written;
        }
        status = Worst(status, ExitOf(r.outcome, res.signal));
    }
    res.status = status;
    run.finishTransfer();
}

void RunTransfer(TJobKind kind, const TOptions &opt, TRunResult &res, TRunWatcher *watcher)
{
    TCommandRun run(opt, res, watcher);
    const QString path = opt.positional.value(0);
    res.file = path;
    // The look at who else holds the ports begins while the setup is read;
    // not for one read from standard input or a FIFO, which may take any
    // time (the look is to be fresh: the ports' run begins it then).
    std::optional<TSharedProcessLook> early;
    if (!ReadOnce(path))
        early.emplace(TSharedProcessLook::Begin::Now, opt.places.procDir);
    const std::optional<TSource> source = run.load(path);
    if (!source)
        return;
    // An empty or cut-off .KDX file reads as zeros: written into a reader, it
    // would wipe its setup.
    if ((kind == TJobKind::Write || kind == TJobKind::Apply) && !source->text &&
        source->values < kImageSize)
        return run.fail(kExitFile,
                        QStringLiteral("%1: holds %2 of the 80 values of a setup (an empty "
                                       "or cut-off file?); write and apply take a whole "
                                       "setup file")
                            .arg(source->label == QLatin1String("-")
                                     ? QStringLiteral("standard input")
                                     : source->label)
                            .arg(source->values));
    if (opt.watch) {
        early.reset(); // each device plugged in is looked at afresh
        return RunWatch(opt, *source, res);
    }
    const std::vector<TPortTable> list = run.tables();
    std::vector<std::unique_ptr<TPortJob>> owned;
    // A write makes sure a reader is there before it writes anything.
    const bool probe = run.discovering() || kind == TJobKind::Write;
    for (const TPortTable &t : list) {
        owned.push_back(std::make_unique<TPortJob>(kind, t, source->image, probe, !opt.noVerify));
        owned.back()->setAllBytes(opt.allBytes);
        // A setup that names only some settings goes on top of what each
        // reader holds: read first, then write or compare.
        if (source->partial())
            owned.back()->setTargetFrom(
                [&](const TConfigImage &reader) { return source->on(reader); });
    }
    RunEach(run, owned);
    int status = kExitOk;
    for (const TPortRecord &p : res.ports)
        if (p.listed)
            status = Worst(status, ExitOf(p.job.outcome, res.signal));
    res.status = status;
    run.finishTransfer();
}

void RunShow(const TOptions &opt, TRunResult &res, TRunWatcher *watcher)
{
    TCommandRun run(opt, res, watcher);
    if (opt.sources.size() != 1)
        return run.fail(
            kExitUsage,
            QStringLiteral("show takes one of FILE, --reader or --default; see kdxctl --help"));
    QString label;
    const std::optional<TSource> source = run.loadAny(opt.sources.front(), label);
    if (!source)
        return;
    if (source->partial())
        return run.fail(
            kExitFile, QStringLiteral("%1: names only some settings (%2); show needs a whole setup")
                           .arg(label, source->setup.keys().join(QStringLiteral(", "))));
    res.source = label;
    res.image = source->image;
    res.haveImage = true;
}

void RunExport(const TOptions &opt, TRunResult &res, TRunWatcher *watcher)
{
    TCommandRun run(opt, res, watcher);
    if (opt.sources.size() != 1)
        return run.fail(
            kExitUsage,
            QStringLiteral("export takes one of FILE, --reader or --default; see kdxctl --help"));
    // The file is judged before anything is read, a reader included.
    if (!opt.output.isEmpty()) {
        if (const QString why = WriteRefusal(opt.output); !why.isEmpty())
            return run.fail(
                kExitFile,
                QStringLiteral("cannot write %1: %2; choose another file").arg(opt.output, why));
    }
    QString label;
    const std::optional<TSource> source = run.loadAny(opt.sources.front(), label);
    res.source = label;
    if (!source)
        return;
    if (source->partial())
        return run.fail(
            kExitFile,
            QStringLiteral("%1: names only some settings (%2); export needs a whole setup")
                .arg(label, source->setup.keys().join(QStringLiteral(", "))));
    // The text goes to FILE, or else to standard output (the renderer's).
    if (!opt.output.isEmpty()) {
        const TFileResult w =
            WriteTextFile(opt.output, ExportToml(source->image, res.iface, trace::Escaped(label)));
        if (!w.ok)
            return run.fail(kExitFile, QStringLiteral("cannot write %1: %2; choose another file")
                                           .arg(opt.output, w.cause.isEmpty() ? w.error : w.cause));
        res.written = opt.output;
    }
    res.image = source->image;
    res.haveImage = true;
}

void RunDiff(const TOptions &opt, TRunResult &res, TRunWatcher *watcher)
{
    TCommandRun run(opt, res, watcher);
    if (opt.sources.size() != 2)
        return run.fail(kExitUsage,
                        QStringLiteral("diff compares two: each a FILE, --reader or --default"));
    if (opt.sources.count(QStringLiteral("--reader")) > 1)
        return run.fail(kExitUsage, QStringLiteral("diff reads at most one reader"));
    if (opt.sources.count(QStringLiteral("-")) > 1)
        return run.fail(kExitUsage, QStringLiteral("diff reads standard input at most once"));
    std::optional<TSource> sources[2];
    for (int i = 0; i < 2; ++i) {
        sources[i] = run.loadAny(opt.sources[i], res.labels[i]);
        if (!sources[i])
            return;
    }
    // A text that names only some settings is put on the other side, so that
    // only the settings it names are compared.
    if (sources[0]->partial() && sources[1]->partial())
        return run.fail(kExitUsage, QStringLiteral("%1 and %2 both name only some settings; give "
                                                   "a whole setup on one side")
                                        .arg(res.labels[0], res.labels[1]));
    const TConfigImage a = sources[0]->on(sources[1]->image);
    const TConfigImage b = sources[1]->on(sources[0]->image);
    res.images[0] = a;
    res.images[1] = b;
    res.diffs = DiffImages(a, b, res.iface);
    res.status = res.diffs.isEmpty() ? kExitOk : kExitDiffer;
    res.compared = true;
}
