/*
 * Turns a setup written as TOML or JSON into a checked list of settings and values, and writes a
 * reader's image back out as either. ParseTextSetup() picks the format by content, flattens the
 * parsed text into TEntry rows with dotted keys and positions, and hands them to TChecker, which
 * looks each key up in SettingsTable() and collects the puts of a TTextSetup. Faults travel inside
 * the checker as thrown TFault values and leave as a TTextError. Export goes the other way, with
 * Values() feeding both writers. The functions at the end read setup text from files, FIFOs or
 * standard input up to a size limit.
 */
#include "core/textsetup.h"

#include "core/edit.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// The TOML library is used as a header-only library, without exceptions:
// parse() hands back a result that holds either the document or the fault.
#define TOML_HEADER_ONLY 1
// Both macros have to stand before the include, as the header reads them while it is compiled.
// With exceptions on, parse() would give back a plain table and throw on a fault, and the test of
// the result in ParseTextSetup() would no longer fit.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace {

const QString kInterfaceKey = QStringLiteral("interface");
const QString kAfterEnd = QStringLiteral("after_end");

// One value of the text, with where its key and its value stand.
struct TEntry {
    enum class Type { String, Integer, Boolean, IntegerList, Other };
    QString key; // the whole dotted key
    // Decides which of the fields below holds the value; the others keep their defaults.
    Type type = Type::Other;
    QString text;
    qint64 number = 0;
    bool boolean = false;
    // Runs in step with `places`: element k of one belongs to element k of the other. An element
    // that is no whole number is entered as 0 to keep them in step, and `badElement` tells that 0
    // from a real one.
    QList<qint64> list;
    QString otherKind; // for Other: what it is ("a date or time", "null", ...)
    int keyLine = 0, keyColumn = 0;
    int line = 0, column = 0;          // of the value
    QList<std::pair<int, int>> places; // of each list element
    int badElement = -1;               // a list element that is no whole number
};

// The first fault found while checking: thrown by the checker's steps and
// caught once, where the checking ends.
struct TFault {
    int line = 0, column = 0;
    QString message;
};

