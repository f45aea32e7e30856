// Every key of kdxctl's JSON output is written here, and only here; the
// schema is schema/kdxctl-output.schema.json.

#include "ctl/diffkeys.h"
#include "ctl/runwords.h"
#include "ctl/streams.h"
#include "ctl/view.h"

#include "core/settings.h"
#include "core/textsetup.h"
#include "core/trace.h"
#include "core/words.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonValue OrNull(const QString &s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); }

// One member of an indented object, as QJsonDocument writes it there.
QByteArray JsonMember(const QString &key, const QJsonValue &value)
{
    const QByteArray one = QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Indented);
    return one.mid(2, one.size() - 5); // without "{\n" and "\n}\n"
}

// Prints the object so that no part of it that got out claims an end the
// run did not have: the command first, then what the command gathered, and
// the error and the exit status last, written only once all before them
// went out. (A standard output that fails on the way cuts the object off
// before its status; the run then ends with the file error.)
void PrintJson(QJsonObject o)
{
    const QJsonValue command = o.take(QStringLiteral("command"));
    const QJsonValue error = o.take(QStringLiteral("error"));
    const QJsonValue status = o.take(QStringLiteral("exit_status"));
    QByteArray head = "{\n" + JsonMember(QStringLiteral("command"), command) + ",\n";
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        head += JsonMember(it.key(), it.value()) + ",\n";
    Put(stdout, head);
    if (!FlushOut())
        return;
    Put(stdout, JsonMember(QStringLiteral("error"), error) + ",\n" +
                    JsonMember(QStringLiteral("exit_status"), status) + "\n}\n");
    FlushOut();
}

class TJsonView final : public TView
{
public:
    explicit TJsonView(const TRunResult &run) : res(run) {}
    // Nothing is shown while the ports run.
    TRunWatcher *watcher() override { return nullptr; }
    void render() override;

private:
    [[nodiscard]] QJsonObject port(const TPortRecord &p) const;
    [[nodiscard]] QJsonArray skipped() const;
    [[nodiscard]] QJsonArray merged() const;
    [[nodiscard]] QJsonArray ports() const;
    // The run's error line, null exactly when the run did its work.
    [[nodiscard]] QString error() const;

    const TRunResult &res;
};

// Where the reader differed from what was to be written (a text that names
// some settings was put on what this reader held): each difference in words
// and by its keys, before (the reader as it was) and after (as the file has it).
QJsonArray PortDifferences(const TJobResult &r, TInterface iface)
{
    QJsonArray diffs;
    if (!r.haveImage || !r.haveTarget)
        return diffs;
    const QList<TSettingDiff> list = DiffImages(r.target, r.image, iface);
    const std::vector<TDiffKeys> keys = DiffKeys(list, r.target, r.image, iface);
    for (qsizetype i = 0; i < list.size(); ++i)
        diffs.append(QJsonObject{{QStringLiteral("setting"), list[i].name},
                                 {QStringLiteral("file"), list[i].a},
                                 {QStringLiteral("reader"), list[i].b},
                                 {QStringLiteral("key"), keys[size_t(i)].key},
                                 {QStringLiteral("before"), keys[size_t(i)].b},
                                 {QStringLiteral("after"), keys[size_t(i)].a}});
    return diffs;
}

QJsonObject TJsonView::port(const TPortRecord &p) const
{
    const TJobResult &r = p.job;
    const bool read = res.is(TCommandKind::Read);
    QJsonObject o;
    o[QStringLiteral("device")] = r.device;
    o[QStringLiteral("by_id")] = OrNull(res.watched ? p.byId : ByIdName(r.device, res.byIdDir));
    o[QStringLiteral("outcome")] = OutcomeName(r.outcome);
    o[QStringLiteral("changed")] = read ? false : r.changed; // a read writes nothing to it
    o[QStringLiteral("error")] = OrNull(r.error);
    // Where a port failed; nothing where it did its work (or never opened).
    const bool failed = r.outcome != TJobOutcome::Ok && r.outcome != TJobOutcome::Different;
    o[QStringLiteral("phase")] = failed ? OrNull(r.phase) : QJsonValue();
    o[QStringLiteral("address")] = failed && r.address >= 0 ? QJsonValue(r.address) : QJsonValue();
    o[QStringLiteral("differences")] = read ? QJsonArray() : PortDifferences(r, res.iface);
    QJsonArray mismatches;
    for (const TMismatch &m : r.mismatches)
        mismatches.append(QJsonObject{
            {QStringLiteral("address"), m.address},
            {QStringLiteral("written"), m.written},
            {QStringLiteral("read"), m.read},
            {QStringLiteral("settings"), QJsonArray::fromStringList(SettingsAt(m.address))}});
    o[QStringLiteral("mismatches")] = mismatches;
    if (!read)
        o[QStringLiteral("bytes_written")] = r.bytesWritten;
    if (read) {
        o[QStringLiteral("file")] = OrNull(p.file);
        if (r.outcome == TJobOutcome::Ok) {
            QJsonArray bytes;
            for (quint8 b : r.image)
                bytes.append(int(b));
            o[QStringLiteral("image")] = bytes;
        }
    }
    return o;
}

