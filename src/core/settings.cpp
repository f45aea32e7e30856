#include "core/settings.h"

#include <QHash>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const QString kMain = QStringLiteral("Main");
const QString kFormat = QStringLiteral("Format");
const QString kOn = QStringLiteral("On");
const QString kOff = QStringLiteral("Off");

// A caption ends in " :" when it is a label's; the setting's name drops it.
QString Named(const QString &section, const QString &caption)
{
    QString name = caption;
    if (name.endsWith(QLatin1String(" :")))
        name.chop(2);
    return section.isEmpty() ? name : section + QLatin1Char(' ') + name;
}

// Where editing format n lies in the image; everything else about a format's
// settings is the same for both.
struct TFormatPlaces {
    int min_len, max_len, match_str, field1, add_field1, tx_seq, match_loc;
    int single_bit, dual_bit, three_bit;
};
constexpr TFormatPlaces kFormatPlaces[2] = {
    {15, 16, 17, 25, 37, 46, 77, 0, 1, 6},
    {20, 21, 22, 51, 63, 72, 78, 2, 3, 7},
};

std::vector<TSettingDef> MakeTable()
{
    std::vector<TSettingDef> t;
    TSettingDef d;
    // Fills the common part of an entry; the caller adds the rest.
    auto add = [&](const QString &key, TSettingKind kind, const QString &form,
                   const QString &object, const QString &captionObject, const QString &caption,
                   TControl control, int address, int length, quint8 mask) -> TSettingDef & {
        d = TSettingDef{};
        d.key = key;
        d.kind = kind;
        d.form = form;
        d.object = object;
        d.captionObject = captionObject;
        d.caption = caption;
        d.control = control;
        d.address = address;
        d.length = length;
        d.mask = mask;
        t.push_back(d);
        return t.back();
    };
    auto main = [&](const char *key, TSettingKind kind, const char *object,
                    const char *captionObject, const char *caption, TControl control, int address,
                    int length, quint8 mask) -> TSettingDef & {
        TSettingDef &s = add(QLatin1String(key), kind, kMain, QLatin1String(object),
                             QLatin1String(captionObject), QLatin1String(caption), control, address,
                             length, mask);
        s.name = Named(QString(), s.caption);
        return s;
    };
    auto box = [&](const char *key, const char *object, const char *caption, int address,
                   quint8 mask) -> TSettingDef & {
        return main(key, TSettingKind::OnOff, object, object, caption, TControl::CheckBox, address,
                    1, mask);
    };
    auto codes = [&](TSettingDef &s, TCodeRule rule, const QString &title) {
        s.codeRule = rule;
        s.editTitle = title;
    };

    // The main window, left column from the top, then the right column.
    {
        TSettingDef &s = main("buzzer_volume", TSettingKind::Choice, "volume", "Label1",
                              "Buzzer Volume :", TControl::DropDown, 1, 1, 0x30);
        s.choices = {QStringLiteral("Off"), QStringLiteral("Minimum"), QStringLiteral("Medium"),
                     QStringLiteral("Maximum")};
    }
    {
        TSettingDef &s = main("inter_character_delay", TSettingKind::Number, "delay", "Label2",
                              "Inter-Character Delay :", TControl::SpinEdit, 0, 1, 0xFF);
        s.maximum = 200;
    }
    box("capital_lock_auto_detection", "auto_cap", "Capital Lock Auto-Detection", 1, 0x01);
    box("transmit_start_stop_characters", "stsp", "Transmit Start/Stop Characters", 1, 0x02);
    box("reverse_track_alignment", "rev_track", "Reverse Track Alignment", 1, 0x04);
    box("direct_scan_code", "scan_code", "Direct Scan Code", 1, 0x40);
    box("transmit_no_read_message", "no_read", "Transmit No Read Message", 1, 0x08);
    box("decode_usa_driver_license", "Driver", "Decode USA Driver License", 14, 0x80);
    box("decode_jis_ii_magnetic_card", "decode_jis", "Decode JIS II Magnetic Card", 1, 0x80);
    box("enable_track1_reading", "Track_1", "Enable Track 1 Reading", 14, 0x10);
    box("enable_track2_reading", "Track_2", "Enable Track 2 Reading", 14, 0x20);
    box("enable_track3_reading", "Track_3", "Enable Track 3 Reading", 14, 0x40);
    codes(main("prefix_code", TSettingKind::Codes, "prefix", "Label3",
               "Prefix Code :", TControl::CodeField, 2, 4, 0xFF),
          TCodeRule::Interface, QStringLiteral("Prefix Code Setting"));
    codes(main("interfix_code", TSettingKind::Codes, "interfix", "Label4",
               "Interfix Code :", TControl::CodeField, 6, 4, 0xFF),
          TCodeRule::Interface, QStringLiteral("Interfix Code Setting"));
    codes(main("postfix_code", TSettingKind::Codes, "postfix", "Label5",
               "Postfix Code :", TControl::CodeField, 10, 4, 0xFF),
          TCodeRule::Interface, QStringLiteral("Postfix Code Setting"));
    box("exclusive_data_editing", "x_edit", "Exclusive Data Editing", 14, 0x01).box =
        QStringLiteral("Editing Mode");
    box("enable_editing_format1", "edit1", "Enable Editing Format 1", 14, 0x02).box =
        QStringLiteral("Editing Mode");
    box("enable_editing_format2", "edit2", "Enable Editing Format 2", 14, 0x04).box =
        QStringLiteral("Editing Mode");

    // The two editing formats, as the Format dialog shows them.
    for (int n = 1; n <= 2; ++n) {
        const TFormatPlaces &p = kFormatPlaces[n - 1];
        const QString prefix = QStringLiteral("format%1.").arg(n);
        const QString section = QStringLiteral("Format %1").arg(n);
        auto item = [&](const QString &key, TSettingKind kind, const QString &object,
                        const QString &captionObject, const QString &caption, const QString &group,
                        const QString &inSection, TControl control, int address, int length,
                        quint8 mask) -> TSettingDef & {
            TSettingDef &s = add(prefix + key, kind, kFormat, object, captionObject, caption,
                                 control, address, length, mask);
            s.format = n;
            s.section = inSection;
            s.box = group;
            s.name = Named(inSection, caption);
            return s;
        };
        const QString conditions = QStringLiteral("Applicable Conditions");
        auto track = [&](const char *key, const char *object, const char *caption, int bit) {
            item(QLatin1String(key), TSettingKind::OnOff, QLatin1String(object),
                 QLatin1String(object), QLatin1String(caption), conditions, section,
                 TControl::CheckBox, 79, 1, quint8(1 << bit));
        };
        auto number = [&](const char *key, const char *object, const char *label,
                          const char *caption, int address) {
            item(QLatin1String(key), TSettingKind::Number, QLatin1String(object),
                 QLatin1String(label), QLatin1String(caption), conditions, section,
                 TControl::SpinEdit, address, 1, 0xFF)
                .maximum = 255;
        };
        track("single_track", "single", "Single Track", p.single_bit);
        track("dual_track", "dual", "Dual Track", p.dual_bit);
        track("three_track", "Three", "Three Track", p.three_bit);
        number("max_length", "max", "Label1", "Max Length :", p.max_len);
        number("min_length", "min", "Label2", "Min Length :", p.min_len);
        codes(item(QStringLiteral("matching_string"), TSettingKind::Codes,
                   QStringLiteral("matchstr"), QStringLiteral("Label3"),
                   QStringLiteral("Matching String :"), conditions, section, TControl::CodeField,
                   p.match_str, 3, 0xFF),
              TCodeRule::CardChar, QStringLiteral("Matching String Setting"));
        number("matching_location", "matchloc", "Label4", "Matching Location :", p.match_loc);

        static const char *const modeLabels[] = {"Label5", "Label8", "Label10", "Label14"};
        for (int i = 1; i <= 4; ++i) {
            const int at = p.field1 + 3 * (i - 1);
            const QString field = QStringLiteral("field%1.").arg(i);
            const QString group = QStringLiteral("Field %1").arg(i);
            const QString fieldSection = section + QLatin1Char(' ') + group;
            auto control = [i](const char *pattern) { return QString::fromLatin1(pattern).arg(i); };
            const QString modeLabel = QLatin1String(modeLabels[i - 1]);
            {
                TSettingDef &s =
                    item(field + QLatin1String("divide"), TSettingKind::Choice, control("f%1cklen"),
                         control("devide%1"), QStringLiteral("Devide Field by :"), group,
                         fieldSection, TControl::Division, at, 1, 0x7F);
                // The captions of the two radio buttons, f<n>ckstr and f<n>cklen.
                s.choices = {QStringLiteral("Terminating String"), QStringLiteral("Length")};
                s.derived = true;
            }
            item(field + QLatin1String("length"), TSettingKind::Number, control("f%1len"),
                 modeLabel, QStringLiteral("Field Length :"), group, fieldSection,
                 TControl::SpinEdit, at, 1, 0x7F)
                .maximum = 127;
            codes(item(field + QLatin1String("terminating_string"), TSettingKind::Codes,
                       control("f%1str"), modeLabel, QStringLiteral("Field Terminating String :"),
                       group, fieldSection, TControl::CodeField, at + 1, 2, 0xFF),
                  TCodeRule::CardChar,
                  QStringLiteral("Field %1 Terminating String Setting").arg(i));
            item(field + QLatin1String("include_terminating_string"), TSettingKind::OnOff,
                 control("f%1include"), control("f%1include"),
                 QStringLiteral("Include Terminating String"), group, fieldSection,
                 TControl::CheckBox, at, 1, 0x80);
        }
        static const char *const additionalLabels[] = {"Label15", "Label16", "Label17"};
        for (int i = 1; i <= 3; ++i)
            codes(item(QStringLiteral("additional_field%1").arg(i), TSettingKind::Codes,
                       QStringLiteral("af%1str").arg(i), QLatin1String(additionalLabels[i - 1]),
                       QStringLiteral("Additional field %1 :").arg(i),
                       QStringLiteral("Additional Field"), section, TControl::CodeField,
                       p.add_field1 + 3 * (i - 1), 3, 0xFF),
                  TCodeRule::Interface, QStringLiteral("Additional Field %1 Setting").arg(i));
        item(QStringLiteral("transmission_sequence"), TSettingKind::Transmission,
             QStringLiteral("transmit"), QStringLiteral("GroupBox7"),
             QStringLiteral("Field Transmission Sequence"),
             QStringLiteral("Field Transmission Sequence"), section, TControl::TransmitLine,
             p.tx_seq, 5, 0xFF);
    }

    // Bits no control edits; they travel with the image all the same.
    for (auto [address, bit] : {std::pair{14, 3}, std::pair{79, 4}, std::pair{79, 5}}) {
        TSettingDef &s = add(QStringLiteral("unused.byte%1_bit%2").arg(address).arg(bit),
                             TSettingKind::Unused, QString(), QString(), QString(), QString(),
                             TControl::None, address, 1, quint8(1 << bit));
        s.section = QStringLiteral("Unused Bits");
        s.name = QStringLiteral("byte %1 bit %2").arg(address).arg(bit);
    }
    return t;
}