QString Quoted(const QString &s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Walks the tables depth first and gives each value one entry under its full path: `[after_end]`
// with `x = [1]` becomes the key "after_end.x". `prefix` is empty at the top and otherwise ends in
// a dot.
void FlattenToml(const toml::table &table, const QString &prefix, std::vector<TEntry> &out)
{
    for (const auto &[k, node] : table) {
        TEntry e;
        e.key = prefix + QString::fromUtf8(k.str().data(), qsizetype(k.str().size()));
        e.keyLine = int(k.source().begin.line);
        e.keyColumn = int(k.source().begin.column);
        e.line = int(node.source().begin.line);
        e.column = int(node.source().begin.column);
        // A table gets no entry of its own, only its values do, so an empty table adds nothing to
        // `out`. The unused `e` is dropped by the `continue`.
        if (const toml::table *t = node.as_table()) {
            FlattenToml(*t, e.key + QLatin1Char('.'), out);
            continue;
        }
        if (const auto *s = node.as_string()) {
            e.type = TEntry::Type::String;
            e.text = QString::fromStdString(s->get());
        } else if (const auto *i = node.as_integer()) {
            e.type = TEntry::Type::Integer;
            e.number = i->get();
        } else if (const auto *b = node.as_boolean()) {
            e.type = TEntry::Type::Boolean;
            e.boolean = b->get();
        } else if (const toml::array *a = node.as_array()) {
            e.type = TEntry::Type::IntegerList;
            for (const toml::node &element : *a) {
                e.places.append(
                    {int(element.source().begin.line), int(element.source().begin.column)});
                if (const auto *n = element.as_integer()) {
                    e.list.append(n->get());
                } else {
                    // The size before the append is the index of this element, and only the first
                    // bad one is kept: for [1, "a", "b"] badElement becomes 1. check() refuses the
                    // list before its numbers are used.
                    if (e.badElement < 0)
                        e.badElement = int(e.list.size());
                    e.list.append(0);
                }
            }
        } else {
            // Tables, strings, integers, booleans and arrays are handled above, so of TOML's kinds
            // only floating-point numbers and the date and time kinds reach this branch.
            e.otherKind = node.is_floating_point() ? QStringLiteral("a number with a fraction")
                                                   : QStringLiteral("a date or time");
        }
        out.push_back(std::move(e));
    }
}

// Whether the TOML library (3.3) meets undefined behaviour when it asks
// whether character `c` is white space, which it does for any character
// outside a string: its table of such characters falls through to
// "unreachable" for U+00A1 to U+0499, U+2C5E to U+3057 (but U+3000) and
// U+FB26 to U+FEFE.
bool TomlTrips(char32_t c)
{
    // These limits also keep the shift below in range: the largest character that passes, U+FEFE,
    // gives block 63, the last bit of a 64-bit mask.
    if (c < 0xA0 || c > 0xFEFF || c == 0xA0 || c == 0x3000 || c == 0xFEFF)
        return false;
    // The characters from U+00A0 on are split into blocks of 0x3FA, each with one bit in the mask.
    // U+00E9 gives (0xE9 - 0xA0) / 0x3FA = 0, whose bit is clear, so it trips; U+4E00 falls in
    // block 19, whose bit is set, so it does not.
    const auto block = (unsigned(c) - 0xA0u) / 0x3FAu;
    const bool answered = ((std::uint64_t(1) << block) & 0x7FFFFFFFFFFFF75Eull) != 0;
    // The bits of blocks 5 and 7 are clear in the mask too, but they lie outside the ranges named
    // above and so must not count.
    return !answered && block != 5 && block != 7;
}

// No key or value of a setup holds such a character, so each is read as
// U+FFFD instead: the text means the same, each character keeps its column,
// and one in the wrong place is still a fault.
QByteArray TomlSafe(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    const auto byte = [&](qsizetype i) { return quint8(text[i]); };
    // The bounds test comes first, so a sequence cut off at the end of the text is never read past
    // its last byte.
    const auto follows = [&](qsizetype i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const quint8 lead = byte(i);
        char32_t c = 0;
        qsizetype length = 1;
        // Only sequences of two and three bytes are decoded, as they cover all characters up to
        // U+FFFF and TomlTrips() is false beyond U+FEFF. Longer sequences and malformed bytes are
        // copied through one by one, which leaves it to the TOML library to judge them.
        if (lead >= 0xC2 && lead <= 0xDF && follows(i + 1)) {
            c = (char32_t(lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && follows(i + 1) && follows(i + 2)) {
            c = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(i + 1) & 0x3F) << 6) |
                (byte(i + 2) & 0x3F);
            length = 3;
        }
        if (length > 1 && TomlTrips(c)) {
            out += "\xEF\xBF\xBD";
            // The loop's own ++i takes the last step. For the bytes C3 A9 (U+00E9) i moves on by 1
            // here and by 1 there, while three bytes go out, so `out` may grow longer than the
            // text. Byte offsets therefore differ between the two; lines and columns do not.
            i += length - 1;
            continue;
        }
        out += char(lead);
    }
    return out;
}

// Line and column (from 1) of a byte offset of a text.
class TLines
{
public:
    explicit TLines(const QByteArray &text) : text(text)
    {
        starts.push_back(0);
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                starts.push_back(i + 1);
    }
    [[nodiscard]] std::pair<int, int> operator()(qsizetype offset) const
    {
        offset = qBound(qsizetype(0), offset, text.size());
        const auto it = std::upper_bound(starts.begin(), starts.end(), offset) - 1;
        int column = 1;
        for (qsizetype i = *it; i < offset; ++i)
            if ((quint8(text[i]) & 0xC0) != 0x80)
                ++column; // UTF-8: a character, not a continuation byte
        return {int(it - starts.begin()) + 1, column};
    }

private:
    // A reference, not a copy: the text has to outlive this object and stay unchanged, or the
    // stored starts no longer fit it.
    const QByteArray &text;
    std::vector<qsizetype> starts;
};

// Where each key and value of a JSON text stands. The text has already been
// read by QJsonDocument (so it is valid JSON); this only walks it to find the
// places of the keys for the error lines, and notices a key given twice,
// which QJsonDocument drops silently.
class TJsonPlaces
{
public:
    explicit TJsonPlaces(const QByteArray &text) : s(text) {}

    struct TPlace {
        qsizetype key = -1, value = -1;
        QList<qsizetype> elements;
    };
    // By whole dotted path, built just as FlattenJson() builds its keys, so that it can look each
    // one up. Offsets are in bytes of the text.
    QHash<QString, TPlace> places;
    QString twice; // a key given twice
    qsizetype twiceAt = -1;

    void run()
    {
        // Offsets go on counting the three bytes of the mark, so that they stay offsets into the
        // text that TLines was given.
        if (s.startsWith("\xEF\xBB\xBF"))
            i = 3;
        skip();
        value(QString());
    }

private:
    void skip()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            ++i;
    }
    // Expects `i` on the opening quote and leaves it just after the closing one, which is what
    // lets value() go straight on to the colon or comma.
    QString string()
    {
        // The text is valid: a string ends at the first unescaped quote.
        const qsizetype from = ++i;
        while (i < s.size() && s[i] != '"')
            i += s[i] == '\\' ? 2 : 1;
        const QByteArray raw = '"' + s.mid(from, i - from) + '"';
        ++i;
        return QJsonDocument::fromJson('[' + raw + ']').array().at(0).toString();
    }
    // Walks one value and everything in it, leaving `i` just after it. `path` is the value's
    // dotted key, or empty for the outermost value and for list elements, whose place is not
    // stored under a key.
    void value(const QString &path)
    {
        skip();
        if (i >= s.size())
            return;
        // The entry is looked up afresh at each use here and below. A reference kept across the
        // recursive calls could dangle, since they insert into the same hash and may make it move
        // its contents.
        if (!path.isEmpty())
            places[path].value = i;
        if (s[i] == '{') {
            ++i;
            skip();
            while (i < s.size() && s[i] != '}') {
                const qsizetype at = i;
                const QString key = path.isEmpty() ? string() : path + '.' + string();
                // Has to come before the line that stores the key's place, because operator[]
                // creates the entry and each key would then look repeated. Paths are compared, so
                // {"a": {"b": 1}, "a.b": 2} also counts as "a.b" given twice.
                if (places.contains(key) && twice.isEmpty()) {
                    twice = key;
                    twiceAt = at;
                }
                places[key].key = at;
                skip();
                ++i; // ':'
                value(key);
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    skip();
                }
            }
            ++i;
        } else if (s[i] == '[') {
            ++i;
            skip();
            while (i < s.size() && s[i] != ']') {
                if (!path.isEmpty())
                    places[path].elements.append(i);
                // With `path` in place of the empty string, each element would overwrite the place
                // of the list itself.
                value(QString());
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    skip();
                }
            }
            ++i;
        } else if (s[i] == '"') {
            string();
        } else {
            // A number, true, false or null: it runs up to the next comma, closing bracket or
            // white space, which is left for the caller to read.
            while (i < s.size() && QByteArrayView(",}] \t\r\n").indexOf(s[i]) < 0)
                ++i;
        }
    }

    const QByteArray &s;
    qsizetype i = 0;
};

