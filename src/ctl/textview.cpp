/*
 * Turns a run's result into lines for a person: data goes to standard output through Out and Put,
 * errors and the summary to standard error. While ports run, the view is also their watcher and
 * feeds a progress display; once the run is over, render walks the port records and then prints
 * what the command itself produced. Both phases read the same result object, and flags in it and
 * in the view keep a line from being said twice. WatchLine stands apart from the view and only
 * builds a string for one finished reader.
 */
#include "ctl/diffkeys.h"
#include "ctl/progress.h"
#include "ctl/runwords.h"
#include "ctl/streams.h"
#include "ctl/view.h"

#include "core/setupfile.h"
#include "core/textsetup.h"
#include "core/trace.h"
#include "core/words.h"

namespace {

class TTextView final : public TView, public TRunWatcher
{
public:
    TTextView(const TRunResult &run, const TOptions &options) : res(run), opt(options) {}

    TRunWatcher *watcher() override { return this; }
    void render() override;

    void runStarts(int ports) override
    {
        sayMerges();
        progress = std::make_unique<TProgress>(!opt.quiet, ports);
    }
    // False until runStarts has made the progress display, so asking early is harmless; status,
    // finished and runEnds use the pointer unchecked and must come after runStarts.
    [[nodiscard]] bool wantsStatus() const override { return progress && progress->shown(); }
    void status(int i, const QString &device, const QString &text) override
    {
        progress->set(i, device, text);
    }
    void finished(int i, const TJobResult &r) override
    {
        progress->set(i, r.device,
                      r.outcome == TJobOutcome::Ok ? QStringLiteral("done")
                                                   : OutcomeName(r.outcome));
    }
    void runEnds() override { progress->finish(); }

private:
    // Said once, before the ports run (or at the end when they did not).
    void sayMerges()
    {
        // Both runStarts and render call this; the flag is set before printing, so the second call
        // adds nothing.
        if (mergesSaid)
            return;
        mergesSaid = true;
        for (const QString &line : MergeLines(res))
            Err(line);
    }
    void readLines(const TPortRecord &port) const;
    void transferLines(const TPortRecord &port) const;
    void ports() const;
    void diff() const;