struct TIndex {
    std::vector<TSettingDef> table = MakeTable();
    QHash<QString, int> byKey;
    QHash<QString, int> byControl; // "form/format/object"
    TIndex()
    {
        for (int i = 0; i < int(table.size()); ++i) {
            const TSettingDef &s = table[i];
            byKey.insert(s.key, i);
            if (!s.object.isEmpty())
                byControl.insert(s.form + QLatin1Char('/') + QString::number(s.format) +
                                     QLatin1Char('/') + s.object,
                                 i);
        }
    }
};

const TIndex &Index()
{
    static const TIndex index;
    return index;
}

[[noreturn]] void NoSuchSetting(QAnyStringView key)
{
    std::fprintf(stderr, "kdxcfg: no setting \"%s\" in the settings table\n",
                 qPrintable(key.toString()));
    std::abort();
}

const TSettingDef &Need(QAnyStringView key)
{
    const TSettingDef *s = FindSetting(key);
    if (!s)
        NoSuchSetting(key);
    return *s;
}

// One code's name without its trailing space ("[STX]"), for reading back.
struct TCodeWord {
    QString word;
    quint8 code;
};

// The names of every code of `mode`, longest first (so "[]]" is tried
// before "[]"); where two codes share a name the lower code comes first.
const std::vector<TCodeWord> &CodeWords(qint16 mode)
{
    static const auto make = [](qint16 m) {
        std::vector<TCodeWord> words;
        for (int c = 1; c <= 255; ++c) {
            const QString name = CodeName(NameTables(), m, quint8(c));
            if (name == QLatin1String("[???] "))
                continue;
            words.push_back({name.chopped(1), quint8(c)});
        }
        std::stable_sort(words.begin(), words.end(), [](const TCodeWord &a, const TCodeWord &b) {
            return a.word.size() > b.word.size();
        });
        return words;
    };
    static const std::vector<TCodeWord> all[4] = {make(cmKeyboard), make(cmAscii), make(cmScanCode),
                                                  make(cmCardChar)};
    return all[qBound(1, int(mode), 4) - 1];
}