// The JSON counterpart of FlattenToml(), with the same entries as its result. QJsonObject knows no
// positions, so they come from `where`, which must hold the places under the same keys, and
// `placeOf` turns them into lines and columns.
void FlattenJson(const QJsonObject &object, const QString &prefix, const TLines &placeOf,
                 const TJsonPlaces &where, std::vector<TEntry> &out)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        TEntry e;
        e.key = prefix + it.key();
        const TJsonPlaces::TPlace place = where.places.value(e.key);
        std::tie(e.keyLine, e.keyColumn) = placeOf(place.key);
        std::tie(e.line, e.column) = placeOf(place.value);
        const QJsonValue v = it.value();
        // JSON has a single kind of number, so 3 and 3.0 both count as the whole number 3. Below
        // 1e15 a double holds each whole number exactly, so the cast to qint64 loses nothing.
        auto whole = [](double d) {
            return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15;
        };
        switch (v.type()) {
        case QJsonValue::Object:
            FlattenJson(v.toObject(), e.key + QLatin1Char('.'), placeOf, where, out);
            // Goes on with the next key of the loop, not merely out of the switch, so that no
            // entry is stored for the object itself.
            continue;
        case QJsonValue::String:
            e.type = TEntry::Type::String;
            e.text = v.toString();
            break;
        case QJsonValue::Double:
            if (whole(v.toDouble())) {
                e.type = TEntry::Type::Integer;
                e.number = qint64(v.toDouble());
            } else {
                e.otherKind = QStringLiteral("a number with a fraction");
            }
            break;
        case QJsonValue::Bool:
            e.type = TEntry::Type::Boolean;
            e.boolean = v.toBool();
            break;
        case QJsonValue::Array: {
            e.type = TEntry::Type::IntegerList;
            const QJsonArray a = v.toArray();
            for (qsizetype k = 0; k < a.size(); ++k) {
                // An element without a place of its own is reported at the start of the list.
                e.places.append(placeOf(place.elements.value(k, place.value)));
                if (a[k].isDouble() && whole(a[k].toDouble())) {
                    e.list.append(qint64(a[k].toDouble()));
                } else {
                    if (e.badElement < 0)
                        e.badElement = int(k);
                    e.list.append(0);
                }
            }
            break;
        }
        default:
            e.otherKind = QStringLiteral("null");
            break;
        }
        out.push_back(std::move(e));
    }
}

// Every key a text may give, in the table's order, made once.
struct TKnownKeys {
    QStringList list;
    QSet<QString> set;
};
// The order matters twice: TTextSetup::named follows it, and NearestWord() prefers the earlier of
// two equally close keys, so a setting's own key wins over its "after_end." twin.
const TKnownKeys &KnownKeys()
{
    static const TKnownKeys known = [] {
        TKnownKeys k;
        k.list << kInterfaceKey;
        for (const TSettingDef &d : SettingsTable()) {
            k.list << d.key;
            // Only code sequences have bytes after an ending 0, so for a setting of another kind
            // such a key is unknown.
            if (d.kind == TSettingKind::Codes)
                k.list << kAfterEnd + QLatin1Char('.') + d.key;
        }
        k.set = QSet<QString>(k.list.cbegin(), k.list.cend());
        return k;
    }();
    return known;
}

// The setting "Direct Scan Code", which chooses between key names and scan
// codes for the interface fields of a keyboard wedge.
const TSettingDef &DirectScanSetting()
{
    // Looked up once and kept as a pointer into the settings table. The table must contain this
    // control, as the result is dereferenced without a further test.
    static const TSettingDef *def = SettingOfControl(u"Main", u"scan_code");
    Q_ASSERT(def);
    return *def;
}

// The first code bytes of a sequence, up to its ending zero.
int CodeCount(const QByteArray &bytes)
{
    // The bytes 65 66 0 67 give 2, and 65 66 67 68 without a zero give 4. The position of the zero
    // is thus also the count of the codes before it.
    const qsizetype zero = bytes.indexOf('\0');
    return int(zero < 0 ? bytes.size() : zero);
}

// Checks the flattened entries against the settings table and gathers the values to write.
// Everything happens in check(), whose steps build on each other: keys, interface, plain settings,
// code sequences, derived settings. The helper steps return a value or throw a TFault, so none of
// them has to report failure to its caller. An object serves for one run(), since check() adds to
// `index` and `setup` without clearing them.
class TChecker
{
public:
    TChecker(std::vector<TEntry> entries, TInterface fallback) : entries(std::move(entries))
    {
        // Stands until the text names an interface itself; `ifaceGiven` tells the two cases apart
        // afterwards.
        setup.iface = fallback;
    }

    std::optional<TTextSetup> run(TFault &fault)
    {
        try {
            check();
        } catch (const TFault &f) {
            fault = f;
            return std::nullopt;
        }
        return setup;
    }

private:
    // Throws with the entry's place, at the key or at the value, and puts the key before the
    // message. As it does not return, callers use the checked value straight after it without an
    // else.
    [[noreturn]] void fail(const TEntry &e, const QString &message, bool atKey = false) const
    {
        throw TFault{atKey ? e.keyLine : e.line, atKey ? e.keyColumn : e.column,
                     e.key + QStringLiteral(": ") + message};
    }

    QString typeName(const TEntry &e) const
    {
        switch (e.type) {
        case TEntry::Type::String:
            return QStringLiteral("a string");
        case TEntry::Type::Integer:
            return QStringLiteral("a number");
        case TEntry::Type::Boolean:
            return QStringLiteral("true or false");
        case TEntry::Type::IntegerList:
            return QStringLiteral("a list");
        case TEntry::Type::Other:
            break;
        }
        return e.otherKind;
    }

    // The value of an on/off, choice, number or unused setting.
    TSettingValue plainValue(const TSettingDef &d, const TEntry &e) const
    {
        QString text;
        switch (e.type) {
        case TEntry::Type::String:
            text = e.text;
            break;
        case TEntry::Type::Integer:
            if (d.kind == TSettingKind::OnOff || d.kind == TSettingKind::Choice)
                fail(e, QStringLiteral("expected %1, not a number").arg(expected(d)));
            // Numbers go through the same parse() as strings, so 5 and "5" meet the same range
            // check and the same wording of faults.
            text = QString::number(e.number);
            break;
        case TEntry::Type::Boolean:
            if (d.kind != TSettingKind::OnOff)
                fail(e, QStringLiteral("expected %1, not %2").arg(expected(d), typeName(e)));
            // Stored directly as 1 or 0, as parse() takes text and there is none here.
            return TSettingValue{e.boolean ? 1u : 0u, {}};
        default:
            fail(e, QStringLiteral("expected %1, not %2").arg(expected(d), typeName(e)));
        }
        QString why;
        // On failure `why` holds the words for what was expected. Both pieces go into a single
        // arg() call below, so that a "%1" within the user's text is not taken for a placeholder.
        const std::optional<TSettingValue> v = d.parse(text, cmKeyboard, &why);
        if (!v)
            fail(e, QStringLiteral("expected %1; not %2")
                        .arg(why, e.type == TEntry::Type::String ? Quoted(text) : text));
        return *v;
    }

