/*
 * Turns the settings table into text: captions by form and object, and an image as a list of
 * names, values and bits. DescribeImage is the centre: ShowLines prints its entries, DiffImages
 * pairs two of its results by index, and SettingsAt uses just the names and bits. The pairing
 * holds because which entries come out, and in what order, depends on the table and not on the
 * image. The caption table is built once, on first use; DiffImages keeps one description per
 * thread between calls.
 */
#include "core/words.h"

#include <cstring>
#include <memory>

namespace {

// CaptionTable's texts, kept for the life of the program.
const char *Kept(const QString &text)
{
    // Each array is its own heap object, so pointers handed out earlier stay good when the vector
    // grows. No lock is taken here: the one caller runs inside the initialiser of a function
    // static, which C++ runs once.
    static std::vector<std::unique_ptr<QByteArray>> kept;
    kept.push_back(std::make_unique<QByteArray>(text.toLatin1()));
    return kept.back()->constData();
}

} // namespace

const std::vector<TCaption> &CaptionTable()
{
    static const std::vector<TCaption> table = [] {
        std::vector<TCaption> t;
        auto add = [&t](const QString &form, const QString &object, const QString &text) {
            t.push_back({Kept(form), Kept(object), Kept(text)});
        };
        // The Format dialog's captions are given once, for format 1 and its
        // field 1; the other fields are numbered alike.
        static const QStringList otherFields{
            QStringLiteral("GroupBox3"), QStringLiteral("GroupBox4"), QStringLiteral("GroupBox5")};
        for (const TWindowCaption &c : GroupCaptions())
            if (c.form == QLatin1String("Main") || !otherFields.contains(c.object))
                add(c.form, c.object, c.text);
        for (const TSettingDef &s : SettingsTable()) {
            // "format1.field1.length" passes, "format1.field2.length" does not. The dot that ends
            // the second prefix keeps a key starting "format1.field10" from passing as field 1.
            if (s.kind == TSettingKind::Unused || s.format == 2 ||
                (s.key.startsWith(QLatin1String("format1.field")) &&
                 !s.key.startsWith(QLatin1String("format1.field1."))))
                continue;
            QString object = s.captionObject;
            // A division row gives three captions: its two choices under fixed object names, then
            // its own caption below.
            if (s.control == TControl::Division) {
                add(s.form, QStringLiteral("f1ckstr"), s.choices.at(0));
                add(s.form, QStringLiteral("f1cklen"), s.choices.at(1));
            } else if (s.key.endsWith(QLatin1String(".length"))) {
                object += QLatin1String("#length");
            } else if (s.key.endsWith(QLatin1String(".terminating_string"))) {
                object += QLatin1String("#string");
            }
            add(s.form, object, s.caption);
        }
        return t;
    }();
    return table;
}

QString Caption(const char *form, const char *object)
{
    // The first match wins, so a group caption hides a settings row with the same form and object.
    // Neither argument may be null.
    for (const TCaption &c : CaptionTable())
        if (std::strcmp(c.form, form) == 0 && std::strcmp(c.object, object) == 0)
            return QString::fromLatin1(c.text);
    return QString();
}

const QStringList &VolumeNames() { return FindSetting(u"buzzer_volume")->choices; }

QByteArray TSetting::raw(const TConfigImage &image) const
{
    QByteArray bytes;
    // Masked but not shifted: 0x2D under mask 0x0C gives 0x0C. One byte per pair, in the order of
    // `bits`.
    for (const auto &[address, mask] : bits)
        bytes += char(image[address] & mask);
    return bytes;
}

QString TSetting::rawText(const TConfigImage &image) const
{
    QStringList parts;
    for (const auto &[address, mask] : bits)
        parts << QStringLiteral("%1").arg(image[address] & mask, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

qint16 ShownCodeMode(const TConfigImage &image, TInterface iface)
{
    return InterfaceModeOf(image, iface);
}

std::vector<TSetting> DescribeImage(const TConfigImage &img, TInterface iface)
{
    std::vector<TSetting> out;
    const qint16 mode = InterfaceModeOf(img, iface);
    TSetting unused{QStringLiteral("Unused Bits"), QString(), {}};
    QStringList unusedValues;
    for (const TSettingDef &s : SettingsTable()) {
        if (s.kind == TSettingKind::Unused) {
            // One line for all of them: "byte 14 bit 3 = 0, ...".
            unusedValues << s.name + QStringLiteral(" = ") + s.render(s.get(img), mode);
            // The joined entry carries the bits of all these rows, so its raw bytes change when
            // any one of them does.
            for (const auto &b : s.bits())
                unused.bits.push_back(b);
            continue;
        }
        out.push_back({s.name, s.inWords(s.get(img), mode), s.bits()});
    }
    unused.value = unusedValues.join(QStringLiteral(", "));
    out.push_back(std::move(unused));
    return out;
}

QStringList ShowLines(const TConfigImage &image, TInterface iface)
{
    QStringList lines;
    // The interface comes from the argument, not from the image, so it is no entry of
    // DescribeImage and gets its own first line.
    lines << Caption("Main", "GroupBox1") + QStringLiteral(" : ") + InterfaceName(iface);
    for (const TSetting &s : DescribeImage(image, iface))
        lines << s.name + QStringLiteral(" : ") + s.value;
    return lines;
}

QList<TSettingDiff> DiffImages(const TConfigImage &a, const TConfigImage &b, TInterface iface)
{
    QList<TSettingDiff> diffs;
    // Equal images differ in nothing; describing them is most of the work of
    // a verify or an apply that finds the reader as it should be.
    if (a == b)
        return diffs;
    // One setup file against many readers: its description is kept from
    // the last call (per thread) rather than made again for each reader.
    struct Described {
        TConfigImage image{};
        TInterface iface = TInterface::KbdWedge;
        std::vector<TSetting> words;
        // Without this flag a first call with an all-zero image and KbdWedge would match the
        // defaults, find `words` empty and report no differences.
        bool valid = false;
    };
    thread_local Described last;
    // Only `a` is kept, so the image that stays the same over many calls belongs there. The
    // interface is part of the match because the words depend on it.
    if (!last.valid || last.image != a || last.iface != iface) {
        last.words = DescribeImage(a, iface);
        last.image = a;
        last.iface = iface;
        last.valid = true;
    }
    const std::vector<TSetting> &wa = last.words;
    const std::vector<TSetting> wb = DescribeImage(b, iface);
    for (size_t i = 0; i < wa.size(); ++i) {
        // The bytes decide, not the words: two different sequences can read the same.
        if (wa[i].raw(a) == wb[i].raw(b))
            continue;
        TSettingDiff d{wa[i].name, wa[i].value, wb[i].value};
        // Bytes the window does not show (after a sequence's ending zero)
        // differ: the words alone would look alike.
        if (d.a == d.b) {
            d.a += QStringLiteral(" (bytes %1)").arg(wa[i].rawText(a));
            d.b += QStringLiteral(" (bytes %1)").arg(wb[i].rawText(b));
        }
        diffs << d;
    }
    return diffs;
}

QStringList SettingsAt(int address)
{
    QStringList names;
    // Names and bits do not depend on the image's values, so a zeroed image will do. An address
    // outside the table gives an empty list.
    for (const TSetting &s : DescribeImage(TConfigImage{}, TInterface::KbdWedge))
        for (const auto &[at, mask] : s.bits)
            if (at == address && !names.contains(s.name))
                names << s.name;
    return names;
}