const std::vector<TCodeWord> &TransmissionWords()
{
    static const std::vector<TCodeWord> words = [] {
        std::vector<TCodeWord> w;
        for (int c = 1; c <= 9; ++c)
            w.push_back({TxName(quint8(c)).chopped(1), quint8(c)});
        return w;
    }();
    return words;
}

QString ModeWords(qint16 mode)
{
    switch (mode) {
    case cmKeyboard:
        return QStringLiteral("the KBD Wedge key names (such as \"[Enter]\")");
    case cmAscii:
        return QStringLiteral("the RS232 ASCII names (such as \"[CR]\")");
    case cmScanCode:
        return QStringLiteral("the scan codes of \"Direct Scan Code\" (such as \"[0D]\")");
    default:
        return QStringLiteral("the card characters (such as \"[A]\")");
    }
}

// Reads names one after the other (white space between them optional) into
// at most `most` codes; false with `error` set on a name not in `words`.
bool ReadWords(const QString &text, const std::vector<TCodeWord> &words, int most,
               const QString &what, QByteArray &codes, QString *error)
{
    qsizetype pos = 0;
    while (true) {
        while (pos < text.size() && text.at(pos).isSpace())
            ++pos;
        if (pos >= text.size())
            return true;
        const auto found = std::find_if(words.begin(), words.end(), [&](const TCodeWord &w) {
            return QStringView(text).mid(pos).startsWith(w.word);
        });
        if (found == words.end()) {
            if (error) {
                qsizetype end = text.indexOf(QLatin1Char(']'), pos);
                const qsizetype space = text.indexOf(QLatin1Char(' '), pos);
                if (end < 0 || (space >= 0 && space < end))
                    end = space < 0 ? text.size() - 1 : space - 1;
                *error = QStringLiteral("%1, not \"%2\"").arg(what, text.mid(pos, end - pos + 1));
            }
            return false;
        }
        if (codes.size() >= most) {
            if (error)
                *error = QStringLiteral("at most %1 codes").arg(most);
            return false;
        }
        codes += char(found->code);
        pos += found->word.size();
    }
}

