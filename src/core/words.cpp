#include "core/words.h"

#include "core/edit.h"

#include <cstring>

namespace {

const TNameTables &Tables()
{
    static const TNameTables tables = [] {
        TNameTables t;
        BuildNameTables(t);
        return t;
    }();
    return tables;
}

// A label's caption ends in " :"; the setting's name is the caption without it.
QString NameOf(const char *form, const char *object)
{
    QString text = Caption(form, object);
    if (text.endsWith(QLatin1String(" :")))
        text.chop(2);
    return text;
}

// Captions of the Format dialog are those of field 1 (object names and texts
// numbered 1); field n's are made by putting n in place of the 1.
QString ForField(QString text, int n) { return text.replace(QLatin1Char('1'), QString::number(n)); }

QString OnOff(bool on) { return on ? QStringLiteral("On") : QStringLiteral("Off"); }

QString Rendered(const TConfigImage &image, int first, int n, qint16 mode)
{
    TCodeArea area;
    std::copy_n(image.begin() + first, n, area.code_buf.begin());
    area.code_max = qint16(n);
    area.code_mode = mode;
    RenderCodes(Tables(), area);
    const QString text = area.code_text.trimmed();
    return text.isEmpty() ? QStringLiteral("(none)") : text;
}

QString Sequence(const TConfigImage &image, int first)
{
    std::array<quint8, 5> tx{};
    std::copy_n(image.begin() + first, 5, tx.begin());
    QString text;
    for (int slot = 1; slot <= 10; ++slot) {
        const quint8 code = TxSlot(tx, slot);
        if (code == 0)
            break;
        text += TxName(code);
    }
    text = text.trimmed();
    return text.isEmpty() ? QStringLiteral("(none)") : text;
}

using Bits = std::vector<std::pair<int, quint8>>;

Bits Bytes(int first, int n)
{
    Bits bits;
    for (int i = 0; i < n; ++i)
        bits.emplace_back(first + i, quint8(0xFF));
    return bits;
}

} // namespace

const std::vector<TCaption> &CaptionTable()
{
    static const std::vector<TCaption> table = {
        {"Main", "GroupBox1", "Interface Type"},
        {"Main", "interface_type", "KBD Wedge"},
        {"Main", "RadioButton2", "RS232"},
        {"Main", "Label1", "Buzzer Volume :"},
        {"Main", "Label2", "Inter-Character Delay :"},
        {"Main", "auto_cap", "Capital Lock Auto-Detection"},
        {"Main", "stsp", "Transmit Start/Stop Characters"},
        {"Main", "rev_track", "Reverse Track Alignment"},
        {"Main", "scan_code", "Direct Scan Code"},
        {"Main", "no_read", "Transmit No Read Message"},
        {"Main", "Driver", "Decode USA Driver License"},
        {"Main", "decode_jis", "Decode JIS II Magnetic Card"},
        {"Main", "Track_1", "Enable Track 1 Reading"},
        {"Main", "Track_2", "Enable Track 2 Reading"},
        {"Main", "Track_3", "Enable Track 3 Reading"},
        {"Main", "Label3", "Prefix Code :"},
        {"Main", "Label4", "Interfix Code :"},
        {"Main", "Label5", "Postfix Code :"},
        {"Main", "GroupBox2", "Editing Mode"},
        {"Main", "x_edit", "Exclusive Data Editing"},
        {"Main", "edit1", "Enable Editing Format 1"},
        {"Main", "edit2", "Enable Editing Format 2"},
        {"Format", "GroupBox1", "Applicable Conditions"},
        {"Format", "single", "Single Track"},
        {"Format", "dual", "Dual Track"},
        {"Format", "Three", "Three Track"},
        {"Format", "Label1", "Max Length :"},
        {"Format", "Label2", "Min Length :"},
        {"Format", "Label3", "Matching String :"},
        {"Format", "Label4", "Matching Location :"},
        {"Format", "GroupBox2", "Field 1"},
        {"Format", "devide1", "Devide Field by :"},
        {"Format", "f1cklen", "Length"},
        {"Format", "f1ckstr", "Terminating String"},
        // Label5 names the field's second row: its text follows the division.
        {"Format", "Label5#length", "Field Length :"},
        {"Format", "Label5#string", "Field Terminating String :"},
        {"Format", "f1include", "Include Terminating String"},
        {"Format", "GroupBox6", "Additional Field"},
        {"Format", "Label15", "Additional field 1 :"},
        {"Format", "Label16", "Additional field 2 :"},
        {"Format", "Label17", "Additional field 3 :"},
        {"Format", "GroupBox7", "Field Transmission Sequence"},
    };
    return table;
}

QString Caption(const char *form, const char *object)
{
    for (const TCaption &c : CaptionTable())
        if (std::strcmp(c.form, form) == 0 && std::strcmp(c.object, object) == 0)
            return QString::fromLatin1(c.text);
    return QString();
}

const QStringList &VolumeNames()
{
    static const QStringList names{QStringLiteral("Off"), QStringLiteral("Minimum"),
                                   QStringLiteral("Medium"), QStringLiteral("Maximum")};
    return names;
}

QByteArray TSetting::raw(const TConfigImage &image) const
{
    QByteArray bytes;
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
    return InterfaceCodeMode(iface == TInterface::KbdWedge, BitOf(image[1], 6));
}