    // What a setting's value may be, in words.
    static QString expected(const TSettingDef &d)
    {
        switch (d.kind) {
        case TSettingKind::OnOff:
            return QStringLiteral("\"On\" or \"Off\"");
        case TSettingKind::Choice: {
            QStringList names;
            for (const QString &c : d.choices)
                names << Quoted(c);
            return QStringLiteral("one of ") + names.join(u", ");
        }
        default:
            // The limit is what the field can store, not what the window offers: Values() exports
            // a stored number above `maximum` as it is, and this is the limit the words give for
            // it.
            return QStringLiteral("a number from 0 to %1").arg(d.storedMaximum());
        }
    }

    void check()
    {
        // The libraries hand their keys over in their own order, not the text's. Sorted by place,
        // the first faulty key in the text is the one reported. This has to happen before `index`
        // is filled, which stores positions in this vector.
        std::sort(entries.begin(), entries.end(), [](const TEntry &a, const TEntry &b) {
            return std::pair(a.keyLine, a.keyColumn) < std::pair(b.keyLine, b.keyColumn);
        });
        const TKnownKeys &known = KnownKeys();
        for (qsizetype i = 0; i < qsizetype(entries.size()); ++i)
            index.insert(entries[size_t(i)].key, i);
        // Keys first: an unknown key is reported before any value.
        for (const TEntry &e : entries) {
            // Tries each dotted beginning of the key. For "interface.x" that is "interface", a
            // known key that takes a value, so the text made a table of it. For a key under
            // "after_end" the beginning "after_end" is not itself a known key, and the key passes
            // on to the next test.
            for (qsizetype dot = e.key.indexOf(QLatin1Char('.')); dot > 0;
                 dot = e.key.indexOf(QLatin1Char('.'), dot + 1))
                if (known.set.contains(e.key.left(dot)))
                    throw TFault{e.keyLine, e.keyColumn,
                                 e.key.left(dot) +
                                     QStringLiteral(": expected a value, not a table")};
            if (!known.set.contains(e.key))
                fail(e,
                     QStringLiteral("unknown key; did you mean \"%1\"?")
                         .arg(NearestWord(e.key, known.list)),
                     true);
            // Settled here for lists of every setting, so codes() and transmission() can take each
            // number in `list` as one the text really held.
            if (e.type == TEntry::Type::IntegerList && e.badElement >= 0) {
                const auto [line, column] = e.places.value(e.badElement);
                throw TFault{line, column,
                             e.key + QStringLiteral(": expected a whole number in the list")};
            }
        }
        // Goes through the known keys, not the entries, so `named` comes out in the table's order
        // whatever the order in the text.
        for (const QString &k : known.list)
            if (find(k))
                setup.named << k;
        const TEntry *ifaceEntry = find(kInterfaceKey);
        if (ifaceEntry) {
            const std::optional<TInterface> i = ifaceEntry->type == TEntry::Type::String
                                                    ? InterfaceNamed(ifaceEntry->text)
                                                    : std::nullopt;
            if (!i)
                fail(*ifaceEntry, QStringLiteral("expected \"%1\" or \"%2\"")
                                      .arg(InterfaceName(TInterface::KbdWedge),
                                           InterfaceName(TInterface::Rs232)));
            setup.iface = *i;
            setup.ifaceGiven = true;
        }

        // The plain settings, which the code modes may depend on.
        TConfigImage modeImage{};
        // Whether the text gives this setting at all matters to codes(): `modeImage` starts as
        // zeros, so there a setting left out looks the same as one set to 0.
        const TEntry *scanEntry = find(DirectScanSetting().key);
        std::vector<const TSettingDef *> derived;
        for (const TSettingDef &d : SettingsTable()) {
            const TEntry *e = find(d.key);
            if (!e)
                continue;
            // Tested before the kind, because a derived setting can be judged only once the
            // settings that own its bits have been put.
            if (d.derived) {
                derived.push_back(&d);
                continue;
            }
            if (d.kind == TSettingKind::Codes || d.kind == TSettingKind::Transmission)
                continue;
            const TSettingValue v = plainValue(d, *e);
            d.put(modeImage, v);
            setup.puts.emplace_back(&d, v);
        }

        for (const TSettingDef &d : SettingsTable()) {
            const TEntry *e = find(d.key);
            if (d.kind == TSettingKind::Codes) {
                // Bytes after the end need their sequence in the same text, since its length
                // decides where they go: after two codes they start at the fourth byte, after
                // three at the fifth.
                const TEntry *tail = find(kAfterEnd + QLatin1Char('.') + d.key);
                if (tail && !e)
                    fail(*tail,
                         QStringLiteral("the bytes after the end of %1 need %1 in the same "
                                        "setup")
                             .arg(d.key),
                         true);
                if (e)
                    setup.puts.emplace_back(&d, codes(d, *e, tail, scanEntry, modeImage));
            } else if (d.kind == TSettingKind::Transmission && e) {
                setup.puts.emplace_back(&d, transmission(d, *e));
            }
        }

        // A derived view (a field's division) is checked against the setting
        // that owns its bits, or, where that is not named, written through.
        TConfigImage lows{}, highs{};
        highs.fill(0xFF);
        // The same puts over all zeros and over all ones: a bit that comes out equal in both was
        // set by the text, a bit that differs was left open. The derived settings are judged by
        // this, so the two passes above have to be finished.
        setup.putOn(lows);
        setup.putOn(highs);
        for (const TSettingDef *d : derived) {
            // Never null: only settings whose key was found went into `derived`.
            const TEntry &e = *find(d->key);
            const TSettingValue v = plainValue(*d, e);
            QStringList owners;
            bool ownersNamed = true;
            for (const TSettingDef *o : ownersOf(d)) {
                owners << o->key;
                ownersNamed = ownersNamed && find(o->key);
            }
            // With all owners named, their puts have already written these bits. The derived value
            // is then only compared with them and not put a second time.
            if (ownersNamed) {
                QStringList given;
                for (const TSettingDef *o : ownersOf(d))
                    given << o->key + QStringLiteral(" = ") + o->render(o->get(lows), cmKeyboard);
                if (d->get(lows) != v)
                    fail(e, QStringLiteral("%1 does not go with %2 (that is %3)")
                                .arg(Quoted(d->render(v, cmKeyboard)), given.join(u", "),
                                     Quoted(d->render(d->get(lows), cmKeyboard))));
                continue;
            }
            // With an owner missing, the value is tried on copies of both images. If it reads back
            // unchanged from zeros and from ones alike, it does not hang on the open bits and can
            // be written by itself; otherwise the missing owners have to be given.
            TConfigImage a = lows, b = highs;
            d->put(a, v);
            d->put(b, v);
            if (d->get(a) != v || d->get(b) != v)
                fail(e, QStringLiteral("%1 needs %2 in the same setup")
                            .arg(Quoted(d->render(v, cmKeyboard)), owners.join(u", ")));
            setup.puts.emplace_back(d, v);
        }
    }

