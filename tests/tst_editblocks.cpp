/*
 * Runs unpack_format and pack_format on configuration images for formats 1 and 2, and checks
 * TxSlot, SetTxSlot and TxName against codes written out by hand. Random images show that a round
 * trip loses nothing and that a pack leaves foreign bytes alone, while the fixed cases tie each
 * item to its byte. Both formats keep flags in byte 79, so that byte is compared through the
 * FormatBits79 mask and the other bytes whole. The generators have constant seeds, so a failing
 * round fails again on the next run.
 */
#include "core/formatwork.h"
#include "fixtures.h"

#include <QRandomGenerator>
#include <QTest>

#include <set>

using namespace fixtures;

namespace {

// A working area with every member random, flags and by_len any 16-bit value.
TFmtWork RandomWork(QRandomGenerator &random)
{
    // bounded(65536) yields 0 to 65535, and taking 32768 off gives -32768 to 32767, the whole
    // range of a qint16.
    auto any16 = [&] { return qint16(random.bounded(65536) - 32768); };
    auto bytes = [&](auto &array) {
        for (quint8 &b : array)
            b = quint8(random.bounded(256));
    };
    TFmtWork w;
    w.single_track = any16();
    w.dual_track = any16();
    w.three_track = any16();
    // Lengths and the match location stay within 0 to 255, what one image byte can hold.
    w.max_len = qint16(random.bounded(256));
    w.min_len = qint16(random.bounded(256));
    bytes(w.match_str);
    w.match_loc = qint16(random.bounded(256));
    // Fields and added fields are numbered from 1, so element 0 keeps its initial value.
    for (int i = 1; i <= 4; ++i) {
        w.field[i].by_len = any16();
        // A field length shares its byte with the include flag and has seven bits, hence 0 to 127.
        w.field[i].len = qint16(random.bounded(128));
        bytes(w.field[i].term_str);
        w.field[i].include_term = any16();
    }
    for (int i = 1; i <= 3; ++i)
        bytes(w.add_field[i]);
    bytes(w.tx_seq);
    return w;
}

} // namespace

class TstEditBlocks : public QObject
{
    Q_OBJECT

private slots:
    void unpackThenPackKeepsEveryByte();
    void packTouchesOnlyItsOwnFormat();
    void packPlacesItemsByTheByteMap_data();
    void packPlacesItemsByTheByteMap();
    void descriptorUnpacks_data();
    void descriptorUnpacks();
    void descriptorPacks_data();
    void descriptorPacks();
    void nonZeroFlagsPackAsOneBit();
    void transmissionSlots();
    void transmissionNames();
};

void TstEditBlocks::unpackThenPackKeepsEveryByte()
{
    QRandomGenerator random(7704);
    for (int round = 0; round < 500; ++round) {
        const TConfigImage image = RandomImage(random);
        for (int n : {1, 2}) {
            TFmtWork w;
            unpack_format(image, n, w);
            // Starting from a copy, a pack that wrote nothing would pass as well; the pack into an
            // unrelated image below closes that gap.
            TConfigImage back = image;
            pack_format(w, n, back);
            QCOMPARE(back, image);
            // Into an image that differs in the format's own bytes, too.
            TConfigImage other = RandomImage(random);
            pack_format(w, n, other);
            for (int b : FormatBytes(n))
                QCOMPARE(other[b], image[b]);
            QCOMPARE(quint8(other[79] & FormatBits79(n)), quint8(image[79] & FormatBits79(n)));
        }
    }
}

void TstEditBlocks::packTouchesOnlyItsOwnFormat()
{
    QRandomGenerator random(15);
    for (int round = 0; round < 500; ++round) {
        const TConfigImage image = RandomImage(random);
        for (int n : {1, 2}) {
            TConfigImage packed = image;
            pack_format(RandomWork(random), n, packed);
            // Random work changes the format's own bytes, so they are skipped. Byte 79 stays out
            // of the loop because it is shared; only its bits outside the format's mask must
            // survive.
            const std::set<int> own = FormatBytes(n);
            for (int b = 0; b < 79; ++b) {
                if (!own.count(b))
                    QCOMPARE(packed[b], image[b]);
            }
            QCOMPARE(quint8(packed[79] & ~FormatBits79(n)), quint8(image[79] & ~FormatBits79(n)));
        }
    }
}

void TstEditBlocks::packPlacesItemsByTheByteMap_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QList<int>>("at"); // min, max, match, field1, add1, tx, loc
    // Four fields of three bytes run from 25 to 36, three added fields of three bytes from 37 to
    // 45, and the transmission sequence from 46 to 50. Format 2 has the same layout from 51.
    QTest::newRow("format 1") << 1 << QList<int>{15, 16, 17, 25, 37, 46, 77};
    QTest::newRow("format 2") << 2 << QList<int>{20, 21, 22, 51, 63, 72, 78};
}

