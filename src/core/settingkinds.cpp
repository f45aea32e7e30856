// A setting's value, kind by kind: where it lies in the image, how the
// window shows it and reads it back, and what a text setup may give for it
// and writes of it. What differs by kind is one traits struct a kind.

#include "core/settings.h"

#include <algorithm>
#include <cstring>

namespace {

const QString kOn = QStringLiteral("On");
const QString kOff = QStringLiteral("Off");

// One code's name without its trailing space ("[STX]"), for reading back.
struct TCodeWord {
    QString word;
    quint8 code;
};

// The names of every code of `mode`, longest first (so "[]]" is tried
// before "[]"); where two codes share a name the lower code comes first.
const std::vector<TCodeWord> &CodeWords(qint16 mode)
{
    // Starts at 1, because a 0 byte ends a code sequence and so can have no name to be read back.
    static const auto make = [](qint16 m) {
        std::vector<TCodeWord> words;
        for (int c = 1; c <= 255; ++c) {
            const QString name = CodeName(NameTables(), m, quint8(c));
            // This is the name given to codes that have none. Left out of the list, such a code
            // cannot be read back from its shown text, and WriteCodes() then turns to numbers.
            if (name == QLatin1String("[???] "))
                continue;
            words.push_back({name.chopped(1), quint8(c)});
        }
        // The sort must be stable: names of equal length stay in code order, and ReadWords() takes
        // the first match, so the lower of two codes sharing a name wins.
        std::stable_sort(words.begin(), words.end(), [](const TCodeWord &a, const TCodeWord &b) {
            return a.word.size() > b.word.size();
        });
        return words;
    };
    // The lists stand in the order of the mode numbers 1 to 4, as the return line indexes by mode
    // - 1. They are built once, on the first call. A mode outside the range is moved to the
    // nearest end: 0 uses the first list, 7 the last.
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
        // The first word that fits is taken, without trying others, which is why the lists must
        // come longest first where one name begins another.
        const auto found = std::find_if(words.begin(), words.end(), [&](const TCodeWord &w) {
            return QStringView(text).mid(pos).startsWith(w.word);
        });
        if (found == words.end()) {
            if (error) {
                // Cuts the faulty piece out for the message: up to the closing bracket, or up to a
                // space if that comes first. "Loud noise" has no bracket, so the space at 4 gives
                // end = 3 and "Loud" is quoted; "[Foo] [A]" quotes "[Foo]". With neither, the rest
                // of the text is quoted.
                qsizetype end = text.indexOf(QLatin1Char(']'), pos);
                const qsizetype space = text.indexOf(QLatin1Char(' '), pos);
                if (end < 0 || (space >= 0 && space < end))
                    end = space < 0 ? text.size() - 1 : space - 1;
                *error = QStringLiteral("%1, not \"%2\"").arg(what, text.mid(pos, end - pos + 1));
            }
            return false;
        }
        // Checked only once another name has been recognised, so white space after the last
        // permitted code is no fault. `codes` keeps what was read before a failure; the callers
        // then discard it.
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

using TValue = std::optional<TSettingValue>;

// Returns the empty value so that a parser can report and leave in one statement. `error` may be
// null when the caller does not want the reason.
TValue Fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

TSettingValue NumberValue(unsigned n)
{
    TSettingValue v;
    v.number = n;
    return v;
}

// What differs by the kind of a setting, once per kind: how its value is
// shown and read as words, what it may be (for a fault), which other forms a
// text setup may give it in (a number, true or false, a list of codes), and
// how a text setup writes it.
struct TKindTraits {
    bool bytes = false;      // the value is bytes, not a number
    bool endsAtZero = false; // a code sequence, ended by a 0 byte when shorter
    // Called without a null check, as are `parse`, `expected`, `write` and `inWords`, so a new
    // kind has to set all of them. Only `fromList` may stay null.
    QString (*render)(const TSettingDef &, const TSettingValue &, qint16 mode) = nullptr;
    TValue (*parse)(const TSettingDef &, const QString &, qint16 mode, QString *error) = nullptr;
    QString (*expected)(const TSettingDef &) = nullptr;
    // A fault in words given repeats the words ("...; not \"Loud\"").
    bool repeatsWords = false;
    bool takesNumber = false;  // a whole number given stands for its words
    bool takesBoolean = false; // true or false
    // A list of numbers given; nullptr where the kind takes none.
    TValue (*fromList)(const TSettingDef &, const QList<qint64> &, QString *error,
                       qsizetype *element) = nullptr;
    // How a text setup writes it; `note` where the window shows it otherwise.
    TTextValue (*write)(const TSettingDef &, const TSettingValue &, qint16 mode,
                        QString *note) = nullptr;
    // show's and diff's words.
    QString (*inWords)(const TSettingDef &, const TSettingValue &, qint16 mode) = nullptr;
};

TTextValue Words(const QString &text)
{
    TTextValue t;
    t.type = TTextValue::Type::Words;
    t.words = text;
    return t;
}

TTextValue WholeNumber(qint64 n)
{
    TTextValue t;
    t.type = TTextValue::Type::Number;
    t.number = n;
    return t;
}

TTextValue List(const QList<qint64> &numbers)
{
    TTextValue t;
    t.type = TTextValue::Type::List;
    t.list = numbers;
    return t;
}

QString RenderOnOff(const TSettingDef &, const TSettingValue &v, qint16)
{
    return v.number ? kOn : kOff;
}
QString RenderChoice(const TSettingDef &d, const TSettingValue &v, qint16)
{
    // A stored number beyond the list of choices is shown as the bare number: with three choices,
    // 5 gives "5".
    return d.choices.value(int(v.number), QString::number(v.number));
}
QString RenderNumber(const TSettingDef &, const TSettingValue &v, qint16)
{
    return QString::number(v.number);
}
QString RenderCodes(const TSettingDef &d, const TSettingValue &v, qint16 mode)
{
    TCodeArea area;
    // Never more than the buffer of `area` holds; a longer value is shown only in part.
    const int n = int(qMin<qsizetype>(v.bytes.size(), qsizetype(area.code_buf.size())));
    std::copy_n(v.bytes.constData(), n, area.code_buf.begin());
    area.code_max = qint16(n);
    area.code_mode = d.codeMode(mode);
    // The call with two arguments goes to a different RenderCodes(), outside this namespace, which
    // leaves its result in `area.code_text`.
    RenderCodes(NameTables(), area);
    return area.code_text;
}
std::array<quint8, 5> TxBytes(const QByteArray &bytes)
{
    // Starts from zeros, so a value shorter than five bytes leaves the remaining slots empty, and
    // a longer one is cut.
    std::array<quint8, 5> tx{};
    std::memcpy(tx.data(), bytes.constData(), std::min(size_t(bytes.size()), tx.size()));
    return tx;
}
QString RenderTransmission(const TSettingDef &, const TSettingValue &v, qint16)
{
    const std::array<quint8, 5> tx = TxBytes(v.bytes);
    QString text;
    // Five bytes hold ten slots, two to a byte. The text ends at the first empty slot, so a code
    // behind a gap is not shown; WriteTransmission() relies on noticing that.
    for (int slot = 1; slot <= 10; ++slot) {
        const quint8 code = TxSlot(tx, slot);
        if (code == 0)
            break;
        text += TxName(code);
    }
    return text;
}

TValue ParseOnOff(const TSettingDef &d, const QString &text, qint16, QString *error)
{
    if (text.compare(kOn, Qt::CaseInsensitive) == 0)
        return NumberValue(1);
    if (text.compare(kOff, Qt::CaseInsensitive) == 0)
        return NumberValue(0);
    return Fail(error, d.expected());
}
TValue ParseChoice(const TSettingDef &d, const QString &text, qint16, QString *error)
{
    // The position in the list is the number stored, so reordering `choices` changes what existing
    // images mean.
    for (int i = 0; i < d.choices.size(); ++i)
        if (text.compare(d.choices.at(i), Qt::CaseInsensitive) == 0)
            return NumberValue(unsigned(i));
    return Fail(error, d.expected());
}
TValue ParseNumber(const TSettingDef &d, const QString &text, qint16, QString *error)
{
    bool ok = false;
    const uint n = text.toUInt(&ok, 10);
    // toUInt() would accept "+5", so the sign is refused separately. The limit is what the field's
    // bits can hold, not `maximum`, so a number above what the window shows can still be given.
    if (!ok || n > d.storedMaximum() || text.startsWith(QLatin1Char('+')))
        return Fail(error, d.expected());
    return NumberValue(n);
}
TValue ParseCodes(const TSettingDef &d, const QString &text, qint16 interfaceMode, QString *error)
{
    const qint16 mode = d.codeMode(interfaceMode);
    TSettingValue v;
    if (!ReadWords(text, CodeWords(mode), d.length,
                   QStringLiteral("a code name of %1").arg(ModeWords(mode)), v.bytes, error))
        return std::nullopt;
    // Filled up with zeros to the full field, the form get() returns, so that values can be
    // compared directly. With a length of 5, codes 65 and 66 become 65, 66, 0, 0, 0. ReadWords()
    // has already kept the count within the length.
    v.bytes.append(d.length - v.bytes.size(), '\0');
    return v;
}
// Packs the codes two to a byte, the first in the high half: 1, 2, 6 become the bytes 0x12, 0x60,
// 0, 0, 0. At most ten codes fit in the five bytes; both callers check that first.
TSettingValue TxValue(const QByteArray &codes)
{
    std::array<quint8, 5> tx{};
    for (int slot = 1; slot <= codes.size(); ++slot)
        SetTxSlot(tx, slot, quint8(codes.at(slot - 1)));
    TSettingValue v;
    v.bytes = QByteArray(reinterpret_cast<const char *>(tx.data()), 5);
    return v;
}
TValue ParseTransmission(const TSettingDef &, const QString &text, qint16, QString *error)
{
    QByteArray codes;
    if (!ReadWords(text, TransmissionWords(), 10,
                   QStringLiteral("one of \"[F1]\" to \"[F5]\", \"[AF1]\" to \"[AF3]\""), codes,
                   error))
        return std::nullopt;
    return TxValue(codes);
}

QString ExpectOnOff(const TSettingDef &) { return QStringLiteral("\"On\" or \"Off\""); }
QString ExpectChoice(const TSettingDef &d)
{
    return QStringLiteral("one of %1").arg(Quoted(d.choices));
}
QString ExpectNumber(const TSettingDef &d)
{
    return QStringLiteral("a number from 0 to %1").arg(d.storedMaximum());
}
QString ExpectCodes(const TSettingDef &)
{
    return QStringLiteral("code names in a string (\"[A] [B] \") or a list of codes ([65, 66])");
}
QString ExpectTransmission(const TSettingDef &)
{
    return QStringLiteral("field names in a string (\"[F1] [F2] [AF1] \") or a list of field "
                          "codes ([1, 2, 6])");
}

// Numbers of a list each within [low, high], at most `most` of them.
bool InRange(const QList<qint64> &list, int most, const QString &items, qint64 low, qint64 high,
             const QString &item, const QString &after, QString *error, qsizetype *element)
{
    // Too many entries is a fault of the list as a whole, so `element` is not touched and keeps
    // the -1 that read() gave it.
    if (list.size() > most) {
        if (error)
            *error = QStringLiteral("expected at most %1 %2, not %3")
                         .arg(most)
                         .arg(items)
                         .arg(list.size());
        return false;
    }
    for (qsizetype k = 0; k < list.size(); ++k)
        if (list[k] < low || list[k] > high) {
            if (error)
                *error = QStringLiteral("expected %1 from %2 to %3, not %4%5")
                             .arg(item)
                             .arg(low)
                             .arg(high)
                             .arg(list[k])
                             .arg(after);
            if (element)
                *element = k;
            return false;
        }
    return true;
}
TValue CodesFromList(const TSettingDef &d, const QList<qint64> &list, QString *error,
                     qsizetype *element)
{
    // 0 is refused because it would end the sequence and hide the codes after it. The check also
    // comes before the conversion to char, which would silently cut larger numbers.
    if (!InRange(list, d.length, QStringLiteral("codes"), 1, 255, QStringLiteral("a code"),
                 QStringLiteral(" (bytes after the ending 0 go in [after_end])"), error, element))
        return std::nullopt;
    TSettingValue v;
    for (const qint64 c : list)
        v.bytes += char(c);
    v.bytes.append(d.length - v.bytes.size(), '\0');
    return v;
}
TValue TransmissionFromList(const TSettingDef &, const QList<qint64> &list, QString *error,
                            qsizetype *element)
{
    // Unlike in a code sequence, 0 is permitted: it stands for an empty slot between others. 15 is
    // the most that half a byte holds.
    if (!InRange(list, 10, QStringLiteral("field codes"), 0, 15, QStringLiteral("a field code"),
                 QString(), error, element))
        return std::nullopt;
    QByteArray codes;
    for (const qint64 c : list)
        codes += char(c);
    return TxValue(codes);
}

QString WindowShows(const QString &shown)
{
    return QStringLiteral("the window shows \"%1\"").arg(shown);
}
TTextValue WriteWords(const TSettingDef &d, const TSettingValue &v, qint16 mode, QString *)
{
    return Words(d.render(v, mode));
}
TTextValue WriteNumber(const TSettingDef &d, const TSettingValue &v, qint16, QString *note)
{
    // The field's bits may hold more than the window's limit. The stored number is written
    // unchanged, and only the note tells what the window makes of it. `note` needs no null check,
    // as write() passes a valid string.
    if (v.number > d.maximum)
        *note = QStringLiteral("the window shows %1").arg(d.maximum);
    return WholeNumber(v.number);
}
TTextValue WriteBits(const TSettingDef &, const TSettingValue &v, qint16, QString *)
{
    return WholeNumber(v.number);
}
// The codes up to the ending zero.
QByteArray Head(const QByteArray &bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}
TTextValue WriteCodes(const TSettingDef &d, const TSettingValue &v, qint16 mode, QString *note)
{
    // Bytes after the first zero are left out here, from the words as well as from the list. The
    // head is then padded with zeros again, because parse() returns values of full length and the
    // comparison below would otherwise fail.
    TSettingValue head{0, Head(v.bytes)};
    const qsizetype count = head.bytes.size();
    head.bytes.resize(d.length, '\0');
    const QString shown = d.render(head, mode);
    // Words are written only if they read back to the same bytes. If two codes share a name, the
    // higher one reads back as the lower, and a code without a name does not read back at all;
    // both cases are written as numbers.
    const std::optional<TSettingValue> back = d.parse(shown, mode);
    if (back && *back == head)
        return Words(shown);
    *note = WindowShows(shown);
    QList<qint64> codes;
    codes.reserve(count);
    // Through quint8, because char may be signed: 0xE9 has to come out as 233, not -23.
    for (qsizetype k = 0; k < count; ++k)
        codes << quint8(head.bytes.at(k));
    return List(codes);
}

TTextValue WriteTransmission(const TSettingDef &d, const TSettingValue &v, qint16 mode,
                             QString *note)
{
    // The same test by reading back. Slots 1, 0, 2 are shown as "[F1] " only, which reads back
    // without the 2, so the list [1, 0, 2] is written instead.
    const QString shown = d.render(v, mode);
    const std::optional<TSettingValue> back = d.parse(shown, mode);
    if (back && *back == v)
        return Words(shown);
    const std::array<quint8, 5> tx = TxBytes(v.bytes);
    // Finds the last slot in use. Empty slots before it must stay in the list to keep the later
    // codes in place; those after it can go, since TxValue() starts from zeros.
    int last = 0;
    for (int s = 1; s <= 10; ++s)
        if (TxSlot(tx, s) != 0)
            last = s;
    QList<qint64> codes;
    for (int s = 1; s <= last; ++s)
        codes << TxSlot(tx, s);
    *note = WindowShows(shown);
    return List(codes);
}

QString RenderedWords(const TSettingDef &d, const TSettingValue &v, qint16 mode)
{
    return d.render(v, mode);
}
QString NumberWords(const TSettingDef &d, const TSettingValue &v, qint16 mode)
{
    if (v.number > d.maximum)
        return QStringLiteral("%1 (the window shows %2)").arg(v.number).arg(d.maximum);
    return d.render(v, mode);
}
// The names end in a space, which is trimmed for display; an empty sequence becomes "(none)" so
// that the reader sees it was not forgotten.
QString SequenceWords(const TSettingDef &d, const TSettingValue &v, qint16 mode)
{
    const QString text = d.render(v, mode).trimmed();
    return text.isEmpty() ? QStringLiteral("(none)") : text;
}

// Members not named keep their defaults, so a plain number is refused for On/Off while true and
// false are accepted. The initializers have to follow the order of declaration in TKindTraits.
constexpr TKindTraits kOnOffTraits{.render = RenderOnOff,
                                   .parse = ParseOnOff,
                                   .expected = ExpectOnOff,
                                   .repeatsWords = true,
                                   .takesBoolean = true,
                                   .write = WriteWords,
                                   .inWords = RenderedWords};
constexpr TKindTraits kChoiceTraits{.render = RenderChoice,
                                    .parse = ParseChoice,
                                    .expected = ExpectChoice,
                                    .repeatsWords = true,
                                    .write = WriteWords,
                                    .inWords = RenderedWords};
constexpr TKindTraits kNumberTraits{.render = RenderNumber,
                                    .parse = ParseNumber,
                                    .expected = ExpectNumber,
                                    .repeatsWords = true,
                                    .takesNumber = true,
                                    .write = WriteNumber,
                                    .inWords = NumberWords};
// Reads like a number but is written and described as the plain stored value, without a remark on
// what the window shows.
constexpr TKindTraits kUnusedTraits{.render = RenderNumber,
                                    .parse = ParseNumber,
                                    .expected = ExpectNumber,
                                    .repeatsWords = true,
                                    .takesNumber = true,
                                    .write = WriteBits,
                                    .inWords = RenderedWords};
// `repeatsWords` stays false because the message from ReadWords() already quotes the piece that
// was wrong.
constexpr TKindTraits kCodesTraits{.bytes = true,
                                   .endsAtZero = true,
                                   .render = RenderCodes,
                                   .parse = ParseCodes,
                                   .expected = ExpectCodes,
                                   .fromList = CodesFromList,
                                   .write = WriteCodes,
                                   .inWords = SequenceWords};
// `endsAtZero` stays false: a zero byte is just two empty slots, and what follows it still belongs
// to the value.
constexpr TKindTraits kTransmissionTraits{.bytes = true,
                                          .render = RenderTransmission,
                                          .parse = ParseTransmission,
                                          .expected = ExpectTransmission,
                                          .fromList = TransmissionFromList,
                                          .write = WriteTransmission,
                                          .inWords = SequenceWords};

const TKindTraits &Traits(TSettingKind kind)
{
    switch (kind) {
    case TSettingKind::OnOff:
        return kOnOffTraits;
    case TSettingKind::Choice:
        return kChoiceTraits;
    case TSettingKind::Number:
        return kNumberTraits;
    case TSettingKind::Codes:
        return kCodesTraits;
    case TSettingKind::Transmission:
        return kTransmissionTraits;
    case TSettingKind::Unused:
        break;
    }
    return kUnusedTraits;
}
} // namespace

QString TTextValue::typeName() const
{
    switch (type) {
    case Type::Words:
        return QStringLiteral("a string");
    case Type::Number:
        return QStringLiteral("a number");
    case Type::Boolean:
        return QStringLiteral("true or false");
    case Type::List:
        return QStringLiteral("a list");
    case Type::Other:
        break;
    }
    return other;
}
int TSettingDef::shift() const
{
    // Counts the zero bits below the mask: 0x30 gives 4. The bound of 7 ends the loop for an empty
    // mask too.
    int s = 0;
    while (s < 7 && !((mask >> s) & 1))
        ++s;
    return s;
}

unsigned TSettingDef::storedMaximum() const
{
    // A derived choice counts as 0 or 1 only, matching what get() makes of it. Otherwise the limit
    // is the mask moved down: 0x30 gives 3.
    if (kind == TSettingKind::OnOff || (kind == TSettingKind::Choice && derived))
        return 1;
    return unsigned(mask) >> shift();
}

std::vector<std::pair<int, quint8>> TSettingDef::bits() const
{
    std::vector<std::pair<int, quint8>> b;
    // A setting of one byte claims only the bits of its mask, so several can share that byte; a
    // longer one claims its bytes whole.
    for (int i = 0; i < length; ++i)
        b.emplace_back(address + i, length == 1 ? mask : quint8(0xFF));
    return b;
}

TSettingValue TSettingDef::get(const TConfigImage &image) const
{
    TSettingValue v;
    if (holdsBytes()) {
        // The bytes are copied, so the value stays as it is when the image changes later.
        v.bytes = QByteArray(reinterpret_cast<const char *>(image.data()) + address, length);
        return v;
    }
    // With mask 0x30, an image byte of 0x25 gives 0x20, moved down by 4 to 2. If the setting is
    // derived, that 2 is then reduced to 1.
    v.number = unsigned(image[address] & mask) >> shift();
    if (derived)
        v.number = v.number != 0 ? 1 : 0;
    return v;
}

void TSettingDef::put(TConfigImage &image, const TSettingValue &value) const
{
    if (holdsBytes()) {
        // The whole field is written: a shorter value is filled up with zeros, so no old bytes
        // remain behind it, and bytes beyond the length are ignored.
        for (int i = 0; i < length; ++i)
            image[address + i] = i < value.bytes.size() ? quint8(value.bytes.at(i)) : quint8(0);
        return;
    }
    // get() reduces the bits to 0 or 1, so a nonzero value no longer says which bits to set, and
    // the image is left as it is. Only 0 has an effect: it clears the field. After putting 1 into
    // a cleared field, get() therefore still gives 0.
    if (derived) {
        if (value.number == 0)
            image[address] = quint8(image[address] & ~mask);
        return;
    }
    image[address] = SetField(image[address], mask, shift(), value.number);
}

qint16 TSettingDef::codeMode(qint16 interfaceMode) const
{
    // Card characters have their own names whatever the interface; other code settings follow the
    // interface in use.
    return codeRule == TCodeRule::CardChar ? cmCardChar : interfaceMode;
}

QString TSettingDef::render(const TSettingValue &value, qint16 interfaceMode) const
{
    return Traits(kind).render(*this, value, interfaceMode);
}

std::optional<TSettingValue> TSettingDef::parse(const QString &input, qint16 interfaceMode,
                                                QString *error) const
{
    // White space around the input is removed here once for all kinds, so " 5 " is accepted as a
    // number.
    return Traits(kind).parse(*this, input.trimmed(), interfaceMode, error);
}

// False when the shown text loses something, such as a choice number that is not in the list.
bool TSettingDef::rendersExactly(const TSettingValue &value, qint16 interfaceMode) const
{
    const std::optional<TSettingValue> back = parse(render(value, interfaceMode), interfaceMode);
    return back && *back == value;
}

bool TSettingDef::holdsBytes() const { return Traits(kind).bytes; }

bool TSettingDef::endsAtZero() const { return Traits(kind).endsAtZero; }

QString TSettingDef::inWords(const TSettingValue &value, qint16 interfaceMode) const
{
    return Traits(kind).inWords(*this, value, interfaceMode);
}

QString TSettingDef::expected() const { return Traits(kind).expected(*this); }

std::optional<TSettingValue> TSettingDef::read(const TTextValue &given, qint16 interfaceMode,
                                               QString *error, qsizetype *element) const
{
    const TKindTraits &traits = Traits(kind);
    // -1 means that no single list entry is at fault; only fromList() sets an index.
    if (element)
        *element = -1;
    const auto notThat = [&] {
        return Fail(error, QStringLiteral("expected %1, not %2").arg(expected(), given.typeName()));
    };
    switch (given.type) {
    case TTextValue::Type::Words:
    case TTextValue::Type::Number: {
        const bool words = given.type == TTextValue::Type::Words;
        if (!words && !traits.takesNumber)
            return notThat();
        // A number is turned into text and takes the same way through parse(), so it meets the
        // same limits as words do: -3 becomes "-3", which toUInt() refuses.
        const QString text = words ? given.words : QString::number(given.number);
        QString why;
        const std::optional<TSettingValue> v = parse(text, interfaceMode, &why);
        if (v)
            return v;
        // Kinds whose parser only says what it expects get the given text added, as in: expected
        // "On" or "Off"; not "Loud".
        if (!traits.repeatsWords)
            return Fail(error, QStringLiteral("expected %1").arg(why));
        return Fail(error,
                    QStringLiteral("expected %1; not %2")
                        .arg(why, words ? QLatin1Char('"') + text + QLatin1Char('"') : text));
    }
    case TTextValue::Type::Boolean:
        if (!traits.takesBoolean)
            return notThat();
        return NumberValue(given.boolean ? 1 : 0);
    case TTextValue::Type::List:
        if (!traits.fromList)
            return notThat();
        return traits.fromList(*this, given.list, error, element);
    case TTextValue::Type::Other:
        break;
    }
    return notThat();
}

TTextValue TSettingDef::write(const TSettingValue &value, qint16 interfaceMode, QString *note) const
{
    // Stands in when the caller passes no `note`, so the writers can assign through the pointer
    // unchecked. Clearing it first keeps a remark from an earlier setting from being taken for
    // this one.
    QString ignored;
    QString &n = note ? *note : ignored;
    n.clear();
    return Traits(kind).write(*this, value, interfaceMode, &n);
}
// Slots count from 1 to 10, and others must not be passed. Odd slots are the high half of a byte,
// even ones the low half: with tx[1] = 0x60, slot 3 is 6 and slot 4 is 0.
quint8 TxSlot(const std::array<quint8, 5> &tx, int slot)
{
    const quint8 b = tx[(slot - 1) / 2];
    return slot % 2 ? quint8(b >> 4) : quint8(b & 0x0F);
}

// Changes one half of the byte and keeps the neighbouring slot. Only the low four bits of `code`
// are stored.
void SetTxSlot(std::array<quint8, 5> &tx, int slot, quint8 code)
{
    quint8 &b = tx[(slot - 1) / 2];
    b = slot % 2 ? quint8((b & 0x0F) | (code << 4)) : quint8((b & 0xF0) | (code & 0x0F));
}

QString TxName(quint8 code)
{
    static const char *const names[] = {"[F1] ", "[F2] ",  "[F3] ",  "[F4] ",
                                        "[F5] ", "[AF1] ", "[AF2] ", "[AF3] "};
    // The space at the end belongs to the name: it separates names when they are strung together,
    // and TransmissionWords() removes it for reading back. The range check guards the array index,
    // as slots can hold 0 to 15.
    return code >= 1 && code <= 8 ? QLatin1String(names[code - 1]) : QStringLiteral("[???] ");
}

const TNameTables &NameTables()
{
    // Built on the first call and kept to the end of the program, so the returned reference stays
    // valid and the tables are not built again for each rendering.
    static const TNameTables tables = [] {
        TNameTables t;
        BuildNameTables(t);
        return t;
    }();
    return tables;
}