    // The settings that own the bits of derived setting `d` (made once).
    static const QList<const TSettingDef *> &ownersOf(const TSettingDef *d)
    {
        // Keyed by the address of a table row, so `d` must point into SettingsTable() itself, as
        // the pointers from check() do. A copy of a definition would find no owners.
        static QHash<const TSettingDef *, QList<const TSettingDef *>> owners = [] {
            QHash<const TSettingDef *, QList<const TSettingDef *>> out;
            for (const TSettingDef &v : SettingsTable())
                if (v.derived)
                    for (const TSettingDef &o : SettingsTable())
                        if (!o.derived && overlaps(o, v))
                            out[&v] << &o;
            return out;
        }();
        return owners[d];
    }

    // True if the two share at least one bit of one byte. At the same address the masks 0x0F and
    // 0x18 share 0x08 and overlap, while 0x0F and 0xF0 do not.
    static bool overlaps(const TSettingDef &a, const TSettingDef &b)
    {
        for (const auto &[addrA, maskA] : a.bits())
            for (const auto &[addrB, maskB] : b.bits())
                if (addrA == addrB && (maskA & maskB))
                    return true;
        return false;
    }

    // The pointer leads into `entries` and holds as long as that vector is neither changed nor
    // sorted again; after the index is made, check() does neither.
    const TEntry *find(const QString &key) const
    {
        const auto it = index.constFind(key);
        return it == index.cend() ? nullptr : &entries[size_t(*it)];
    }

    // Builds all `d.length` bytes of a code sequence: the codes, then zeros, then over those zeros
    // the bytes of `tail`, if given. Codes come as a list of numbers or as names, which need a
    // code mode to be read in.
    TSettingValue codes(const TSettingDef &d, const TEntry &e, const TEntry *tail,
                        const TEntry *scanEntry, const TConfigImage &modeImage) const
    {
        QByteArray bytes;
        if (e.type == TEntry::Type::IntegerList) {
            if (e.list.size() > d.length)
                fail(e, QStringLiteral("expected at most %1 codes, not %2")
                            .arg(d.length)
                            .arg(e.list.size()));
            for (qsizetype k = 0; k < e.list.size(); ++k) {
                // A 0 would end the sequence early and turn the codes behind it into bytes after
                // the end, so it is refused here and such bytes are asked for under their own key.
                if (e.list[k] < 1 || e.list[k] > 255) {
                    const auto [line, column] = e.places.value(k);
                    throw TFault{line, column,
                                 e.key + QStringLiteral(": expected a code from 1 to 255, not %1 "
                                                        "(bytes after the ending 0 go in "
                                                        "[after_end])")
                                             .arg(e.list[k])};
                }
                bytes += char(e.list[k]);
            }
        } else if (e.type == TEntry::Type::String) {
            qint16 mode = d.codeMode(cmKeyboard);
            if (d.codeRule == TCodeRule::Interface) {
                // The interface fields of a wedge read the same name as a key or as a scan code,
                // depending on a setting the text did not give. Rather than guess, the names are
                // refused; a blank text holds no names and passes.
                if (setup.iface == TInterface::KbdWedge && !scanEntry &&
                    !e.text.trimmed().isEmpty())
                    fail(e, QStringLiteral("the names of KBD Wedge are key names or, with \"%1\" "
                                           "on, scan codes: give %2 in the same setup, or write "
                                           "the codes as numbers")
                                .arg(DirectScanSetting().caption, DirectScanSetting().key));
                // `modeImage` holds the plain settings of this text by now, which is why check()
                // takes code sequences in a second pass.
                mode = d.codeMode(InterfaceModeOf(modeImage, setup.iface));
            }
            QString why;
            const std::optional<TSettingValue> v = d.parse(e.text, mode, &why);
            if (!v)
                fail(e, QStringLiteral("expected %1").arg(why));
            // Cut at the first zero, so that `count` below is the number of codes and not the size
            // of a padded value.
            bytes = v->bytes.left(CodeCount(v->bytes));
        } else {
            fail(e, QStringLiteral("expected code names in a string (\"[A] [B] \") or a list of "
                                   "codes ([65, 66]), not %1")
                        .arg(typeName(e)));
        }
        const int count = int(bytes.size());
        bytes.resize(d.length, '\0');
        if (tail) {
            if (tail->type != TEntry::Type::IntegerList)
                fail(*tail, QStringLiteral("expected a list of the bytes after the ending 0, "
                                           "such as [66, 67]"));
            // One byte is set aside for the ending 0. In a field of 4 bytes, 2 codes leave room
            // for 1 byte. With 4 codes the room is -1, which qMax() turns into 0, so that an empty
            // list still passes and a longer one does not.
            const int room = d.length - count - 1;
            if (tail->list.size() > qMax(room, 0))
                fail(*tail, room <= 0 ? QStringLiteral("%1 holds %2 codes and no ending 0: no "
                                                       "byte follows it")
                                            .arg(d.key)
                                            .arg(count)
                                      : QStringLiteral("expected at most %1 byte(s): %2 holds "
                                                       "%3 code(s) and the ending 0 in %4 bytes")
                                            .arg(room)
                                            .arg(d.key)
                                            .arg(count)
                                            .arg(d.length));
            for (qsizetype k = 0; k < tail->list.size(); ++k) {
                if (tail->list[k] < 0 || tail->list[k] > 255) {
                    const auto [line, column] = tail->places.value(k);
                    throw TFault{line, column,
                                 tail->key + QStringLiteral(": expected a byte from 0 to 255, "
                                                            "not %1")
                                                 .arg(tail->list[k])};
                }
                // Skips the byte at `count`, which stays the ending 0. With 2 codes the first of
                // these bytes goes to index 3.
                bytes[count + 1 + k] = char(tail->list[k]);
            }
        }
        return TSettingValue{0, bytes};
    }

