/*
 * Moves one editing format between the settings image and the TFmtWork it is edited in, using one
 * fixed table of byte positions for each of the two formats. Unpacking and packing read the same
 * table, so a change of layout made there reaches both directions. The remaining functions read,
 * set and name the four-bit codes of the transmission sequence, packed two to a byte.
 */
#include "core/edit.h"

namespace {

// keep_mask is 0 at exactly the three track bits listed after it, so they must change together:
// bits 0, 1 and 6 give 0xBC here, bits 2, 3 and 7 give 0x73 below.
const TFormatMap kFormat1{15, 16, 17, 25, 37, 46, 77, 0xBC, 0, 1, 6};
const TFormatMap kFormat2{20, 21, 22, 51, 63, 72, 78, 0x73, 2, 3, 7};

// An unpacked flag may hold its raw bit, such as 64 for bit 6; it must become 1 before it is
// shifted into place.
int Flag(qint16 v) { return v != 0 ? 1 : 0; }

} // namespace

const TFormatMap &FormatMap(int n) { return n == 2 ? kFormat2 : kFormat1; }

void unpack_format(const TConfigImage &img, int n, TFmtWork &w)
{
    const TFormatMap &m = FormatMap(n);
    const quint8 b79 = img[79];
    w.single_track = b79 & (1 << m.single_bit);
    w.dual_track = b79 & (1 << m.dual_bit);
    w.three_track = b79 & (1 << m.three_bit);
    w.max_len = img[m.max_len];
    w.min_len = img[m.min_len];
    std::copy_n(img.begin() + m.match_str, 3, w.match_str.begin());
    w.match_loc = img[m.match_loc];
    for (int i = 1; i <= 4; ++i) {
        const int at = m.field1 + 3 * (i - 1);
        const quint8 d = img[at];
        // Bit 7 is the include flag and the rest the length: 0x85 means length 5 with the
        // terminating string included.
        w.field[i].by_len = d & 0x7F;
        w.field[i].len = d & 0x7F;
        w.field[i].term_str = {img[at + 1], img[at + 2]};
        w.field[i].include_term = d & 0x80;
    }
    for (int i = 1; i <= 3; ++i)
        std::copy_n(img.begin() + m.add_field1 + 3 * (i - 1), 3, w.add_field[i].begin());
    std::copy_n(img.begin() + m.tx_seq, 5, w.tx_seq.begin());
}

void pack_format(const TFmtWork &w, int n, TConfigImage &img)
{
    const TFormatMap &m = FormatMap(n);
    // Flags count as on when non-zero, so packing straight after unpacking
    // (flags still holding the raw bits) gives back the same bytes.
    img[79] = quint8((img[79] & m.keep_mask) + (Flag(w.single_track) << m.single_bit) +
                     (Flag(w.dual_track) << m.dual_bit) + (Flag(w.three_track) << m.three_bit));
    img[m.max_len] = quint8(w.max_len);
    img[m.min_len] = quint8(w.min_len);
    std::copy_n(w.match_str.begin(), 3, img.begin() + m.match_str);
    img[m.match_loc] = quint8(w.match_loc);
    for (int i = 1; i <= 4; ++i) {
        const int at = m.field1 + 3 * (i - 1);
        const TFieldWork &f = w.field[i];
        // With by_len 0 the stored length is 0, whatever f.len still holds.
        img[at] = quint8(Flag(f.include_term) * 128 + Flag(f.by_len) * (f.len & 0x7F));
        img[at + 1] = f.term_str[0];
        img[at + 2] = f.term_str[1];
    }
    for (int i = 1; i <= 3; ++i)
        std::copy_n(w.add_field[i].begin(), 3, img.begin() + m.add_field1 + 3 * (i - 1));
    std::copy_n(w.tx_seq.begin(), 5, img.begin() + m.tx_seq);
}

quint8 TxSlot(const std::array<quint8, 5> &tx, int slot)
{
    // Slots run from 1 to 10, odd ones in the high half: slots 3 and 4 share tx[1].
    const quint8 b = tx[(slot - 1) / 2];
    return slot % 2 ? quint8(b >> 4) : quint8(b & 0x0F);
}

void SetTxSlot(std::array<quint8, 5> &tx, int slot, quint8 code)
{
    quint8 &b = tx[(slot - 1) / 2];
    // The neighbouring slot's half is kept: setting slot 2 to 5 turns 0x12 into 0x15.
    b = slot % 2 ? quint8((b & 0x0F) | (code << 4)) : quint8((b & 0xF0) | (code & 0x0F));
}

QString TxName(quint8 code)
{
    static const char *const names[] = {"[F1] ", "[F2] ",  "[F3] ",  "[F4] ",
                                        "[F5] ", "[AF1] ", "[AF2] ", "[AF3] "};
    return code >= 1 && code <= 8 ? QLatin1String(names[code - 1]) : QStringLiteral("[???] ");
}