QJsonArray TJsonView::skipped() const
{
    QJsonArray list;
    if (!res.discovering)
        return list;
    for (const TPortRecord &p : res.ports)
        for (const TSkippedPort &s : p.job.skipped)
            list.append(
                QJsonObject{{QStringLiteral("device"), s.device},
                            {QStringLiteral("com"), res.all ? QJsonValue() : QJsonValue(s.com)},
                            {QStringLiteral("why"), s.why}});
    return list;
}

QJsonArray TJsonView::merged() const
{
    QJsonArray list;
    for (const TMerge &m : res.merges)
        list.append(QJsonObject{{QStringLiteral("device"), m.device},
                                {QStringLiteral("names"), QJsonArray::fromStringList(m.names)}});
    return list;
}

QJsonArray TJsonView::ports() const
{
    QJsonArray list;
    for (const TPortReport &r : res.reports) {
        QJsonObject o{
            {QStringLiteral("device"), r.device},
            {QStringLiteral("name"), r.name},
            {QStringLiteral("com"), r.com ? QJsonValue(r.com) : QJsonValue()},
            {QStringLiteral("target"), OrNull(r.target)},
            {QStringLiteral("by_id"), OrNull(r.byId)},
            {QStringLiteral("description"), OrNull(r.description)},
            {QStringLiteral("manufacturer"), OrNull(r.manufacturer)},
            {QStringLiteral("serial_number"), OrNull(r.serialNumber)},
            {QStringLiteral("vendor_id"), r.vendorId >= 0 ? QJsonValue(r.vendorId) : QJsonValue()},
            {QStringLiteral("product_id"),
             r.productId >= 0 ? QJsonValue(r.productId) : QJsonValue()},
            {QStringLiteral("state"), StateName(r.state)},
            {QStringLiteral("detail"), OrNull(r.detail)},
            {QStringLiteral("fix"), OrNull(r.fix)},
            {QStringLiteral("group"), OrNull(r.access.group)},
            {QStringLiteral("in_group"), r.access.inGroup},
            {QStringLiteral("holders"), QJsonArray::fromStringList(r.holders)},
            {QStringLiteral("lock_file"), OrNull(r.lockFile)},
        };
        if (r.probed)
            o[QStringLiteral("probe")] =
                QJsonObject{{QStringLiteral("reply"), Printable(r.reply)},
                            {QStringLiteral("reader"), r.reader},
                            {QStringLiteral("interrupted"), r.probeInterrupted}};
        else
            o[QStringLiteral("probe")] = QJsonValue();
        list.append(o);
    }
    return list;
}

QString TJsonView::error() const
{
    if (!res.failure.isEmpty())
        return res.failure;
    if (!Worked(res.status)) {
        // The one failing port's own line, or the summary of several.
        if (res.portsDone) {
            QStringList failures;
            for (const TPortRecord &p : res.ports)
                if (p.listed && !p.job.error.isEmpty())
                    failures << QStringLiteral("%1: %2").arg(p.job.device, p.job.error);
            return failures.size() == 1 ? failures.front() : Summary(res);
        }
        if (res.is(TCommandKind::Ports))
            return res.signal ? QStringLiteral("interrupted")
                   : res.probed
                       ? QStringLiteral("no reader answers on any port in %1").arg(res.devDir)
                       : QStringLiteral("no port opens in %1").arg(res.devDir);
    }
    return res.traceFailure;
}