    // Takes field names, which parse() turns into bytes, or up to ten field codes, which are
    // packed here. Ten codes share five bytes, so each has to fit into four bits, hence the limit
    // of 15.
    TSettingValue transmission(const TSettingDef &d, const TEntry &e) const
    {
        if (e.type == TEntry::Type::String) {
            QString why;
            const std::optional<TSettingValue> v = d.parse(e.text, cmKeyboard, &why);
            if (!v)
                fail(e, QStringLiteral("expected %1").arg(why));
            TSettingValue out = *v;
            out.bytes.resize(d.length, '\0');
            return out;
        }
        if (e.type != TEntry::Type::IntegerList)
            fail(e, QStringLiteral("expected field names in a string (\"[F1] [F2] [AF1] \") or "
                                   "a list of field codes ([1, 2, 6]), not %1")
                        .arg(typeName(e)));
        if (e.list.size() > 10)
            fail(e, QStringLiteral("expected at most 10 field codes, not %1").arg(e.list.size()));
        std::array<quint8, 5> tx{};
        for (qsizetype k = 0; k < e.list.size(); ++k) {
            if (e.list[k] < 0 || e.list[k] > 15) {
                const auto [line, column] = e.places.value(k);
                throw TFault{line, column,
                             e.key + QStringLiteral(": expected a field code from 0 to 15, not %1")
                                         .arg(e.list[k])};
            }
            // Slots count from 1, list positions from 0. For [1, 2, 6] the slots 1 to 3 are set,
            // and 4 to 10 keep the 0 that `tx` started with.
            SetTxSlot(tx, int(k) + 1, quint8(e.list[k]));
        }
        return TSettingValue{0, QByteArray(reinterpret_cast<const char *>(tx.data()), 5)};
    }

    std::vector<TEntry> entries;
    QHash<QString, qsizetype> index; // entries by key
    TTextSetup setup;
};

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
    QString box;
};

// Covers the shapes that Values() makes: strings, whole numbers and lists of whole numbers.
// Another shape of JSON value would need a branch of its own here before Values() may use it.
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

QJsonArray Numbers(const QByteArray &bytes)
{
    QJsonArray a;
    // Without the cast to quint8 a byte such as 0xFF would come out as -1 where char is signed,
    // and codes() would refuse it on reading back.
    for (const char b : bytes)
        a.append(int(quint8(b)));
    return a;
}

// Stands in as the comment of a setting without a caption. Address 12 with length 5 gives "bytes
// 12 to 16"; one byte with the mask 0x30 gives "byte 12 bits 4, 5".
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
    // Taken from the whole image, so the code names are written in the mode that the image's own
    // settings choose.
    const qint16 interfaceMode = InterfaceModeOf(image, iface);
    out.push_back({kInterfaceKey, InterfaceName(iface),
                   QStringLiteral("Interface Type: the code mode of the code names"), QString()});
    for (const TSettingDef &d : SettingsTable()) {
        const TSettingValue v = d.get(image);
        const qint16 mode = d.codeMode(interfaceMode);
        QString comment = d.caption.isEmpty() ? Where(d) : d.caption;
        QJsonValue written;
        switch (d.kind) {
        case TSettingKind::Codes: {
            const int count = CodeCount(v.bytes);
            // The sequence without its tail, padded with zeros to full length just as codes()
            // builds it. What stands after the ending 0 therefore has no say in whether the names
            // can be used.
            TSettingValue head{0, v.bytes.left(count)};
            head.bytes.resize(d.length, '\0');
            if (d.rendersExactly(head, mode)) {
                written = d.render(head, mode);
            } else {
                // Where the names would not give these bytes exactly, the numbers are written and
                // the window's text moves into the comment, so nothing is lost on the way back.
                written = Numbers(v.bytes.left(count));
                comment += QStringLiteral(" (the window shows \"%1\")").arg(d.render(head, mode));
            }
            QByteArray tail = v.bytes.mid(count + 1);
            // Zeros at the very end need no mention, since codes() fills the field with them. For
            // the 6 bytes 65 66 0 67 0 0 the count is 2 and the tail 67 0 0 shrinks to [67]. A
            // zero between other bytes stays, as it holds their places.
            while (tail.endsWith('\0'))
                tail.chop(1);
            if (!tail.isEmpty())
                tails.push_back({kAfterEnd + QLatin1Char('.') + d.key, Numbers(tail),
                                 QStringLiteral("%1: bytes %2 to %3, after the ending 0")
                                     .arg(d.name)
                                     .arg(d.address + count + 1)
                                     .arg(d.address + count + tail.size()),
                                 QString()});
            break;
        }
        case TSettingKind::Transmission:
            if (d.rendersExactly(v, mode)) {
                written = d.render(v, mode);
            } else {
                std::array<quint8, 5> tx{};
                std::copy_n(v.bytes.constData(), 5, tx.begin());
                QJsonArray codes;
                int last = 0;
                // Finds the last slot in use, so that the empty ones behind it are left out;
                // reading fills them with 0 again. Empty slots before it are written as 0 to keep
                // the later codes in their places.
                for (int s = 1; s <= 10; ++s)
                    if (TxSlot(tx, s) != 0)
                        last = s;
                for (int s = 1; s <= last; ++s)
                    codes.append(int(TxSlot(tx, s)));
                written = codes;
                comment += QStringLiteral(" (the window shows \"%1\")").arg(d.render(v, mode));
            }
            break;
        case TSettingKind::Number:
            // The stored number is written even when the window would show a smaller one, so that
            // the export reproduces the image; the comment tells of the difference.
            written = int(v.number);
            if (v.number > d.maximum)
                comment += QStringLiteral(" (the window shows %1)").arg(d.maximum);
            break;
        case TSettingKind::Unused:
            written = int(v.number);
            break;
        case TSettingKind::OnOff:
        case TSettingKind::Choice:
            written = d.render(v, mode);
            break;
        }
        out.push_back({d.key, written, comment, d.box});
    }
    out.insert(out.end(), tails.begin(), tails.end());
    return out;
}