QString Quoted(const QStringList &names)
{
    QStringList q;
    for (const QString &n : names)
        q << QLatin1Char('"') + n + QLatin1Char('"');
    return q.join(QStringLiteral(", "));
}

} // namespace

QString InterfaceName(TInterface iface)
{
    return iface == TInterface::KbdWedge ? QStringLiteral("KBD Wedge") : QStringLiteral("RS232");
}

std::optional<TInterface> InterfaceNamed(const QString &name)
{
    for (TInterface i : {TInterface::KbdWedge, TInterface::Rs232})
        if (name.compare(InterfaceName(i), Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}

int TSettingDef::shift() const
{
    int s = 0;
    while (s < 7 && !((mask >> s) & 1))
        ++s;
    return s;
}

unsigned TSettingDef::storedMaximum() const
{
    if (kind == TSettingKind::OnOff || (kind == TSettingKind::Choice && derived))
        return 1;
    return unsigned(mask) >> shift();
}

std::vector<std::pair<int, quint8>> TSettingDef::bits() const
{
    std::vector<std::pair<int, quint8>> b;
    for (int i = 0; i < length; ++i)
        b.emplace_back(address + i, length == 1 ? mask : quint8(0xFF));
    return b;
}

TSettingValue TSettingDef::get(const TConfigImage &image) const
{
    TSettingValue v;
    if (kind == TSettingKind::Codes || kind == TSettingKind::Transmission) {
        v.bytes = QByteArray(reinterpret_cast<const char *>(image.data()) + address, length);
        return v;
    }
    v.number = unsigned(image[address] & mask) >> shift();
    if (derived)
        v.number = v.number != 0 ? 1 : 0;
    return v;
}

void TSettingDef::put(TConfigImage &image, const TSettingValue &value) const
{
    if (kind == TSettingKind::Codes || kind == TSettingKind::Transmission) {
        for (int i = 0; i < length; ++i)
            image[address + i] = i < value.bytes.size() ? quint8(value.bytes.at(i)) : quint8(0);
        return;
    }
    if (derived) {
        if (value.number == 0)
            image[address] = quint8(image[address] & ~mask);
        return;
    }
    image[address] = SetField(image[address], mask, shift(), value.number);
}

qint16 TSettingDef::codeMode(qint16 interfaceMode) const
{
    return codeRule == TCodeRule::CardChar ? cmCardChar : interfaceMode;
}

QString TSettingDef::render(const TSettingValue &value, qint16 interfaceMode) const
{
    switch (kind) {
    case TSettingKind::OnOff:
        return value.number ? kOn : kOff;
    case TSettingKind::Choice:
        return choices.value(int(value.number), QString::number(value.number));
    case TSettingKind::Number:
    case TSettingKind::Unused:
        return QString::number(value.number);
    case TSettingKind::Codes: {
        TCodeArea area;
        const int n = int(qMin<qsizetype>(value.bytes.size(), qsizetype(area.code_buf.size())));
        std::copy_n(value.bytes.constData(), n, area.code_buf.begin());
        area.code_max = qint16(n);
        area.code_mode = codeMode(interfaceMode);
        RenderCodes(NameTables(), area);
        return area.code_text;
    }
    case TSettingKind::Transmission: {
        std::array<quint8, 5> tx{};
        std::copy_n(value.bytes.constData(), qMin<qsizetype>(value.bytes.size(), 5), tx.begin());
        QString text;
        for (int slot = 1; slot <= 10; ++slot) {
            const quint8 code = TxSlot(tx, slot);
            if (code == 0)
                break;
            text += TxName(code);
        }
        return text;
    }
    }
    return QString();
}

std::optional<TSettingValue> TSettingDef::parse(const QString &input, qint16 interfaceMode,
                                                QString *error) const
{
    const QString text = input.trimmed();
    auto fail = [error](const QString &expected) -> std::optional<TSettingValue> {
        if (error)
            *error = expected;
        return std::nullopt;
    };
    TSettingValue v;
    switch (kind) {
    case TSettingKind::OnOff:
        if (text.compare(kOn, Qt::CaseInsensitive) == 0)
            v.number = 1;
        else if (text.compare(kOff, Qt::CaseInsensitive) != 0)
            return fail(QStringLiteral("\"On\" or \"Off\""));
        return v;
    case TSettingKind::Choice:
        for (int i = 0; i < choices.size(); ++i)
            if (text.compare(choices.at(i), Qt::CaseInsensitive) == 0) {
                v.number = unsigned(i);
                return v;
            }
        return fail(QStringLiteral("one of %1").arg(Quoted(choices)));
    case TSettingKind::Number:
    case TSettingKind::Unused: {
        bool ok = false;
        const uint n = text.toUInt(&ok, 10);
        if (!ok || n > storedMaximum() || text.startsWith(QLatin1Char('+')))
            return fail(QStringLiteral("a number from 0 to %1").arg(storedMaximum()));
        v.number = n;
        return v;
    }
    case TSettingKind::Codes: {
        const qint16 mode = codeMode(interfaceMode);
        if (!ReadWords(text, CodeWords(mode), length,
                       QStringLiteral("a code name of %1").arg(ModeWords(mode)), v.bytes, error))
            return std::nullopt;
        v.bytes.append(length - v.bytes.size(), '\0');
        return v;
    }
    case TSettingKind::Transmission: {
        QByteArray codes;
        if (!ReadWords(text, TransmissionWords(), 10,
                       QStringLiteral("one of \"[F1]\" to \"[F5]\", \"[AF1]\" to \"[AF3]\""), codes,
                       error))
            return std::nullopt;
        std::array<quint8, 5> tx{};
        for (int slot = 1; slot <= codes.size(); ++slot)
            SetTxSlot(tx, slot, quint8(codes.at(slot - 1)));
        v.bytes = QByteArray(reinterpret_cast<const char *>(tx.data()), 5);
        return v;
    }
    }
    return fail(QString());
}

bool TSettingDef::rendersExactly(const TSettingValue &value, qint16 interfaceMode) const
{
    const std::optional<TSettingValue> back = parse(render(value, interfaceMode), interfaceMode);
    return back && *back == value;
}

const std::vector<TSettingDef> &SettingsTable() { return Index().table; }

const TSettingDef *FindSetting(QAnyStringView key)
{
    const TIndex &index = Index();
    const auto it = index.byKey.constFind(key.toString());
    return it == index.byKey.cend() ? nullptr : &index.table[*it];
}

const TSettingDef *SettingOfControl(QAnyStringView form, QAnyStringView object, int format)
{
    const TIndex &index = Index();
    const int n = form == kFormat ? format : 0;
    const auto it =
        index.byControl.constFind(form.toString() + QLatin1Char('/') + QString::number(n) +
                                  QLatin1Char('/') + object.toString());
    return it == index.byControl.cend() ? nullptr : &index.table[*it];
}

QString FormatKey(int n, QAnyStringView format1Key)
{
    QString key = format1Key.toString();
    if (key.startsWith(QLatin1String("format1.")))
        key[6] = QLatin1Char(char('0' + n));
    return key;
}

unsigned SettingNumber(const TConfigImage &image, QAnyStringView key)
{
    return Need(key).get(image).number;
}

void PutSettingNumber(TConfigImage &image, QAnyStringView key, unsigned number)
{
    TSettingValue v;
    v.number = number;
    Need(key).put(image, v);
}

qint16 InterfaceModeOf(const TConfigImage &image, TInterface iface)
{
    return InterfaceCodeMode(iface == TInterface::KbdWedge,
                             SettingNumber(image, u"direct_scan_code") != 0);
}

quint8 TxSlot(const std::array<quint8, 5> &tx, int slot)
{
    const quint8 b = tx[(slot - 1) / 2];
    return slot % 2 ? quint8(b >> 4) : quint8(b & 0x0F);
}

void SetTxSlot(std::array<quint8, 5> &tx, int slot, quint8 code)
{
    quint8 &b = tx[(slot - 1) / 2];
    b = slot % 2 ? quint8((b & 0x0F) | (code << 4)) : quint8((b & 0xF0) | (code & 0x0F));
}

QString TxName(quint8 code)
{
    static const char *const names[] = {"[F1] ", "[F2] ",  "[F3] ",  "[F4] ",
                                        "[F5] ", "[AF1] ", "[AF2] ", "[AF3] "};
    return code >= 1 && code <= 8 ? QLatin1String(names[code - 1]) : QStringLiteral("[???] ");
}

const TNameTables &NameTables()
{
    static const TNameTables tables = [] {
        TNameTables t;
        BuildNameTables(t);
        return t;
    }();
    return tables;
}

const std::vector<TWindowCaption> &GroupCaptions()
{
    static const std::vector<TWindowCaption> captions = [] {
        std::vector<TWindowCaption> c = {
            {kMain, QStringLiteral("GroupBox1"), QStringLiteral("Interface Type")},
            {kMain, QStringLiteral("interface_type"), InterfaceName(TInterface::KbdWedge)},
            {kMain, QStringLiteral("RadioButton2"), InterfaceName(TInterface::Rs232)},
            {kMain, QStringLiteral("GroupBox2"), QStringLiteral("Editing Mode")},
            {kFormat, QStringLiteral("GroupBox1"), QStringLiteral("Applicable Conditions")},
        };
        for (int i = 1; i <= 4; ++i)
            c.push_back({kFormat, QStringLiteral("GroupBox%1").arg(i + 1),
                         QStringLiteral("Field %1").arg(i)});
        c.push_back({kFormat, QStringLiteral("GroupBox6"), QStringLiteral("Additional Field")});
        return c;
    }();
    return captions;
}
