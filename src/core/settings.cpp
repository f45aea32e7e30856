#include "core/settings.h"

#include "core/settingrows.h"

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

// The rows, each with its name.
std::vector<TSettingDef> MakeTable()
{
    std::vector<TSettingDef> table = SettingRows();
    for (TSettingDef &s : table)
        if (s.name.isEmpty())
            s.name = Named(s.section, s.caption);
    return table;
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
