#include "core/textread.h"

#include "core/setupfile.h"
#include "core/sysread.h"
#include "core/textsetup.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The TOML library is used as a header-only library, without exceptions:
// parse() hands back a result that holds either the document or the fault.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace {

// `path` is the key of `table` with its closing dot; each key is made by
// adding one part to it and taking it off again, so that keys are made in
// time linear in their length, not in the length of the whole path.
void FlattenToml(const toml::table &table, QString &path, std::vector<TTextEntry> &out)
{
    const qsizetype base = path.size();
    for (const auto &[k, node] : table) {
        path.truncate(base);
        path += QString::fromUtf8(k.str().data(), qsizetype(k.str().size()));
        if (const toml::table *t = node.as_table()) {
            path += QLatin1Char('.');
            FlattenToml(*t, path, out);
            continue;
        }
        TTextEntry e;
        e.key = path;
        e.keyLine = int(k.source().begin.line);
        e.keyColumn = int(k.source().begin.column);
        e.line = int(node.source().begin.line);
        e.column = int(node.source().begin.column);
        if (const auto *str = node.as_string()) {
            e.value.type = TTextValue::Type::Words;
            e.value.words = QString::fromStdString(str->get());
        } else if (const auto *i = node.as_integer()) {
            e.value.type = TTextValue::Type::Number;
            e.value.number = i->get();
        } else if (const auto *b = node.as_boolean()) {
            e.value.type = TTextValue::Type::Boolean;
            e.value.boolean = b->get();
        } else if (const toml::array *a = node.as_array()) {
            e.value.type = TTextValue::Type::List;
            for (const toml::node &element : *a) {
                e.places.append(
                    {int(element.source().begin.line), int(element.source().begin.column)});
                if (const auto *n = element.as_integer()) {
                    e.value.list.append(n->get());
                } else {
                    if (e.badElement < 0)
                        e.badElement = int(e.value.list.size());
                    e.value.list.append(0);
                }
            }
        } else {
            e.value.other = node.is_floating_point() ? QStringLiteral("a number with a fraction")
                                                     : QStringLiteral("a date or time");
        }
        out.push_back(std::move(e));
    }
    path.truncate(base);
}

// Whether the TOML library (3.3) meets undefined behaviour when it asks
// whether character `c` is white space, which it does for any character
// outside a string: its table of such characters falls through to
// "unreachable" for U+00A1 to U+0499, U+2C5E to U+3057 (but U+3000) and
// U+FB26 to U+FEFE.
bool TomlTrips(char32_t c)
{
    if (c < 0xA0 || c > 0xFEFF || c == 0xA0 || c == 0x3000 || c == 0xFEFF)
        return false;
    const auto block = (unsigned(c) - 0xA0u) / 0x3FAu;
    const bool answered = ((std::uint64_t(1) << block) & 0x7FFFFFFFFFFFF75Eull) != 0;
    return !answered && block != 5 && block != 7;
}

