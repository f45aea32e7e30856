/*
 * Turns a setup image into text, as TOML or as a flat JSON object. Values() walks the settings
 * table once and makes an ordered list of keys, JSON values and comments; both exporters render
 * that list, so their keys and values have one source. ExportToml regroups it by table and adds
 * headings and comments, while ExportJsonSettings keeps only keys and values. Saving is a separate
 * step that takes finished bytes.
 */
#include "core/textsetup.h"

#include "core/textread.h"

#include <QJsonArray>

namespace {

QString TomlString(const QString &s)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// One written value: a string, a number or a list of numbers.
struct TWritten {
    QString key;
    QJsonValue value;
    QString comment;
    // Heading of the group the setting stands in; empty means no heading. Like the comment, it
    // reaches TOML only.
    QString box;
};

QString TomlValue(const QJsonValue &v)
{
    if (v.isString())
        return TomlString(v.toString());
    if (v.isArray()) {
        QStringList parts;
        for (const QJsonValue &x : v.toArray())
            parts << QString::number(x.toInteger());
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return QString::number(v.toInteger());
}

// The cast through quint8 keeps bytes from 0x80 up positive: where char is signed, 0xFF would
// otherwise come out as -1, not 255.
QJsonArray Numbers(const QByteArray &bytes)
{
    QJsonArray a;
    for (const char b : bytes)
        a.append(int(quint8(b)));
    return a;
}

// A value as the text writes it, in JSON's terms (TOML is written from those).
QJsonValue Json(const TTextValue &t)
{
    switch (t.type) {
    case TTextValue::Type::Words:
        return t.words;
    case TTextValue::Type::Number:
        return t.number;
    case TTextValue::Type::Boolean:
        return t.boolean;
    case TTextValue::Type::List: {
        QJsonArray a;
        for (const qint64 n : t.list)
            a.append(n);
        return a;
    }
    case TTextValue::Type::Other:
        break;
    }
    return QJsonValue();
}

// Stands in for a missing caption. Bits count from 0 at the low end: address 5 with mask 0x06
// gives "byte 5 bits 1, 2", and address 10 with length 3 gives "bytes 10 to 12".
QString Where(const TSettingDef &d)
{
    if (d.length > 1)
        return QStringLiteral("bytes %1 to %2").arg(d.address).arg(d.address + d.length - 1);
    if (d.mask == 0xFF)
        return QStringLiteral("byte %1").arg(d.address);
    QStringList bits;
    for (int b = 0; b < 8; ++b)
        if (d.mask & (1 << b))
            bits << QString::number(b);
    return QStringLiteral("byte %1 bit%2 %3")
        .arg(d.address)
        .arg(bits.size() > 1 ? QStringLiteral("s") : QString())
        .arg(bits.join(u", "));
}

// Every value of `image` as it is written, the [after_end] ones last.
std::vector<TWritten> Values(const TConfigImage &image, TInterface iface)
{
    std::vector<TWritten> out, tails;
    const qint16 interfaceMode = InterfaceModeOf(image, iface);
    out.push_back({kInterfaceKey, InterfaceName(iface),
                   QStringLiteral("Interface Type: the code mode of the code names"), QString()});
    for (const TSettingDef &d : SettingsTable()) {
        const TSettingValue v = d.get(image);
        QString note;
        const QJsonValue written = Json(d.write(v, interfaceMode, &note));
        QString comment = d.caption.isEmpty() ? Where(d) : d.caption;
        if (!note.isEmpty())
            comment += QStringLiteral(" (%1)").arg(note);
        out.push_back({d.key, written, comment, d.box});
        if (!d.endsAtZero())
            continue;
        // With no zero the sequence fills its whole field, so mid() starts past the end and gives
        // an empty tail. Otherwise, bytes 65 0 7 0 9 0 at address 20 give count 1 and, once the
        // closing zeros are cut, the tail 7 0 9, stated as bytes 22 to 24. Zeros inside the tail
        // stay, as they hold the later bytes in place.
        const qsizetype zero = v.bytes.indexOf('\0');
        const int count = int(zero < 0 ? v.bytes.size() : zero);
        QByteArray tail = v.bytes.mid(count + 1);
        while (tail.endsWith('\0'))
            tail.chop(1);
        if (!tail.isEmpty())
            tails.push_back({kAfterEnd + QLatin1Char('.') + d.key, Numbers(tail),
                             QStringLiteral("%1: bytes %2 to %3, after the ending 0")
                                 .arg(d.name)
                                 .arg(d.address + count + 1)
                                 .arg(d.address + count + tail.size()),
                             QString()});
    }
    out.insert(out.end(), tails.begin(), tails.end());
    return out;
}

} // namespace

QByteArray ExportToml(const TConfigImage &image, TInterface iface, const QString &origin)
{
    QString out;
    // Both texts go in through one arg() call, so a "%1" inside `origin` is not taken for a
    // placeholder.
    out += QStringLiteral("# KDX 7704 setup, exported by kdxctl %1 from %2.\n")
               .arg(QStringLiteral(KDX_VERSION), origin);
    out += QStringLiteral(
        "# kdxctl write, apply, verify and diff read it back. A setup may name only some\n"
        "# settings: the others stay as the reader holds them.\n\n");
    const std::vector<TWritten> values = Values(image, iface);
    QString table, box;
    // Splits at the last dot: "format1.field2.length" belongs to table "format1.field2", and a key
    // without a dot to the unnamed top table.
    auto tableOf = [](const QString &key) {
        const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
        return dot < 0 ? QString() : key.left(dot);
    };
    // Keys are grouped by their table (TOML has no way back to a table once
    // another has begun), each table in the order of its first key.
    QStringList tables;
    // The interface key comes first and has no dot, so the top table leads; TOML would count its
    // keys to another table if they followed a header.
    for (const TWritten &w : values)
        if (!tables.contains(tableOf(w.key)))
            tables << tableOf(w.key);
    for (const QString &t : tables) {
        if (!t.isEmpty()) {
            out += QStringLiteral("\n[%1]\n").arg(t);
            if (t == kAfterEnd)
                out += QStringLiteral("# Bytes after a code sequence's ending 0: the window "
                                      "shows none of them,\n# the reader keeps them.\n");
        }
        // Cleared so that a group running on into a new table gets its heading again there.
        box.clear();
        for (const TWritten &w : values) {
            if (tableOf(w.key) != t)
                continue;
            if (w.box != box && !w.box.isEmpty())
                out += QStringLiteral("# %1\n").arg(w.box);
            box = w.box;
            const QString line = (t.isEmpty() ? w.key : w.key.mid(t.size() + 1)) +
                                 QStringLiteral(" = ") + TomlValue(w.value);
            // Padding only lines the comments up; a line over 40 characters is not cut.
            out += line.leftJustified(40) + QStringLiteral(" # ") + w.comment + QLatin1Char('\n');
        }
    }
    return out.toUtf8();
}

// Dotted keys stay whole as member names, with no nesting. QJsonObject sorts its members by key,
// so the table's order is not kept.
QJsonObject ExportJsonSettings(const TConfigImage &image, TInterface iface)
{
    QJsonObject o;
    for (const TWritten &w : Values(image, iface))
        o[w.key] = w.value;
    return o;
}

TFileResult WriteTextFile(const QString &path, const QByteArray &text)
{
    return WriteWholeFile(path, text);
}