void TstEditBlocks::packPlacesItemsByTheByteMap()
{
    QFETCH(int, n);
    QFETCH(QList<int>, at);
    TFmtWork w;
    w.single_track = 1;
    w.three_track = 1;
    w.min_len = 0x101; // low byte only
    w.max_len = 200;
    w.match_str = {0x41, 0x42, 0x43};
    w.match_loc = 7;
    for (int i = 1; i <= 4; ++i)
        w.field[i] = {1, qint16(i), {quint8(0x30 + i), quint8(0x40 + i)}, qint16(i % 2)};
    for (int i = 1; i <= 3; ++i)
        w.add_field[i] = {quint8(0x10 * i + 1), quint8(0x10 * i + 2), quint8(0x10 * i + 3)};
    w.tx_seq = {0x12, 0x34, 0x56, 0x78, 0x10};

    TConfigImage expected{};
    expected[at[0]] = 1;
    expected[at[1]] = 200;
    expected[at[2]] = 0x41;
    expected[at[2] + 1] = 0x42;
    expected[at[2] + 2] = 0x43;
    for (int i = 1; i <= 4; ++i) {
        const int d = at[3] + 3 * (i - 1);
        // Odd fields include the terminator: field 1 gives 0x81, field 2 gives 0x02.
        expected[d] = quint8((i % 2) * 0x80 + i);
        expected[d + 1] = quint8(0x30 + i);
        expected[d + 2] = quint8(0x40 + i);
    }
    for (int i = 1; i <= 3; ++i)
        for (int k = 0; k < 3; ++k)
            expected[at[4] + 3 * (i - 1) + k] = quint8(0x10 * i + k + 1);
    for (int k = 0; k < 5; ++k)
        expected[at[5] + k] = w.tx_seq[k];
    expected[at[6]] = 7;
    // dual_track is left unset, so just two bits appear: 0x40 and 0x01 for format 1, 0x80 and 0x04
    // for format 2.
    expected[79] = n == 1 ? 0x41 : 0x84; // single and three track

    // Packing into zeros and comparing the whole image also catches a write to a wrong place.
    TConfigImage image{};
    pack_format(w, n, image);
    QCOMPARE(image, expected);
}

void TstEditBlocks::descriptorUnpacks_data()
{
    QTest::addColumn<int>("descriptor");
    QTest::addColumn<bool>("byLength");
    QTest::addColumn<int>("len");
    QTest::addColumn<bool>("include");
    // The top bit is the include flag and the low seven bits are the length: 0x85 is 0x80 plus 5.
    // A length of 0 means the field ends by string.
    QTest::newRow("0x85") << 0x85 << true << 5 << true;
    QTest::newRow("0x80") << 0x80 << false << 0 << true;
    QTest::newRow("0x00") << 0x00 << false << 0 << false;
    QTest::newRow("0x7F") << 0x7F << true << 127 << false;
    QTest::newRow("0xFF") << 0xFF << true << 127 << true;
}

void TstEditBlocks::descriptorUnpacks()
{
    QFETCH(int, descriptor);
    QFETCH(bool, byLength);
    QFETCH(int, len);
    QFETCH(bool, include);
    for (int n : {1, 2}) {
        for (int i = 1; i <= 4; ++i) {
            TConfigImage image{};
            // Descriptors lie three bytes apart: field 3 of format 2 is at 51 + 3 * 2 = 57.
            image[FormatMap(n).field1 + 3 * (i - 1)] = quint8(descriptor);
            TFmtWork w;
            unpack_format(image, n, w);
            QCOMPARE(w.field[i].by_len != 0, byLength);
            QCOMPARE(int(w.field[i].len), len);
            QCOMPARE(w.field[i].include_term != 0, include);
        }
    }
}

void TstEditBlocks::descriptorPacks_data()
{
    QTest::addColumn<int>("byLen");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("include");
    QTest::addColumn<int>("descriptor");
    QTest::newRow("by length 5, include") << 1 << 5 << 1 << 0x85;
    QTest::newRow("by length 127") << 1 << 127 << 0 << 0x7F;
    // The descriptor has no bit of its own for by_len, so a length of 0 cannot be told from by
    // string once packed.
    QTest::newRow("by length 0 reads as by string") << 1 << 0 << 0 << 0x00;
    QTest::newRow("by length 0, include kept") << 1 << 0 << 1 << 0x80;
    QTest::newRow("by string drops the length") << 0 << 5 << 0 << 0x00;
    QTest::newRow("by string, include") << 0 << 5 << 1 << 0x80;
}