// No key or value of a setup holds such a character, so each is read as
// U+FFFD instead: the text means the same, each character keeps its column,
// and one in the wrong place is still a fault.
QByteArray TomlSafe(const QByteArray &text)
{
    const auto byte = [&](qsizetype i) { return quint8(text[i]); };
    const auto follows = [&](qsizetype i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    // The character at `i` and its length in bytes (1 for anything but a
    // two- or three-byte one).
    const auto at = [&](qsizetype i, qsizetype &length) -> char32_t {
        const quint8 lead = byte(i);
        length = 1;
        if (lead >= 0xC2 && lead <= 0xDF && follows(i + 1)) {
            length = 2;
            return (char32_t(lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        }
        if (lead >= 0xE0 && lead <= 0xEF && follows(i + 1) && follows(i + 2)) {
            length = 3;
            return (char32_t(lead & 0x0F) << 12) | (char32_t(byte(i + 1) & 0x3F) << 6) |
                   (byte(i + 2) & 0x3F);
        }
        return char32_t(lead);
    };
    // Whether the character at `i` is one to read as U+FFFD (a byte that
    // begins no two- or three-byte character is read as it is).
    const auto trips = [&](qsizetype i, qsizetype &length) {
        const char32_t c = at(i, length);
        return length > 1 && TomlTrips(c);
    };
    // Most texts hold no such character: they are read as they are.
    qsizetype first = 0, length = 1;
    for (; first < text.size(); first += length) {
        length = 1;
        if (byte(first) >= 0xC2 && trips(first, length))
            break;
    }
    if (first == text.size())
        return text;
    QByteArray out;
    out.reserve(text.size());
    out.append(QByteArrayView(text).first(first));
    for (qsizetype i = first; i < text.size(); i += length) {
        if (trips(i, length))
            out += "\xEF\xBF\xBD";
        else
            out.append(QByteArrayView(text).sliced(i, length));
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
    QHash<QString, TPlace> places;
    QString twice; // a key given twice
    qsizetype twiceAt = -1;

    void run()
    {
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
    QString string()
    {
        // The text is valid: a string ends at the first unescaped quote.
        const qsizetype from = ++i;
        while (i < s.size() && s[i] != '"')
            i += s[i] == '\\' ? 2 : 1;
        const QByteArrayView raw = QByteArrayView(s).sliced(from, qMin(i, s.size()) - from);
        ++i;
        if (!raw.contains('\\'))
            return QString::fromUtf8(raw);
        return QJsonDocument::fromJson("[\"" + raw.toByteArray() + "\"]").array().at(0).toString();
    }
    void value(const QString &path)
    {
        skip();
        if (i >= s.size())
            return;
        if (!path.isEmpty())
            places[path].value = i;
        if (s[i] == '{') {
            ++i;
            skip();
            while (i < s.size() && s[i] != '}') {
                const qsizetype at = i;
                const QString key = path.isEmpty() ? string() : path + '.' + string();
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
            while (i < s.size() && QByteArrayView(",}] \t\r\n").indexOf(s[i]) < 0)
                ++i;
        }
    }

    const QByteArray &s;
    qsizetype i = 0;
};

void FlattenJson(const QJsonObject &object, const QString &prefix, const TLines &placeOf,
                 const TJsonPlaces &where, std::vector<TTextEntry> &out)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        TTextEntry e;
        e.key = prefix + it.key();
        const TJsonPlaces::TPlace place = where.places.value(e.key);
        std::tie(e.keyLine, e.keyColumn) = placeOf(place.key);
        std::tie(e.line, e.column) = placeOf(place.value);
        const QJsonValue v = it.value();
        auto whole = [](double d) {
            return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15;
        };
        switch (v.type()) {
        case QJsonValue::Object:
            FlattenJson(v.toObject(), e.key + QLatin1Char('.'), placeOf, where, out);
            continue;
        case QJsonValue::String:
            e.value.type = TTextValue::Type::Words;
            e.value.words = v.toString();
            break;
        case QJsonValue::Double:
            if (whole(v.toDouble())) {
                e.value.type = TTextValue::Type::Number;
                e.value.number = qint64(v.toDouble());
            } else {
                e.value.other = QStringLiteral("a number with a fraction");
            }
            break;
        case QJsonValue::Bool:
            e.value.type = TTextValue::Type::Boolean;
            e.value.boolean = v.toBool();
            break;
        case QJsonValue::Array: {
            e.value.type = TTextValue::Type::List;
            const QJsonArray a = v.toArray();
            for (qsizetype k = 0; k < a.size(); ++k) {
                e.places.append(placeOf(place.elements.value(k, place.value)));
                if (a[k].isDouble() && whole(a[k].toDouble())) {
                    e.value.list.append(qint64(a[k].toDouble()));
                } else {
                    if (e.badElement < 0)
                        e.badElement = int(k);
                    e.value.list.append(0);
                }
            }
            break;
        }
        default:
            e.value.other = QStringLiteral("null");
            break;
        }
        out.push_back(std::move(e));
    }
}

// How far a text may go beyond any setup before it is refused unread: a
// setting's key has a few parts and a few dozen characters, a setup nests a
// list in a table or two. The libraries that read the texts go down one level
// of their own stack for each part and each level, and far deeper texts than
// these would end the program.
constexpr int kMostKeyParts = 16;
constexpr int kMostKeyLength = 256;
constexpr int kMostNesting = 16;

// A text's shape beyond those bounds: where it is, and what.
struct TShapeFault {
    qsizetype at = -1;
    QString message;
};

QString TooManyParts() { return QStringLiteral("key of more than %1 parts").arg(kMostKeyParts); }
QString TooLong() { return QStringLiteral("key longer than %1 characters").arg(kMostKeyLength); }
QString TooDeep(const char *what)
{
    return QStringLiteral("%1 nested more than %2 deep").arg(QLatin1String(what)).arg(kMostNesting);
}

// The characters (not UTF-8 continuation bytes) of text[from, to).
qsizetype Characters(const QByteArray &text, qsizetype from, qsizetype to)
{
    qsizetype n = 0;
    for (qsizetype i = from; i < to; ++i)
        if ((quint8(text[i]) & 0xC0) != 0x80)
            ++n;
    return n;
}

// The characters that end a run of ordinary ones in TOML's shape.
constexpr auto kTomlSign = [] {
    std::array<bool, 256> sign{};
    for (const char c : {'\n', ' ', '\t', '\r', '#', '"', '\'', '.', '[', ']', '{', '}', ',', '='})
        sign[quint8(c)] = true;
    return sign;
}();

// Looks over TOML text as its reader would, without reading it: the parts and
// the length of each key (of a line, of a [table] header, inside an inline
// table) and how deep lists and inline tables nest. Strings and comments are
// passed over whole. A value's dots count as a key's would ("1.5"): no value
// of a setup has many.
std::optional<TShapeFault> TomlShapeFault(const QByteArray &text)
{
    const char *const s = text.constData();
    const qsizetype n = text.size();
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int depth = 0;
    bool lineStart = true, header = false;
    qsizetype segment = -1, last = -1; // first and last character of the words since a sign
    int parts = 0;
    auto open = [&](qsizetype at) {
        if (segment < 0) {
            segment = at;
            parts = 1;
        }
    };
    auto isKey = [&]() -> std::optional<TShapeFault> {
        if (segment >= 0 && last + 1 - segment > kMostKeyLength &&
            Characters(text, segment, last + 1) > kMostKeyLength)
            return TShapeFault{segment, TooLong()};
        return std::nullopt;
    };
    auto endSegment = [&] { segment = last = -1; };
    auto twice = [&](qsizetype at, char c) { return at + 1 < n && s[at + 1] == c; };
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            endSegment();
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            while (++i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) {}
            continue;
        }
        const bool first = lineStart;
        lineStart = false;
        if (c == '#') {
            const void *end = std::memchr(s + i, '\n', size_t(n - i));
            i = end ? static_cast<const char *>(end) - s : n;
            continue;
        }
        if (c == '"' || c == '\'') {
            open(i);
            const bool escapes = c == '"';
            if (twice(i, c) && twice(i + 1, c)) {
                // A multi-line string: up to three quotes (not escaped).
                i += 3;
                while (i < n && !(s[i] == c && twice(i, c) && twice(i + 1, c)))
                    i += escapes && s[i] == '\\' ? 2 : 1;
                i = qMin(i + 3, n);
            } else {
                ++i;
                while (i < n && s[i] != c && s[i] != '\n')
                    i += escapes && s[i] == '\\' ? 2 : 1;
                if (i < n && s[i] == c)
                    ++i;
            }
            last = qMin(i, n) - 1;
            continue;
        }
        if (c == '.') {
            open(i);
            last = i;
            if (++parts > kMostKeyParts)
                return TShapeFault{segment, TooManyParts()};
            ++i;
            continue;
        }
        if (c == '[' && first && depth == 0) {
            header = true; // "[table]" or "[[table]]": its key follows
            i += twice(i, '[') ? 2 : 1;
            endSegment();
            continue;
        }
        if (c == ']' && header) {
            if (auto f = isKey())
                return f;
            header = false;
            i += twice(i, ']') ? 2 : 1;
            endSegment();
            continue;
        }
        if (c == '=') {
            if (auto f = isKey())
                return f;
            endSegment();
            ++i;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > kMostNesting)
                return TShapeFault{i, TooDeep("lists and inline tables")};
            endSegment();
            ++i;
            continue;
        }
        if (c == ']' || c == '}' || c == ',') {
            if (c != ',' && depth > 0)
                --depth;
            endSegment();
            ++i;
            continue;
        }
        // A run of characters that mean nothing to the shape: a bare key,
        // a number, a word.
        open(i);
        while (i < n && !kTomlSign[quint8(s[i])])
            ++i;
        last = i - 1;
    }
    return std::nullopt;
}

// The same for JSON: the parts and length of each key, and how deep objects
// and lists nest.
std::optional<TShapeFault> JsonShapeFault(const QByteArray &text)
{
    const char *const s = text.constData();
    const qsizetype n = text.size();
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int depth = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '"') {
            const qsizetype from = i++;
            while (i < n && s[i] != '"')
                i += s[i] == '\\' ? 2 : 1;
            const qsizetype to = qMin(i, n);
            ++i;
            qsizetype next = i;
            while (next < n &&
                   (s[next] == ' ' || s[next] == '\t' || s[next] == '\r' || s[next] == '\n'))
                ++next;
            if (next < n && s[next] == ':') {
                const qsizetype parts = 1 + std::count(s + from + 1, s + to, '.');
                if (parts > kMostKeyParts)
                    return TShapeFault{from, TooManyParts()};
                if (to - from - 1 > kMostKeyLength &&
                    Characters(text, from + 1, to) > kMostKeyLength)
                    return TShapeFault{from, TooLong()};
            }
            continue;
        }
        if (c == '{' || c == '[') {
            if (++depth > kMostNesting)
                return TShapeFault{i, TooDeep("objects and lists")};
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
        while (++i < n && (s[i] == ' ' || s[i] == '\n')) {}
    }
    return std::nullopt;
}

} // namespace