std::vector<TSetting> DescribeImage(const TConfigImage &img, TInterface iface)
{
    std::vector<TSetting> out;
    auto add = [&](QString name, QString value, Bits bits) {
        out.push_back({std::move(name), std::move(value), std::move(bits)});
    };
    auto bit = [&](const char *object, int address, int b) {
        add(NameOf("Main", object), OnOff(BitOf(img[address], b)), {{address, quint8(1 << b)}});
    };
    const qint16 mode = ShownCodeMode(img, iface);

    // The main window, left column from the top, then the right column.
    add(NameOf("Main", "Label1"), VolumeNames().at((img[1] >> 4) & 3), {{1, quint8(0x30)}});
    add(NameOf("Main", "Label2"),
        img[0] <= 200 ? QString::number(img[0])
                      : QStringLiteral("%1 (the window shows 200)").arg(img[0]),
        {{0, quint8(0xFF)}});
    bit("auto_cap", 1, 0);
    bit("stsp", 1, 1);
    bit("rev_track", 1, 2);
    bit("scan_code", 1, 6);
    bit("no_read", 1, 3);
    bit("Driver", 14, 7);
    bit("decode_jis", 1, 7);
    bit("Track_1", 14, 4);
    bit("Track_2", 14, 5);
    bit("Track_3", 14, 6);
    add(NameOf("Main", "Label3"), Rendered(img, 2, 4, mode), Bytes(2, 4));
    add(NameOf("Main", "Label4"), Rendered(img, 6, 4, mode), Bytes(6, 4));
    add(NameOf("Main", "Label5"), Rendered(img, 10, 4, mode), Bytes(10, 4));
    bit("x_edit", 14, 0);
    bit("edit1", 14, 1);
    bit("edit2", 14, 2);

    // The two editing formats, as the Format dialog shows them.
    for (int n = 1; n <= 2; ++n) {
        const TFormatMap &m = FormatMap(n);
        const QString format = QStringLiteral("Format %1 ").arg(n);
        auto name = [&](const char *object) { return format + NameOf("Format", object); };
        auto track = [&](const char *object, int b) {
            add(name(object), OnOff(BitOf(img[79], b)), {{79, quint8(1 << b)}});
        };
        track("single", m.single_bit);
        track("dual", m.dual_bit);
        track("Three", m.three_bit);
        add(name("Label1"), QString::number(img[m.max_len]), {{m.max_len, quint8(0xFF)}});
        add(name("Label2"), QString::number(img[m.min_len]), {{m.min_len, quint8(0xFF)}});
        add(name("Label3"), Rendered(img, m.match_str, 3, cmCardChar), Bytes(m.match_str, 3));
        add(name("Label4"), QString::number(img[m.match_loc]), {{m.match_loc, quint8(0xFF)}});
        for (int i = 1; i <= 4; ++i) {
            const int at = m.field1 + 3 * (i - 1);
            const quint8 d = img[at];
            const QString field = format + ForField(Caption("Format", "GroupBox2"), i) + ' ';
            auto fieldName = [&](const char *object) { return field + NameOf("Format", object); };
            add(fieldName("devide1"), Caption("Format", (d & 0x7F) ? "f1cklen" : "f1ckstr"),
                {{at, quint8(0x7F)}});
            add(fieldName("Label5#length"), QString::number(d & 0x7F), {{at, quint8(0x7F)}});
            add(fieldName("Label5#string"), Rendered(img, at + 1, 2, cmCardChar), Bytes(at + 1, 2));
            add(fieldName("f1include"), OnOff(d & 0x80), {{at, quint8(0x80)}});
        }
        static const char *const additional[] = {"Label15", "Label16", "Label17"};
        for (int i = 0; i < 3; ++i)
            add(name(additional[i]), Rendered(img, m.add_field1 + 3 * i, 3, mode),
                Bytes(m.add_field1 + 3 * i, 3));
        add(format + Caption("Format", "GroupBox7"), Sequence(img, m.tx_seq), Bytes(m.tx_seq, 5));
    }

    // Bits no control edits; they travel with the image all the same.
    add(QStringLiteral("Unused Bits"),
        QStringLiteral("byte 14 bit 3 = %1, byte 79 bit 4 = %2, byte 79 bit 5 = %3")
            .arg(int(BitOf(img[14], 3)))
            .arg(int(BitOf(img[79], 4)))
            .arg(int(BitOf(img[79], 5))),
        {{14, quint8(0x08)}, {79, quint8(0x30)}});
    return out;
}

QStringList ShowLines(const TConfigImage &image, TInterface iface)
{
    QStringList lines;
    lines << Caption("Main", "GroupBox1") + QStringLiteral(" : ") +
                 Caption("Main", iface == TInterface::KbdWedge ? "interface_type" : "RadioButton2");
    for (const TSetting &s : DescribeImage(image, iface))
        lines << s.name + QStringLiteral(" : ") + s.value;
    return lines;
}

QList<TSettingDiff> DiffImages(const TConfigImage &a, const TConfigImage &b, TInterface iface)
{
    QList<TSettingDiff> diffs;
    const std::vector<TSetting> wa = DescribeImage(a, iface);
    const std::vector<TSetting> wb = DescribeImage(b, iface);
    for (size_t i = 0; i < wa.size(); ++i) {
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
    for (const TSetting &s : DescribeImage(TConfigImage{}, TInterface::KbdWedge))
        for (const auto &[at, mask] : s.bits)
            if (at == address && !names.contains(s.name))
                names << s.name;
    return names;
}