    // Held by reference: the run and the options must outlive the view, and whatever is put into
    // the result after construction is seen by render.
    const TRunResult &res;
    const TOptions &opt;
    bool mergesSaid = false;
    std::unique_ptr<TProgress> progress;
};

void TTextView::readLines(const TPortRecord &port) const
{
    const TJobResult &r = port.job;
    // Without -o the setup itself is the output, so it goes out as it is through Put; Out would
    // write its line breaks in printable form.
    if (r.outcome == TJobOutcome::Ok && opt.output.isEmpty())
        Put(stdout, SetupText(r.image));
    // An error takes the place of the "read into" line, which is itself said only when several
    // ports make it unclear which file belongs to which reader.
    if (!r.error.isEmpty())
        Err(QStringLiteral("%1: %2").arg(r.device, r.error));
    else if (!port.file.isEmpty() && res.ports.size() > 1)
        Out(QStringLiteral("%1: read into %2").arg(r.device, port.file));
}

void TTextView::transferLines(const TPortRecord &port) const
{
    const TJobResult &r = port.job;
    const QString path = res.file == QLatin1String("-") ? QStringLiteral("standard input")
                                                        : res.file.value_or(QString());
    // The settings in words only where they are shown: a reader that
    // differs from the file, or was changed.
    const bool verify = res.is(TCommandKind::Verify), apply = res.is(TCommandKind::Apply);
    const bool showDiffs = r.haveImage && r.haveTarget &&
                           ((verify && r.outcome == TJobOutcome::Different) ||
                            (apply && r.outcome == TJobOutcome::Ok && r.changed));
    // The target is side a and the reader's image side b. Verify therefore prints a as the file
    // and b as the reader, while apply prints b -> a, from the old value to the new one.
    const QList<TSettingDiff> diffs =
        showDiffs ? DiffImages(r.target, r.image, res.iface) : QList<TSettingDiff>{};
    // Runs parallel to diffs: entry i of both describes the same setting, which is what named
    // relies on.
    const std::vector<TDiffKeys> keys = DiffKeys(diffs, r.target, r.image, res.iface);
    // "Buzzer Volume [buzzer_volume]"
    auto named = [&](qsizetype i) {
        return QStringLiteral("%1 [%2]").arg(diffs[i].name, keys[size_t(i)].key);
    };
    if (!r.error.isEmpty()) {
        Err(QStringLiteral("%1: %2").arg(r.device, r.error));
        // The address is given in decimal and in hexadecimal with at least two digits: 10 appears
        // as "address 10 (0x0a)".
        for (const TMismatch &m : r.mismatches)
            Err(QStringLiteral("%1: address %2 (0x%3): wrote %4, read back %5 (%6)")
                    .arg(r.device)
                    .arg(m.address)
                    .arg(m.address, 2, 16, QLatin1Char('0'))
                    .arg(m.written)
                    .arg(m.read)
                    .arg(SettingsAt(m.address).join(QStringLiteral(", "))));
    }
    // The branches below speak only of outcomes that are not errors; a failed job has had its say
    // above.
    if (res.is(TCommandKind::Write)) {
        if (r.outcome == TJobOutcome::Ok)
            Out(QStringLiteral("%1: written%2")
                    .arg(r.device, res.noVerify ? QString() : QStringLiteral(" and verified")));
    } else if (verify) {
        if (r.outcome == TJobOutcome::Ok)
            Out(QStringLiteral("%1: equal to %2").arg(r.device, path));
        else if (r.outcome == TJobOutcome::Different) {
            Out(QStringLiteral("%1: differs from %2 in %3 setting(s):")
                    .arg(r.device, path)
                    .arg(diffs.size()));
            for (qsizetype i = 0; i < diffs.size(); ++i)
                Out(QStringLiteral("  %1: file %2, reader %3")
                        .arg(named(i), diffs[i].a, diffs[i].b));
        }
    } else if (apply) {
        if (r.outcome == TJobOutcome::Ok && !r.changed)
            Out(QStringLiteral("%1: unchanged (already as %2)").arg(r.device, path));
        else if (r.outcome == TJobOutcome::Ok) {
            Out(QStringLiteral("%1: changed %2 setting(s)").arg(r.device).arg(diffs.size()));
            for (qsizetype i = 0; i < diffs.size(); ++i)
                Out(QStringLiteral("  %1: %2 -> %3").arg(named(i), diffs[i].b, diffs[i].a));
        }
    }
}

void TTextView::ports() const
{
    // The order of the tests matters: an interrupted probe with an empty reply must be caught
    // before the test for silence, or it would be reported as a reader that does not answer.
    auto probeText = [](const TPortReport &r) {
        if (!r.probed)
            return QString();
        if (r.reader)
            return QStringLiteral("ERROR<CR>: a reader in configuration mode");
        if (r.probeInterrupted)
            return r.reply.isEmpty()
                       ? QStringLiteral("interrupted before an answer came")
                       : QStringLiteral("interrupted; so far: %1").arg(Printable(r.reply));
        if (r.reply.isEmpty())
            return QStringLiteral("silence: no reader answers (not in configuration mode?)");
        return QStringLiteral("%1: something else answers, not a reader in configuration mode")
            .arg(Printable(r.reply));
    };
    if (res.reports.empty())
        Out(QStringLiteral("No serial device (ttyUSB*, ttyACM*, ttyS*) in %1.").arg(res.devDir));
    for (const TPortReport &r : res.reports) {
        // A port without a COM number gets five spaces, the width of "COM1 ", so that device names
        // line up for one-digit numbers.
        QString head = r.com ? QStringLiteral("COM%1 ").arg(r.com) : QStringLiteral("     ");
        head += r.device;
        if (!r.target.isEmpty())
            head += QStringLiteral(" -> ") + r.target;
        Out(head);
        Out(QStringLiteral("     by-id: %1")
                .arg(r.byId.isEmpty() ? QStringLiteral("(none)") : r.byId));
        QStringList known;
        if (!r.description.isEmpty())
            known << r.description;
        if (!r.manufacturer.isEmpty())
            known << r.manufacturer;
        if (!r.serialNumber.isEmpty())
            known << QStringLiteral("serial number ") + r.serialNumber;
        // A negative vendor number means there is none to show. Both numbers are padded to four
        // hexadecimal digits, so vendor 1027 is written 0403.
        if (r.vendorId >= 0)
            known << QStringLiteral("USB %1:%2")
                         .arg(r.vendorId, 4, 16, QLatin1Char('0'))
                         .arg(r.productId, 4, 16, QLatin1Char('0'));
        if (!known.isEmpty())
            Out(QStringLiteral("     ") + known.join(QStringLiteral(", ")));
        // State and detail are filled in by a single arg call, so a "%1" inside the detail is not
        // taken for a place to fill.
        Out(QStringLiteral("     state: %1%2")
                .arg(StateName(r.state),
                     r.detail.isEmpty() ? QString() : QStringLiteral(": ") + r.detail));
        if (r.state == TPortState::Opens && !r.holders.isEmpty())
            Out(QStringLiteral("     also open in: %1").arg(r.holders.join(QStringLiteral(", "))));
        // What to do follows what it is about: the state, or the probe's verdict.
        if (!r.fix.isEmpty() && !r.probed)
            Out(QStringLiteral("     to do: %1").arg(r.fix));
        if (r.probed)
            Out(QStringLiteral("     probe: %1").arg(probeText(r)));
        if (!r.fix.isEmpty() && r.probed)
            Out(QStringLiteral("     to do: %1").arg(r.fix));
    }
}

void TTextView::diff() const
{
    // Equal setups print nothing at all, not even the heading.
    if (!res.compared || res.diffs.isEmpty())
        return;
    const std::vector<TDiffKeys> keys =
        DiffKeys(res.diffs, res.images[0], res.images[1], res.iface);
    // The widths start at the lengths of the headings "Setting" and "Key" and of the first label,
    // then grow to the longest entry. The last column needs no width, as nothing follows it.
    qsizetype wName = 7, wKey = 3, wA = res.labels[0].size();
    for (qsizetype i = 0; i < res.diffs.size(); ++i) {
        wName = qMax(wName, res.diffs[i].name.size());
        wKey = qMax(wKey, keys[size_t(i)].key.size());
        wA = qMax(wA, res.diffs[i].a.size());
    }
    // A negative width pads on the right: with "Buzzer Volume" as the longest name, wName is 13
    // and "Setting" gets six spaces after it. The rows below use the same widths, so change them
    // together.
    Out(QStringLiteral("%1  %2  %3  %4")
            .arg(QStringLiteral("Setting"), -int(wName))
            .arg(QStringLiteral("Key"), -int(wKey))
            .arg(res.labels[0], -int(wA))
            .arg(res.labels[1]));
    for (qsizetype i = 0; i < res.diffs.size(); ++i) {
        const TSettingDiff &d = res.diffs[i];
        Out(QStringLiteral("%1  %2  %3  %4")
                .arg(d.name, -int(wName))
                .arg(keys[size_t(i)].key, -int(wKey))
                .arg(d.a, -int(wA))
                .arg(d.b));
    }
}

void TTextView::render()
{
    // Says the merges now if no port run was started; otherwise this does nothing.
    sayMerges();
    for (const TPortRecord &port : res.ports) {
        // Comes before the check of listed, so that a port left out of the listing still has its
        // busy lines said.
        for (const QString &line : BusyLines(res, port))
            Err(line);
        // In a watch each reader's line was already said when it finished, so repeating the
        // records here would double them.
        if (!port.listed || res.watched)
            continue;
        if (res.is(TCommandKind::Read))
            readLines(port);
        else if (res.transfer())
            transferLines(port);
    }
    // A failure that was already reported while the command ran is marked as said and is not
    // repeated.
    if (!res.failure.isEmpty() && !res.failureSaid)
        Err(res.failure);
    // Uses Put and not Err, which would put the program's name in front; the escaping and the line
    // end that Err adds are therefore done here.
    if (res.portsDone && !opt.quiet)
        Put(stderr, trace::Escaped(Summary(res)).toLocal8Bit() + '\n');
    if (!res.traceFailure.isEmpty())
        Err(res.traceFailure);
    // Each command shows its data only if the run got far enough to have it. An export written to
    // a file leaves standard output empty, and one that is printed needs res.source to be set,
    // since it is dereferenced unchecked.
    if (res.is(TCommandKind::Ports) && res.diagnosed)
        ports();
    else if (res.is(TCommandKind::Show) && res.haveImage)
        for (const QString &line : ShowLines(res.image, res.iface))
            Out(line);
    else if (res.is(TCommandKind::Export) && res.haveImage && res.written.isEmpty())
        Put(stdout, ExportToml(res.image, res.iface, trace::Escaped(*res.source)));
    else if (res.is(TCommandKind::Diff))
        diff();
}

} // namespace