void TstEditBlocks::descriptorPacks()
{
    QFETCH(int, byLen);
    QFETCH(int, len);
    QFETCH(int, include);
    QFETCH(int, descriptor);
    TFmtWork w;
    w.field[3] = {qint16(byLen), qint16(len), {}, qint16(include)};
    TConfigImage image{};
    // The fill of 0x55 has bits set that no expected descriptor may inherit, so a pack that only
    // ORs its value in would fail.
    image.fill(0x55);
    pack_format(w, 2, image);
    QCOMPARE(int(image[57]), descriptor);

    TFmtWork back;
    unpack_format(image, 2, back);
    // What comes back follows the byte, not the input: by_len 1 with length 0 returns as 0.
    QCOMPARE(back.field[3].by_len != 0, (descriptor & 0x7F) != 0);
    QCOMPARE(back.field[3].include_term != 0, include != 0);
}

void TstEditBlocks::nonZeroFlagsPackAsOneBit()
{
    // Flags as unpack leaves them (the raw bit values) and any other
    // non-zero value count as on and set exactly the flag's own bit.
    for (qint16 on : {qint16(0x40), qint16(0x80), qint16(-1), qint16(2)}) {
        for (int n : {1, 2}) {
            TFmtWork w;
            w.single_track = on;
            w.three_track = on;
            w.field[1] = {on, 5, {}, on};
            w.field[2] = {0, 5, {}, qint16(0x80)};
            TConfigImage image{};
            // These two bits belong to neither expected flag value and must survive, giving 0x71
            // for format 1 and 0xB4 for format 2.
            image[79] = 0x30;
            pack_format(w, n, image);
            QCOMPARE(int(image[79]), 0x30 | (n == 1 ? 0x41 : 0x84));
            const int field1 = FormatMap(n).field1;
            QCOMPARE(int(image[field1]), 0x85);
            QCOMPARE(int(image[field1 + 3]), 0x80);
        }
    }
}

void TstEditBlocks::transmissionSlots()
{
    // Two slots share a byte, the odd one in the high half: 0x12 holds slots 1 and 2, 0x60 holds
    // slots 3 and 4.
    const std::array<quint8, 5> three = {0x12, 0x60, 0x00, 0x00, 0x00};
    const quint8 wanted[10] = {1, 2, 6, 0, 0, 0, 0, 0, 0, 0};
    for (int slot = 1; slot <= 10; ++slot)
        QCOMPARE(int(TxSlot(three, slot)), int(wanted[slot - 1]));

    // A slot write changes its own half only.
    std::array<quint8, 5> tx = {0xAB, 0xCD, 0xEF, 0x98, 0x76};
    // Slot 3 is the high half of the second byte, so 0xCD becomes 0x5D.
    SetTxSlot(tx, 3, 0x5);
    QCOMPARE(tx, (std::array<quint8, 5>{0xAB, 0x5D, 0xEF, 0x98, 0x76}));
    SetTxSlot(tx, 10, 0x1);
    QCOMPARE(tx, (std::array<quint8, 5>{0xAB, 0x5D, 0xEF, 0x98, 0x71}));
    SetTxSlot(tx, 1, 0x0);
    QCOMPARE(tx, (std::array<quint8, 5>{0x0B, 0x5D, 0xEF, 0x98, 0x71}));

    // Ten codes fill all five bytes, none of them 0.
    std::array<quint8, 5> full{};
    const quint8 codes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 6};
    for (int slot = 1; slot <= 10; ++slot)
        SetTxSlot(full, slot, codes[slot - 1]);
    QCOMPARE(full, (std::array<quint8, 5>{0x12, 0x34, 0x56, 0x78, 0x16}));
    for (int slot = 1; slot <= 10; ++slot)
        QCOMPARE(int(TxSlot(full, slot)), int(codes[slot - 1]));
}

void TstEditBlocks::transmissionNames()
{
    const QStringList names = {"[F1] ", "[F2] ", "[F3] ", "[F4] ", "[F5] ", "[AF1] ", "[AF2] ", "[AF3] "};
    for (int code = 1; code <= 8; ++code)
        QCOMPARE(TxName(quint8(code)), names[code - 1]);
    // Half a byte can hold up to 15 but names end at 8, so the rest must give the placeholder and
    // not run past the list.
    for (int code = 9; code <= 15; ++code)
        QCOMPARE(TxName(quint8(code)), QStringLiteral("[???] "));
}

QTEST_GUILESS_MAIN(TstEditBlocks)
#include "tst_editblocks.moc"
