#include "ctl/diffkeys.h"

#include "core/textsetup.h"

#include <QJsonArray>

std::vector<TDiffKeys> DiffKeys(const QList<TSettingDiff> &diffs, const TConfigImage &a,
                                const TConfigImage &b, TInterface iface)
{
    std::vector<TDiffKeys> out;
    if (diffs.isEmpty())
        return out;
    const QJsonObject wa = ExportJsonSettings(a, iface), wb = ExportJsonSettings(b, iface);
    const QString afterEnd = QStringLiteral("after_end.");
    for (const TSettingDiff &d : diffs) {
        TDiffKeys k;
        QStringList keys;
        for (const TSettingDef &s : SettingsTable()) {
            if (s.kind == TSettingKind::Unused) {
                // The unused bits are one setting in words.
                if (d.name == s.section) {
                    k.key = s.key.section(QLatin1Char('.'), 0, 0);
                    keys << s.key;
                }
            } else if (d.name == s.name) {
                k.key = s.key;
                keys << s.key << afterEnd + s.key;
                break;
            }
        }
        // The bytes after a sequence's end are read only with the sequence.
        const bool tail = keys.size() == 2 && keys[1].startsWith(afterEnd) &&
                          wa.value(keys[1]) != wb.value(keys[1]);
        for (const QString &key : keys)
            if (wa.value(key) != wb.value(key) || (tail && key == k.key)) {
                // A key one side has not (no bytes after the end) is empty there.
                k.a[key] = wa.contains(key) ? wa.value(key) : QJsonValue(QJsonArray());
                k.b[key] = wb.contains(key) ? wb.value(key) : QJsonValue(QJsonArray());
            }
        // A view of bits another setting owns (a field's division) differs
        // where that setting does; its own value may read the same.
        if (k.a.isEmpty() && wa.contains(k.key)) {
            k.a[k.key] = wa.value(k.key);
            k.b[k.key] = wb.value(k.key);
        }
        out.push_back(std::move(k));
    }
    return out;
}