void TJsonView::render()
{
    // What standard error carries with --json: the lines of a run that fails
    // as a whole, and the ports passed over.
    for (const QString &line : MergeLines(res))
        Err(line);
    for (const TPortRecord &p : res.ports)
        for (const QString &line : BusyLines(res, p))
            Err(line);
    if (!res.failure.isEmpty() && !res.failureSaid)
        Err(res.failure);
    if (!res.traceFailure.isEmpty())
        Err(res.traceFailure);

    // The fields every run of a command has are there even when it ended early.
    QJsonObject o;
    if (res.transfer()) {
        QJsonArray list;
        bool changed = false;
        for (const TPortRecord &p : res.ports)
            if (p.listed) {
                list.append(port(p));
                changed = changed || (!res.is(TCommandKind::Read) && p.job.changed);
            }
        o[QStringLiteral("ports")] = list;
        o[QStringLiteral("changed")] = changed;
        if (!res.is(TCommandKind::Read))
            o[QStringLiteral("file")] = res.file ? QJsonValue(*res.file) : QJsonValue();
        if (res.portsDone) {
            o[QStringLiteral("summary")] = Summary(res);
            o[QStringLiteral("merged")] = merged();
            o[QStringLiteral("skipped")] = skipped();
        }
    } else if (res.is(TCommandKind::Ports)) {
        o[QStringLiteral("ports")] = ports();
    } else if (res.kind) {
        if (res.readerTried)
            o[QStringLiteral("skipped")] = skipped();
        if (res.is(TCommandKind::Show) && res.haveImage) {
            QJsonArray settings;
            for (const TSetting &s : DescribeImage(res.image, res.iface))
                settings.append(QJsonObject{{QStringLiteral("name"), s.name},
                                            {QStringLiteral("value"), s.value}});
            o[QStringLiteral("source")] = *res.source;
            o[QStringLiteral("interface")] = InterfaceName(res.iface);
            o[QStringLiteral("settings")] = settings;
        }
        if (res.is(TCommandKind::Export)) {
            if (res.source) {
                o[QStringLiteral("source")] = *res.source;
                o[QStringLiteral("file")] = OrNull(res.written);
            }
            if (res.haveImage) {
                o[QStringLiteral("interface")] = InterfaceName(res.iface);
                o[QStringLiteral("settings")] = ExportJsonSettings(res.image, res.iface);
            }
        }
        if (res.is(TCommandKind::Diff) && res.compared) {
            QJsonArray list;
            const std::vector<TDiffKeys> keys =
                DiffKeys(res.diffs, res.images[0], res.images[1], res.iface);
            for (qsizetype i = 0; i < res.diffs.size(); ++i)
                list.append(QJsonObject{{QStringLiteral("setting"), res.diffs[i].name},
                                        {QStringLiteral("a"), res.diffs[i].a},
                                        {QStringLiteral("b"), res.diffs[i].b},
                                        {QStringLiteral("key"), keys[size_t(i)].key},
                                        {QStringLiteral("before"), keys[size_t(i)].a},
                                        {QStringLiteral("after"), keys[size_t(i)].b}});
            o[QStringLiteral("a")] = res.labels[0];
            o[QStringLiteral("b")] = res.labels[1];
            o[QStringLiteral("equal")] = res.diffs.isEmpty();
            o[QStringLiteral("differences")] = list;
        }
    }

    // Standard error is done with (nothing more is said there unless
    // standard output fails, and then the object does not get out): a
    // failure there is in the object as it is in the exit status.
    int status = res.exitStatus();
    QString line = error();
    if (QString lost; ErrorStreamFailed(lost)) {
        status = Worst(status, kExitFile);
        line = line.isEmpty() ? lost + QStringLiteral("; its messages are lost")
                              : line + QStringLiteral("; besides, ") + lost;
    }
    o[QStringLiteral("command")] = OrNull(res.command);
    o[QStringLiteral("exit_status")] = status;
    o[QStringLiteral("error")] =
        Worked(status)
            ? QJsonValue()
            : QJsonValue(line.isEmpty() ? QStringLiteral("failed with exit status %1").arg(status)
                                        : line);
    PrintJson(o);
}

} // namespace

QByteArray WatchLogRecord(const TRunResult &run, const TPortRecord &p, const QString &setup,
                          const QDateTime &at)
{
    const TJobResult &r = p.job;
    const QJsonArray diffs = PortDifferences(r, run.iface);
    const TConfigImage &image = r.target;
    const QByteArray bytes(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
    const QJsonObject o{
        {QStringLiteral("time"), at.toString(Qt::ISODateWithMs)},
        {QStringLiteral("device"), r.device},
        {QStringLiteral("by_id"), OrNull(p.byId)},
        {QStringLiteral("outcome"), OutcomeName(r.outcome)},
        {QStringLiteral("changed"), r.changed},
        {QStringLiteral("bytes_written"), r.bytesWritten},
        {QStringLiteral("differences"), diffs},
        {QStringLiteral("error"), OrNull(r.error)},
        {QStringLiteral("setup"), setup},
        // What was to be written: a setup that names some settings goes on
        // what each reader held. Not known for a reader never read.
        {QStringLiteral("setup_sha256"),
         r.haveTarget ? QJsonValue(QString::fromLatin1(
                            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))
                      : QJsonValue()},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::unique_ptr<TView> MakeJsonView(const TRunResult &run)
{
    return std::make_unique<TJsonView>(run);
}