// Returns one line without a line end and without escaping; the watch passes it to Out, which does
// both.
QString WatchLine(const TRunResult &run, const TPortRecord &port)
{
    const TJobResult &r = port.job;
    QString line = r.device;
    if (!port.byId.isEmpty())
        line += QStringLiteral(" (") + port.byId + QLatin1Char(')');
    line += QStringLiteral(": ") + OutcomeName(r.outcome);
    // A failure also tells whether the reader was changed before it failed, since a job can end
    // badly after writing.
    if (r.outcome != TJobOutcome::Ok)
        return line + QStringLiteral(", ") +
               (r.changed ? QStringLiteral("changed") : QStringLiteral("not changed")) +
               QStringLiteral(": ") + r.error +
               (r.busy ? QStringLiteral(" (passed over until it is plugged in again)") : QString());
    if (!r.changed || !r.haveImage || !r.haveTarget)
        return line + QStringLiteral(", unchanged");
    // Same sides as in transferLines: a is the target and b what the reader held, so a value
    // raised from 3 to 5 reads "3 -> 5". Settings are joined with semicolons to stay on one line.
    const QList<TSettingDiff> diffs = DiffImages(r.target, r.image, run.iface);
    QStringList words;
    for (const TSettingDiff &d : diffs)
        words << QStringLiteral("%1 %2 -> %3").arg(d.name, d.b, d.a);
    return line + QStringLiteral(", changed %1 setting(s): %2")
                      .arg(diffs.size())
                      .arg(words.join(QStringLiteral("; ")));
}

std::unique_ptr<TView> MakeTextView(const TRunResult &run, const TOptions &options)
{
    return std::make_unique<TTextView>(run, options);
}