// The number of single-character insertions, deletions and replacements between two words, kept in
// one row of the usual table. "buzer" and "buzzer" are 1 apart. If either word is empty, the
// result is the length of the other.
int Levenshtein(const QString &a, const QString &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // The value of the previous row one column to the left, which the loop has already
        // overwritten in `row` when it is needed; `up` saves the next one in turn.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({row[size_t(j)] + 1, row[size_t(j) - 1] + 1,
                                       diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

} // namespace

// Judges by the first byte that is neither white space nor a control character, after an optional
// byte order mark. A brace means JSON; a digit, a sign or "$" means Kdx; the rest is TOML,
// including "[", which opens a table there. A TOML setup therefore must not begin with a key that
// starts with a digit or a minus.
TSetupFormat SniffSetupFormat(const QByteArray &text)
{
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Compared as unsigned: as a signed char, a byte from 0x80 up would be negative and be skipped
    // like a blank.
    while (i < text.size() && quint8(text[i]) <= 0x20)
        ++i;
    if (i == text.size())
        return TSetupFormat::Kdx; // an empty setup file reads as all zeros
    const char c = text[i];
    if (c == '{')
        return TSetupFormat::Json;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '$' || c == 0x1A)
        return TSetupFormat::Kdx;
    return TSetupFormat::Toml;
}

QString TTextError::text() const
{
    if (line <= 0)
        return QStringLiteral("%1: %2").arg(source, message);
    return QStringLiteral("%1:%2:%3: %4").arg(source).arg(line).arg(column).arg(message);
}

// Writes the named settings and leaves the other bits of `image` as they are, which is what lets a
// partial setup be laid over an existing one. The puts run in the order check() stored them,
// derived settings last.
void TTextSetup::putOn(TConfigImage &image) const
{
    for (const auto &[def, value] : puts)
        def->put(image, value);
}

// A bit that no put reaches stays 0 in one image and 1 in the other, so the two are equal only if
// the text settles every bit of the image.
bool TTextSetup::complete() const
{
    TConfigImage lows{}, highs{};
    highs.fill(0xFF);
    putOn(lows);
    putOn(highs);
    return lows == highs;
}

// Settings that the text does not name come out as zeros. To keep the values they have, use
// putOn() on an image that holds them.
TConfigImage TTextSetup::image() const
{
    TConfigImage out{};
    putOn(out);
    return out;
}

std::optional<TTextSetup> ParseTextSetup(const QByteArray &text, const QString &source,
                                         TInterface iface, TTextError *error)
{
    auto failed = [&](int line, int column, const QString &message) -> std::optional<TTextSetup> {
        // One line, whatever the text held: control characters in its keys
        // and values are shown escaped.
        QString shown;
        for (const QChar c : message)
            shown += c.unicode() < 0x20 || c.unicode() == 0x7F
                         ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                         : QString(c);
        if (error)
            *error = TTextError{source, line, column, shown};
        return std::nullopt;
    };
    std::vector<TEntry> entries;
    // Whatever is not JSON is read as TOML, a text sniffed as Kdx too. An empty text thus gives a
    // setup that names nothing; telling Kdx files apart is up to the caller.
    if (SniffSetupFormat(text) == TSetupFormat::Json) {
        const TLines placeOf(text);
        QJsonParseError pe{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
        if (pe.error != QJsonParseError::NoError) {
            const auto [line, column] = placeOf(pe.offset);
            return failed(line, column, QStringLiteral("not valid JSON: %1").arg(pe.errorString()));
        }
        if (!doc.isObject())
            return failed(1, 1, QStringLiteral("expected one JSON object of settings"));
        TJsonPlaces where(text);
        where.run();
        // TOML needs no such step, as there the standard makes a repeated key an error of the text
        // itself.
        if (!where.twice.isEmpty()) {
            const auto [line, column] = placeOf(where.twiceAt);
            return failed(line, column,
                          where.twice + QStringLiteral(": given twice; give each key once"));
        }
        QJsonObject object = doc.object();
        // What "kdxctl export --json" prints reads back as well: its settings.
        if (object.value(QStringLiteral("command")).toString() == QLatin1String("export") &&
            object.value(QStringLiteral("settings")).isObject()) {
            // The entries are now named from inside "settings", so the recorded places have to
            // lose that prefix as well: "settings.interface" becomes "interface". Otherwise
            // FlattenJson() would find no place for any key, and each fault would be shown at 1:1.
            object = object.value(QStringLiteral("settings")).toObject();
            const QString prefix = QStringLiteral("settings.");
            QHash<QString, TJsonPlaces::TPlace> inner;
            for (auto it = where.places.cbegin(); it != where.places.cend(); ++it)
                if (it.key().startsWith(prefix))
                    inner.insert(it.key().mid(prefix.size()), it.value());
            where.places = inner;
        }
        FlattenJson(object, QString(), placeOf, where, entries);
    } else {
        // Kept in a variable of its own because `doc` is only a view into it. Each replaced
        // character is still one character, so the positions the library reports hold for the text
        // as given.
        const QByteArray safe = TomlSafe(text);
        const std::string_view doc(safe.constData(), size_t(safe.size()));
        toml::parse_result r = toml::parse(doc, std::string_view(source.toStdString()));
        if (!r) {
            const toml::parse_error &pe = r.error();
            return failed(int(pe.source().begin.line), int(pe.source().begin.column),
                          QStringLiteral("not valid TOML: %1")
                              .arg(QString::fromUtf8(pe.description().data(),
                                                     qsizetype(pe.description().size()))));
        }
        FlattenToml(r.table(), QString(), entries);
    }
    TFault fault;
    // `iface` is only the fallback: an interface named in the text takes its place in the result.
    std::optional<TTextSetup> setup = TChecker(std::move(entries), iface).run(fault);
    if (!setup)
        return failed(fault.line, fault.column, fault.message);
    return setup;
}

QByteArray ExportToml(const TConfigImage &image, TInterface iface, const QString &origin)
{
    QString out;
    // `origin` stands in a comment line, so it has to be free of line breaks, or the rest of it
    // would be read as TOML.
    out += QStringLiteral("# KDX 7704 setup, exported by kdxctl %1 from %2.\n")
               .arg(QStringLiteral(KDX_VERSION), origin);
    out += QStringLiteral(
        "# kdxctl write, apply, verify and diff read it back. A setup may name only some\n"
        "# settings: the others stay as the reader holds them.\n\n");
    const std::vector<TWritten> values = Values(image, iface);
    QString table, box;
    auto tableOf = [](const QString &key) {
        const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
        return dot < 0 ? QString() : key.left(dot);
    };
    // Keys are grouped by their table (TOML has no way back to a table once
    // another has begun), each table in the order of its first key.
    QStringList tables;
    // Values() starts with the interface key, which has no dot, so the nameless top level comes
    // first. It has to: once a [table] header has been written, TOML counts each following key as
    // part of that table.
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
        box.clear();
        for (const TWritten &w : values) {
            if (tableOf(w.key) != t)
                continue;
            // A box's name is written when the box changes, not for each key. An empty box also
            // resets `box`, so a return to the earlier one names it again.
            if (w.box != box && !w.box.isEmpty())
                out += QStringLiteral("# %1\n").arg(w.box);
            box = w.box;
            // Below a header the key is written without its table and the dot:
            // "after_end.prefix_code" becomes "prefix_code". Lines shorter than 40 characters are
            // padded so that the comments line up; longer ones are not cut.
            const QString line = (t.isEmpty() ? w.key : w.key.mid(t.size() + 1)) +
                                 QStringLiteral(" = ") + TomlValue(w.value);
            out += line.leftJustified(40) + QStringLiteral(" # ") + w.comment + QLatin1Char('\n');
        }
    }
    return out.toUtf8();
}

