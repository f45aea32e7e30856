/*
 * Moves one editing format between the settings image and a TFmtWork, finding each item through
 * the settings table instead of fixed byte positions. Callers name an item by its format 1 key,
 * FormatKey() turns that into the key for format n, and the entry found does the reading or
 * writing with get() and put(). Small helpers convert between the entries' TSettingValue and the
 * plain numbers and arrays of the working area. FormatMap() offers the same places as bare
 * addresses and bit numbers.
 */
#include "core/formatwork.h"

#include "core/settings.h"

#include <algorithm>
#include <cstring>

namespace {

int Flag(qint16 v) { return v != 0 ? 1 : 0; }

// Format n's places, read from the settings table.
TFormatMap MakeFormatMap(int n)
{
    // The result is dereferenced unchecked, here and in TFormatSettings, so each key used must
    // exist in the table for both formats.
    auto at = [n](const char *key) { return FindSetting(FormatKey(n, QLatin1String(key))); };
    auto address = [&](const char *key) { return at(key)->address; };
    auto bit = [&](const char *key) { return at(key)->shift(); };
    TFormatMap m{};
    m.min_len = address("format1.min_length");
    m.max_len = address("format1.max_length");
    m.match_str = address("format1.matching_string");
    m.field1 = address("format1.field1.length");
    m.add_field1 = address("format1.additional_field1");
    m.tx_seq = address("format1.transmission_sequence");
    m.match_loc = address("format1.matching_location");
    m.single_bit = bit("format1.single_track");
    m.dual_bit = bit("format1.dual_track");
    m.three_bit = bit("format1.three_track");
    // Clears just this format's three track bits: bits 0, 1 and 6, for example, would give 0xBC.
    m.keep_mask = quint8(~((1 << m.single_bit) | (1 << m.dual_bit) | (1 << m.three_bit)));
    return m;
}

} // namespace

const TFormatMap &FormatMap(int n)
{
    // Both maps are built together on the first call and kept, so the returned reference stays
    // valid and the lookups are not repeated. Any n other than 2 selects format 1.
    static const TFormatMap maps[2] = {MakeFormatMap(1), MakeFormatMap(2)};
    return maps[n == 2 ? 1 : 0];
}

namespace {

// The settings of format n, by their format 1 keys.
class TFormatSettings
{
public:
    explicit TFormatSettings(int n) : n(n) {}
    [[nodiscard]] const TSettingDef &operator()(const QString &format1Key) const
    {
        return *FindSetting(FormatKey(n, format1Key));
    }
    [[nodiscard]] const TSettingDef &field(int i, const char *item) const
    {
        // Field 2 with "length" asks for "format1.field2.length", which the call operator then
        // maps to format n.
        return (*this)(QStringLiteral("format1.field%1.%2").arg(i).arg(QLatin1String(item)));
    }
    [[nodiscard]] const TSettingDef &additional(int i) const
    {
        return (*this)(QStringLiteral("format1.additional_field%1").arg(i));
    }

private:
    int n;
};

template <size_t N>
void CopyBytes(const QByteArray &from, std::array<quint8, N> &to)
{
    // Copies no more than the array holds; if the setting gives fewer bytes, the rest of the array
    // keeps its old contents.
    std::memcpy(to.data(), from.constData(), std::min(size_t(from.size()), N));
}

template <size_t N>
TSettingValue Bytes(const std::array<quint8, N> &from)
{
    TSettingValue v;
    // The explicit size keeps zero bytes inside the array, and the constructor copies the data, so
    // the value does not depend on `from` afterwards.
    v.bytes = QByteArray(reinterpret_cast<const char *>(from.data()), qsizetype(N));
    return v;
}

TSettingValue Number(unsigned n)
{
    TSettingValue v;
    v.number = n;
    return v;
}

} // namespace

void unpack_format(const TConfigImage &img, int n, TFmtWork &w)
{
    const TFormatSettings s(n);
    auto number = [&](const char *key) { return qint16(s(QLatin1String(key)).get(img).number); };
    w.single_track = number("format1.single_track");
    w.dual_track = number("format1.dual_track");
    w.three_track = number("format1.three_track");
    w.max_len = number("format1.max_length");
    w.min_len = number("format1.min_length");
    CopyBytes(s(QStringLiteral("format1.matching_string")).get(img).bytes, w.match_str);
    w.match_loc = number("format1.matching_location");
    for (int i = 1; i <= 4; ++i) {
        // A non-zero length is what makes a field divided by length.
        w.field[i].len = qint16(s.field(i, "length").get(img).number);
        w.field[i].by_len = w.field[i].len;
        CopyBytes(s.field(i, "terminating_string").get(img).bytes, w.field[i].term_str);
        w.field[i].include_term = qint16(s.field(i, "include_terminating_string").get(img).number);
    }
    // Additional fields, like the fields above, are numbered from 1; entry 0 of either array is
    // left untouched.
    for (int i = 1; i <= 3; ++i)
        CopyBytes(s.additional(i).get(img).bytes, w.add_field[i]);
    CopyBytes(s(QStringLiteral("format1.transmission_sequence")).get(img).bytes, w.tx_seq);
}

void pack_format(const TFmtWork &w, int n, TConfigImage &img)
{
    const TFormatSettings s(n);
    auto put = [&](const char *key, unsigned value) {
        s(QLatin1String(key)).put(img, Number(value));
    };
    // Flags count as on when non-zero, so packing straight after unpacking
    // (flags still holding the raw bits) gives back the same bytes.
    put("format1.single_track", Flag(w.single_track));
    put("format1.dual_track", Flag(w.dual_track));
    put("format1.three_track", Flag(w.three_track));
    // Only the low eight bits are passed on, so 300 would be stored as 44; callers keep the
    // lengths and the location within 0..255.
    put("format1.max_length", quint8(w.max_len));
    put("format1.min_length", quint8(w.min_len));
    s(QStringLiteral("format1.matching_string")).put(img, Bytes(w.match_str));
    put("format1.matching_location", quint8(w.match_loc));
    for (int i = 1; i <= 4; ++i) {
        const TFieldWork &f = w.field[i];
        // A by_len of 0 writes length 0, which unpacking reads back as divided at the terminating
        // string; a len of 12 left beside it is not kept. The length is not masked here, so it
        // must already lie in 0..127.
        s.field(i, "length").put(img, Number(unsigned(Flag(f.by_len) * f.len)));
        s.field(i, "include_terminating_string").put(img, Number(Flag(f.include_term)));
        s.field(i, "terminating_string").put(img, Bytes(f.term_str));
    }
    for (int i = 1; i <= 3; ++i)
        s.additional(i).put(img, Bytes(w.add_field[i]));
    s(QStringLiteral("format1.transmission_sequence")).put(img, Bytes(w.tx_seq));
}
