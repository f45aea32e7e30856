/*
 * Turns the text of a setup into a list of settings with their values, or into one fault with its
 * place. ParseTextSetup() has the text split into entries, and TChecker then goes through keys,
 * interface, plain settings, byte sequences and derived settings, in an order where later steps
 * use what earlier ones stored. A fault is thrown as a TTextFault from whatever step meets it and
 * caught in TChecker::run(). The finished TTextSetup holds only the settings the text named;
 * putOn() writes them over an image, and writing them over both an all-zero and an all-one image
 * shows which bits they leave open.
 */
#include "core/textsetup.h"

#include "core/textread.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>

namespace {

QString Quoted(const QString &s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// The first fault found while checking: thrown by the checker's steps and
// caught once, where the checking ends.
using TFault = TTextFault;

// Every key a text may give, in the table's order, made once.
struct TKnownKeys {
    // The order matters: it is the order of `named` in the setup, and of two equally near keys
    // NearestWord() suggests the earlier one.
    QStringList list;
    QSet<QString> set;
};
const TKnownKeys &KnownKeys()
{
    static const TKnownKeys known = [] {
        TKnownKeys k;
        k.list << kInterfaceKey;
        for (const TSettingDef &d : SettingsTable()) {
            k.list << d.key;
            if (d.endsAtZero())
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
    // The table must hold this control, since the pointer is followed on each call.
    static const TSettingDef *def = SettingOfControl(u"Main", u"scan_code");
    Q_ASSERT(def);
    return *def;
}

// The first code bytes of a sequence, up to its ending zero.
int CodeCount(const QByteArray &bytes)
{
    // Without a zero the whole array counts: 65 66 0 67 gives 2, 65 66 67 gives 3.
    const qsizetype zero = bytes.indexOf('\0');
    return int(zero < 0 ? bytes.size() : zero);
}

// True when some address is used by both with masks that share a bit: 0x0F and 0x18 at one address
// meet in 0x08, while 0x0F and 0xF0 do not meet.
bool Overlaps(const TSettingDef &a, const TSettingDef &b)
{
    for (const auto &[addrA, maskA] : a.bits())
        for (const auto &[addrB, maskB] : b.bits())
            if (addrA == addrB && (maskA & maskB))
                return true;
    return false;
}

// The settings that own the bits of derived setting `d` (made once).
const QList<const TSettingDef *> &OwnersOf(const TSettingDef *d)
{
    // Keyed by the address of the table's own element, so `d` must point into SettingsTable(); a
    // copy of a setting would find no owners.
    static const QHash<const TSettingDef *, QList<const TSettingDef *>> owners = [] {
        QHash<const TSettingDef *, QList<const TSettingDef *>> out;
        for (const TSettingDef &v : SettingsTable())
            if (v.derived)
                for (const TSettingDef &o : SettingsTable())
                    if (!o.derived && Overlaps(o, v))
                        out[&v] << &o;
        return out;
    }();
    // Static because a reference to it is returned for a setting without owners.
    static const QList<const TSettingDef *> none;
    const auto it = owners.constFind(d);
    return it == owners.cend() ? none : *it;
}

// Checks the entries of a text against the settings table and makes the
// setup they give.
class TChecker
{
public:
    // `fallback` stands as the interface unless the text names one. Only a reference to `entries`
    // is kept, so they must outlive the checker.
    TChecker(const std::vector<TTextEntry> &entries, TInterface fallback) : entries(entries)
    {
        setup.iface = fallback;
        for (qsizetype i = 0; i < qsizetype(entries.size()); ++i)
            index.insert(entries[size_t(i)].key, i);
    }

    // For one call per checker: check() appends to `setup` as it goes, and a second run would add
    // everything again. A setup half filled when a fault is thrown is not handed out.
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
    // Points at the key when the key itself is at fault, otherwise at the value. As it never
    // returns, valueOf() can end in a call to it without returning a value.
    [[noreturn]] static void fail(const TTextEntry &e, const QString &message, bool atKey = false)
    {
        throw TFault{atKey ? e.keyLine : e.line, atKey ? e.keyColumn : e.column,
                     e.key + QStringLiteral(": ") + message};
    }

    // The value of `e` for setting `d`, read in `interfaceMode`.
    static TSettingValue valueOf(const TSettingDef &d, const TTextEntry &e, qint16 interfaceMode)
    {
        QString why;
        // Stays -1 when the fault concerns the value as a whole; otherwise it is the index of the
        // list element at fault, whose own line and column are then reported.
        qsizetype element = -1;
        const std::optional<TSettingValue> v = d.read(e.value, interfaceMode, &why, &element);
        if (v)
            return *v;
        if (element >= 0) {
            const auto [line, column] = e.places.value(element);
            throw TFault{line, column, e.key + QStringLiteral(": ") + why};
        }
        fail(e, why);
    }

    void check()
    {
        const TKnownKeys &known = KnownKeys();
        // Keys first: an unknown key is reported before any value.
        for (const TTextEntry &e : entries) {
            // For a key a.b.c this tries a, then a.b. A known key found there was used as a table
            // though it takes a value. The test precedes the one for unknown keys, which would
            // otherwise answer with a misleading suggestion.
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
            if (e.value.type == TTextValue::Type::List && e.badElement >= 0) {
                const auto [line, column] = e.places.value(e.badElement);
                throw TFault{line, column,
                             e.key + QStringLiteral(": expected a whole number in the list")};
            }
        }
        // Walks the known keys rather than the entries, so `named` follows the table's order
        // whatever the order in the text.
        for (const QString &k : known.list)
            if (find(k))
                setup.named << k;
        // Settled before any sequence is read, because sequence() chooses the meaning of names by
        // setup.iface. A value that is not words fails with the same message as an unknown name.
        if (const TTextEntry *ifaceEntry = find(kInterfaceKey)) {
            const std::optional<TInterface> i = ifaceEntry->value.type == TTextValue::Type::Words
                                                    ? InterfaceNamed(ifaceEntry->value.words)
                                                    : std::nullopt;
            if (!i)
                fail(*ifaceEntry, QStringLiteral("expected \"%1\" or \"%2\"")
                                      .arg(InterfaceName(TInterface::KbdWedge),
                                           InterfaceName(TInterface::Rs232)));
            setup.iface = *i;
            setup.ifaceGiven = true;
        }

        // The plain settings first: the code modes of the sequences may
        // depend on them.
        TConfigImage modeImage{};
        // Put off until all other settings are in setup.puts, since they are compared with the
        // image those give.
        std::vector<const TSettingDef *> derived;
        for (const TSettingDef &d : SettingsTable()) {
            const TTextEntry *e = find(d.key);
            if (!e || d.holdsBytes())
                continue;
            if (d.derived) {
                derived.push_back(&d);
                continue;
            }
            const TSettingValue v = valueOf(d, *e, cmKeyboard);
            // Only plain settings named in the text reach this image; the others read as 0 in it.
            // That is why sequence() insists on the scan code setting before it takes key names.
            d.put(modeImage, v);
            setup.puts.emplace_back(&d, v);
        }

        const TTextEntry *scanEntry = find(DirectScanSetting().key);
        for (const TSettingDef &d : SettingsTable()) {
            if (!d.holdsBytes())
                continue;
            const TTextEntry *e = find(d.key);
            const TTextEntry *tail =
                d.endsAtZero() ? find(kAfterEnd + QLatin1Char('.') + d.key) : nullptr;
            // The extra bytes are placed behind the sequence's ending zero, so without the
            // sequence their position is unknown.
            if (tail && !e)
                fail(*tail,
                     QStringLiteral("the bytes after the end of %1 need %1 in the same setup")
                         .arg(d.key),
                     true);
            if (e)
                setup.puts.emplace_back(&d, sequence(d, *e, tail, scanEntry, modeImage));
        }

        // A derived view (a field's division) is checked against the setting
        // that owns its bits, or, where that is not named, written through.
        TConfigImage lows{}, highs{};
        // A bit that no named setting writes is now 0 in `lows` and 1 in `highs`; a bit that one
        // does write is the same in both.
        highs.fill(0xFF);
        setup.putOn(lows);
        setup.putOn(highs);
        for (const TSettingDef *d : derived) {
            const TTextEntry &e = *find(d->key);
            const TSettingValue v = valueOf(*d, e, cmKeyboard);
            QStringList owners;
            bool ownersNamed = true;
            for (const TSettingDef *o : OwnersOf(d)) {
                owners << o->key;
                ownersNamed = ownersNamed && find(o->key);
            }
            // With all owners named, their bits are already decided. The derived value may only
            // agree with them, and adds no put of its own.
            if (ownersNamed) {
                QStringList given;
                for (const TSettingDef *o : OwnersOf(d))
                    given << o->key + QStringLiteral(" = ") + o->render(o->get(lows), cmKeyboard);
                if (d->get(lows) != v)
                    fail(e, QStringLiteral("%1 does not go with %2 (that is %3)")
                                .arg(Quoted(d->render(v, cmKeyboard)), given.join(u", "),
                                     Quoted(d->render(d->get(lows), cmKeyboard))));
                continue;
            }
            // The value is written over both backgrounds and read back. If it comes back changed
            // from either, it depends on bits that its own put does not settle, and so the owners
            // must be given too.
            TConfigImage a = lows, b = highs;
            d->put(a, v);
            d->put(b, v);
            if (d->get(a) != v || d->get(b) != v)
                fail(e, QStringLiteral("%1 needs %2 in the same setup")
                            .arg(Quoted(d->render(v, cmKeyboard)), owners.join(u", ")));
            setup.puts.emplace_back(d, v);
        }
    }

    const TTextEntry *find(const QString &key) const
    {
        // Null means that the text does not give the key; callers use this as the test for being
        // named.
        const auto it = index.constFind(key);
        return it == index.cend() ? nullptr : &entries[size_t(*it)];
    }

    // A code or transmission sequence, with the bytes after its end where
    // the text gives them in [after_end].
    TSettingValue sequence(const TSettingDef &d, const TTextEntry &e, const TTextEntry *tail,
                           const TTextEntry *scanEntry, const TConfigImage &modeImage) const
    {
        qint16 mode = cmKeyboard;
        // Only names depend on the mode; codes given as numbers skip this. A KBD Wedge name stands
        // for a key or a scan code, so it is refused while that choice is not in the text. Blank
        // words hold no name and pass.
        if (d.codeRule == TCodeRule::Interface && e.value.type == TTextValue::Type::Words) {
            if (setup.iface == TInterface::KbdWedge && !scanEntry &&
                !e.value.words.trimmed().isEmpty())
                fail(e, QStringLiteral("the names of KBD Wedge are key names or, with \"%1\" "
                                       "on, scan codes: give %2 in the same setup, or write "
                                       "the codes as numbers")
                            .arg(DirectScanSetting().caption, DirectScanSetting().key));
            mode = InterfaceModeOf(modeImage, setup.iface);
        }
        TSettingValue v = valueOf(d, e, mode);
        if (!d.endsAtZero())
            return v;
        const int count = CodeCount(v.bytes);
        // Whatever followed the first zero is dropped and the rest filled with zeros: at length 6,
        // 65 66 0 9 becomes 65 66 0 0 0 0. The bytes after the end thus come from the tail alone.
        v.bytes = v.bytes.left(count);
        v.bytes.resize(d.length, '\0');
        if (!tail)
            return v;
        if (tail->value.type != TTextValue::Type::List)
            fail(*tail, QStringLiteral("expected a list of the bytes after the ending 0, "
                                       "such as [66, 67]"));
        const QList<qint64> &after = tail->value.list;
        // One byte is taken by the ending zero: length 8 with 3 codes leaves 4. A full sequence of
        // 8 codes gives -1, and then only an empty list is accepted.
        const int room = d.length - count - 1;
        if (after.size() > qMax(room, 0))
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
        for (qsizetype k = 0; k < after.size(); ++k) {
            if (after[k] < 0 || after[k] > 255) {
                const auto [line, column] = tail->places.value(k);
                throw TFault{
                    line, column,
                    tail->key +
                        QStringLiteral(": expected a byte from 0 to 255, not %1").arg(after[k])};
            }
            // With 3 codes the first extra byte lands at index 4, leaving the zero at index 3 in
            // place. The size check above keeps the index inside the array.
            v.bytes[count + 1 + k] = char(after[k]);
        }
        return v;
    }

    const std::vector<TTextEntry> &entries;
    QHash<QString, qsizetype> index; // entries by key
    TTextSetup setup;
};

// Counts the single-character insertions, deletions and replacements that turn `a` into `b`, case
// included: "buzer" to "buzzer" is 1. One row is enough: after step i, row[j] is the distance
// between the first i characters of `a` and the first j of `b`.
int Levenshtein(const QString &a, const QString &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten: it is the diagonal value for the next column.
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({row[size_t(j)] + 1, row[size_t(j) - 1] + 1,
                                       diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

} // namespace

QString TTextError::text() const
{
    if (line <= 0)
        return QStringLiteral("%1: %2").arg(source, message);
    return QStringLiteral("%1:%2:%3: %4").arg(source).arg(line).arg(column).arg(message);
}

// Bits outside the named settings keep what `image` held. Where two puts share bits, the later one
// decides.
void TTextSetup::putOn(TConfigImage &image) const
{
    for (const auto &[def, value] : puts)
        def->put(image, value);
}

bool TTextSetup::complete() const
{
    // A bit left open differs between the two: a byte with only its high half set to 3 gives 0x30
    // and 0x3F. They are equal only when the puts settle every bit.
    TConfigImage lows{}, highs{};
    highs.fill(0xFF);
    putOn(lows);
    putOn(highs);
    return lows == highs;
}

TConfigImage TTextSetup::image() const
{
    // Settings the text does not name are 0 here; to keep a present configuration's values, use
    // putOn() on that image instead.
    TConfigImage out{};
    putOn(out);
    return out;
}

std::optional<TTextSetup> ParseTextSetup(const QByteArray &text, const QString &source,
                                         TInterface iface, TTextError *error)
{
    auto failed = [&](const TTextFault &fault) -> std::optional<TTextSetup> {
        // One line, whatever the text held: control characters in its keys
        // and values are shown escaped.
        QString shown;
        // A tab, for one, becomes \x09.
        for (const QChar c : fault.message)
            shown += c.unicode() < 0x20 || c.unicode() == 0x7F
                         ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                         : QString(c);
        if (error)
            *error = TTextError{source, fault.line, fault.column, shown};
        return std::nullopt;
    };
    TTextFault fault;
    const std::optional<std::vector<TTextEntry>> entries = ReadTextEntries(text, source, fault);
    if (!entries)
        return failed(fault);
    // The checker refers to *entries, which stays alive here until the function returns; the setup
    // it gives back is a copy.
    std::optional<TTextSetup> setup = TChecker(*entries, iface).run(fault);
    if (!setup)
        return failed(fault);
    // A text that names nothing would be taken as the reader's own setup:
    // written, applied and verified as if it were, and always equal.
    if (setup->puts.empty())
        return failed({0, 0,
                       QStringLiteral("names no setting; give at least one (kdxctl export "
                                      "writes them all)")});
    return setup;
}

// Gives the candidate with the smallest distance, the earlier one on a tie, and an empty string
// when there are no candidates.
QString NearestWord(const QString &word, const QStringList &candidates)
{
    QString best;
    int distance = INT_MAX;
    for (const QString &c : candidates) {
        // The whole key and its parts compete, a part costing 2 more: for "buzer", a part "buzzer"
        // counts 1 + 2 = 3. Parts under three characters are passed over, being a short distance
        // from any short word.
        int d = Levenshtein(word, c);
        // A word close to a part of a key ("delay", "buzer") means that key
        // more than a short key spelled about as far from it.
        for (const QString &part : c.split(QRegularExpression(QStringLiteral("[._]"))))
            if (part.size() >= 3)
                d = qMin(d, Levenshtein(word, part) + 2);
        if (d < distance) {
            distance = d;
            best = c;
        }
    }
    return best;
}