// Gives the flat dotted keys of Values(), without comments and boxes. ParseTextSetup() reads a key
// such as "after_end.prefix_code" just like a nested object, as both flatten to the same name.
QJsonObject ExportJsonSettings(const TConfigImage &image, TInterface iface)
{
    QJsonObject o;
    for (const TWritten &w : Values(image, iface))
        o[w.key] = w.value;
    return o;
}

QString NearestWord(const QString &word, const QStringList &candidates)
{
    QString best;
    int distance = INT_MAX;
    for (const QString &c : candidates) {
        int d = Levenshtein(word, c);
        // A word close to a part of a key ("delay", "buzer") means that key
        // more than a short key spelled about as far from it.
        for (const QString &part : c.split(QRegularExpression(QStringLiteral("[._]"))))
            if (part.size() >= 3)
                d = qMin(d, Levenshtein(word, part) + 2);
        // Strictly less, so of equally close candidates the first one stays. For "prefix" both
        // "prefix_code" and "after_end.prefix_code" have a part at distance 0, plus 2, and the one
        // listed earlier is returned. Without candidates the result is empty.
        if (d < distance) {
            distance = d;
            best = c;
        }
    }
    return best;
}

namespace {

// Reads from the current position to the end or to `limit` bytes; `more` tells that the text went
// on beyond them. After an error `text` may hold the part read so far. The descriptor stays open,
// as closing it is the caller's task.
bool ReadFd(int fd, qint64 limit, QByteArray &text, bool &more, QString &error)
{
    text.clear();
    more = false;
    char chunk[65536];
    for (;;) {
        // Asks for one byte beyond the limit, which is how a longer text is noticed. With a limit
        // of 100, a text of exactly 100 bytes ends with a read of 0 and leaves `more` false; a
        // 101st byte is cut off again and sets it. `want` stays at least 1 for a limit from 0 up,
        // so a read of 0 really means the end.
        const qint64 want = qMin<qint64>(qint64(sizeof chunk), limit + 1 - text.size());
        const ssize_t n = ::read(fd, chunk, size_t(want));
        // A signal came before any byte was read; nothing is lost, and the read is simply made
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = FileErrorText(errno);
            return false;
        }
        if (n == 0)
            return true;
        text.append(chunk, n);
        if (text.size() > limit) {
            text.truncate(limit);
            more = true;
            return true;
        }
    }
}

} // namespace

bool ReadFileStart(const QString &path, qint64 limit, QByteArray &text, bool &more, QString &error,
                   TSetupSource allowed)
{
    // Only a regular file (or a FIFO where allowed), checked before it is
    // opened (nothing else is opened) and again on the open handle (as
    // setup files are).
    if (const TFileResult checked = CheckSetupFileSource(path, allowed); !checked.ok) {
        error = checked.error;
        return false;
    }
    errno = 0;
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, O_NOCTTY keeps a terminal from
    // becoming the controlling one, and O_CLOEXEC keeps the handle out of programs started
    // meanwhile.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = FileErrorText(errno ? errno : EACCES);
        return false;
    }
    // Zeroed, because the error branch below looks at st_mode even when fstat() failed; it then
    // finds no directory and reports EACCES.
    struct stat st {
    };
    // Asks about the open handle and not the path, since the path may have come to name something
    // else after the first check.
    const bool stated = ::fstat(fd, &st) == 0;
    const bool fifo = stated && allowed == TSetupSource::FileOrFifo && S_ISFIFO(st.st_mode);
    if (!stated || !(S_ISREG(st.st_mode) || fifo)) {
        ::close(fd);
        error = FileErrorText(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
        return false;
    }
    if (fifo) {
        // Opened without waiting for a writer; the text is waited for as
        // standard input's is (until a writer has come and gone).
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        pollfd in{fd, POLLIN, 0};
        // As long as no writer has opened the FIFO, even a blocking read gives 0 at once, and
        // ReadFd() would take that for an empty text. The wait has no time limit and is taken up
        // again after a signal.
        while (::poll(&in, 1, -1) < 0 && errno == EINTR) {}
    }
    const bool ok = ReadFd(fd, limit, text, more, error);
    ::close(fd);
    return ok;
}

bool ReadStandardInput(qint64 limit, QByteArray &text, bool &more, QString &error)
{
    // Descriptor 0 is read without the checks made on files, so a pipe or a terminal will do, and
    // it is left open.
    return ReadFd(0, limit, text, more, error);
}

TFileResult WriteTextFile(const QString &path, const QByteArray &text)
{
    return WriteWholeFile(path, text);
}