TSetupFormat SniffSetupFormat(const QByteArray &text)
{
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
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

std::optional<std::vector<TTextEntry>> ReadTextEntries(const QByteArray &text,
                                                       const QString &source, TTextFault &fault)
{
    auto fail = [&](int line, int column,
                    const QString &message) -> std::optional<std::vector<TTextEntry>> {
        fault = TTextFault{line, column, message};
        return std::nullopt;
    };
    std::vector<TTextEntry> entries;
    const bool json = SniffSetupFormat(text) == TSetupFormat::Json;
    if (const std::optional<TShapeFault> shape =
            json ? JsonShapeFault(text) : TomlShapeFault(text)) {
        // The place of one offset: only the text before it is looked at.
        const auto [line, column] = TLines(text.first(shape->at))(shape->at);
        return fail(line, column, shape->message);
    }
    if (json) {
        const TLines placeOf(text);
        QJsonParseError pe{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
        if (pe.error != QJsonParseError::NoError) {
            const auto [line, column] = placeOf(pe.offset);
            return fail(line, column, QStringLiteral("not valid JSON: %1").arg(pe.errorString()));
        }
        if (!doc.isObject())
            return fail(1, 1, QStringLiteral("expected one JSON object of settings"));
        TJsonPlaces where(text);
        where.run();
        if (!where.twice.isEmpty()) {
            const auto [line, column] = placeOf(where.twiceAt);
            return fail(line, column,
                        where.twice + QStringLiteral(": given twice; give each key once"));
        }
        QJsonObject object = doc.object();
        // What "kdxctl export --json" prints reads back as well: its settings.
        if (object.value(QStringLiteral("command")).toString() == QLatin1String("export") &&
            object.value(QStringLiteral("settings")).isObject()) {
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
        const QByteArray safe = TomlSafe(text);
        const std::string_view doc(safe.constData(), size_t(safe.size()));
        toml::parse_result r = toml::parse(doc, std::string_view(source.toStdString()));
        if (!r) {
            const toml::parse_error &pe = r.error();
            return fail(int(pe.source().begin.line), int(pe.source().begin.column),
                        QStringLiteral("not valid TOML: %1")
                            .arg(QString::fromUtf8(pe.description().data(),
                                                   qsizetype(pe.description().size()))));
        }
        QString path;
        FlattenToml(r.table(), path, entries);
    }
    // In the order of the keys in the text, which is the order of the faults.
    std::vector<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const TTextEntry &x = entries[size_t(a)], &y = entries[size_t(b)];
        return std::pair(x.keyLine, x.keyColumn) < std::pair(y.keyLine, y.keyColumn);
    });
    std::vector<TTextEntry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype k : order)
        sorted.push_back(std::move(entries[size_t(k)]));
    entries = std::move(sorted);
    // A key made of a table's and its own is held to the same bounds.
    for (const TTextEntry &e : entries) {
        if (e.key.count(QLatin1Char('.')) >= kMostKeyParts)
            return fail(e.keyLine, e.keyColumn, TooManyParts());
        if (e.key.size() > kMostKeyLength)
            return fail(e.keyLine, e.keyColumn, TooLong());
    }
    return entries;
}

namespace {

bool ReadFd(int fd, qint64 limit, QByteArray &text, bool &more, QString &error)
{
    if (ReadUpTo(fd, limit, text, more))
        return true;
    error = FileErrorText(errno);
    return false;
}

} // namespace

bool ReadFileStart(const QString &path, qint64 limit, QByteArray &text, bool &more, QString &error)
{
    // Only a regular file, and nothing else is even opened (as setup files
    // are).
    TFileResult failure;
    const int fd = OpenSetupSource(path, TSetupSource::File, failure);
    if (fd < 0) {
        error = failure.error;
        return false;
    }
    const bool ok = ReadFd(fd, limit, text, more, error);
    ::close(fd);
    return ok;
}

bool ReadStandardInput(qint64 limit, QByteArray &text, bool &more, QString &error)
{
    return ReadFd(0, limit, text, more, error);
}
