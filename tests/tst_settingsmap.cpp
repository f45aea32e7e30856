// The settings table against the byte map written out by hand: every key at
// its address and bits, with its caption, kind and values; every used bit
// owned by exactly one setting; values read, written, shown and read back as
// the window shows them.

#include "bytemap.h"
#include "core/settings.h"
#include "fixtures.h"

#include <QFile>
#include <QTest>

// Checks the settings table from several sides: row by row against a second byte map, bit by bit
// for ownership, and by round trips through put and get, render and parse, and write and read. The
// helpers in the unnamed namespace turn a table entry into the byte map's letters and words, or
// into the rows of the settings page. Tests with a data table come in pairs, where the slot ending
// in _data fills the rows and its partner runs once per row. Each test builds its own
// configuration image, so none depends on what another one left behind. The metatype declaration
// lets a TTextValue be a column of such a table.
Q_DECLARE_METATYPE(TTextValue)

namespace {

// A derived choice gets its own letter, because the byte map tells it apart from a choice that
// owns its bits. The switch has no default, so a compiler can warn when a new kind is added; a
// value outside the enum ends as '?'.
char KindLetter(const TSettingDef &s)
{
    switch (s.kind) {
    case TSettingKind::OnOff:
        return 'b';
    case TSettingKind::Choice:
        return s.derived ? 'd' : 'c';
    case TSettingKind::Number:
        return 'n';
    case TSettingKind::Codes:
        return 's';
    case TSettingKind::Transmission:
        return 't';
    case TSettingKind::Unused:
        return 'u';
    }
    return '?';
}

// The table's detail in the byte map's words.
QString Detail(const TSettingDef &s)
{
    // Numbers are described by the window's range, minimum to maximum, not by what the bits could
    // hold. On/off, transmission and unused settings have no detail, so their rows in the byte map
    // must leave it empty.
    switch (s.kind) {
    case TSettingKind::Choice:
        return s.choices.join(QLatin1Char('|'));
    case TSettingKind::Number:
        return QStringLiteral("%1..%2").arg(s.minimum).arg(s.maximum);
    case TSettingKind::Codes:
        // A codes setting with neither rule yields words of its own here, so the missing rule
        // shows up in the comparison with the byte map.
        return s.codeRule == TCodeRule::Interface   ? QStringLiteral("interface")
               : s.codeRule == TCodeRule::CardChar ? QStringLiteral("card characters")
                                                   : QStringLiteral("no code rule");
    default:
        return QString();
    }
}

// For keys spelled out in a test, where a missing one is a mistake in the test or the table.
// qFatal ends the whole program, so the reference returned is good without a check. It refers to
// the table's own entry, not to a copy.
const TSettingDef &Setting(const char *key)
{
    const TSettingDef *s = FindSetting(QLatin1String(key));
    if (!s)
        qFatal("no setting %s", key);
    return *s;
}

// For the kinds that hold a number; the bytes stay as a new value has them.
TSettingValue Number(unsigned n)
{
    TSettingValue v;
    v.number = n;
    return v;
}

// Takes ints so that a test can write 0x00 to 0xFF plainly in braces; a list of char could refuse
// values above 0x7F as narrowing. Each int is cut to one byte.
TSettingValue Bytes(std::initializer_list<int> bytes)
{
    TSettingValue v;
    for (int b : bytes)
        v.bytes += char(b);
    return v;
}

// Where a setting lies, as the settings page's tables say it.
QString Place(const TSettingDef &s)
{
    // Longer settings are given as whole bytes, first and last included: address 2 with length 4
    // gives "bytes 2-5". The mask is not looked at for them.
    if (s.length > 1)
        return QStringLiteral("bytes %1-%2").arg(s.address).arg(s.address + s.length - 1);
    if (s.mask == 0xFF)
        return QStringLiteral("byte %1").arg(s.address);
    // The two marks walk inwards from both ends until each meets a set bit. For mask 0x30, low
    // stops at 4 and high at 5, which gives "bits 4-5"; for 0x40 both stop at 6, which gives "bit
    // 6". The mask must have at least one bit set, or the walks find nothing to stop at, and bits
    // between the marks are taken as set.
    int low = 0, high = 7;
    while (!((s.mask >> low) & 1))
        ++low;
    while (!((s.mask >> high) & 1))
        --high;
    return low == high ? QStringLiteral("byte %1 bit %2").arg(s.address).arg(low)
                       : QStringLiteral("byte %1 bits %2-%3").arg(s.address).arg(low).arg(high);
}

QString Values(const TSettingDef &s)
{
    // The separator carries the inner quotes and the outer two are added around the whole, so Off
    // and Minimum become "Off", "Minimum".
    auto quoted = [](const QStringList &names) {
        return QLatin1Char('"') + names.join(QStringLiteral("\", \"")) + QLatin1Char('"');
    };
    switch (s.kind) {
    case TSettingKind::OnOff:
        return QStringLiteral("\"On\", \"Off\"");
    case TSettingKind::Choice:
        return quoted(s.choices) + (s.derived ? QStringLiteral(" (follows from the length)")
                                              : QString());
    case TSettingKind::Number:
        // The page gives the range that can be stored and adds the window's limit where that
        // differs. With a stored maximum of 255 and a window maximum of 200 the text is "0 to 255
        // (the window: to 200)". The arguments must stay in the order minimum, stored maximum,
        // window maximum.
        return s.maximum == s.storedMaximum()
                   ? QStringLiteral("%1 to %2").arg(s.minimum).arg(s.maximum)
                   : QStringLiteral("%1 to %2 (the window: to %3)")
                         .arg(s.minimum)
                         .arg(s.storedMaximum())
                         .arg(s.maximum);
    case TSettingKind::Codes:
        // One code takes one byte, so the length in bytes is also the number of codes.
        return s.codeRule == TCodeRule::CardChar
                   ? QStringLiteral("up to %1 card characters").arg(s.length)
                   : QStringLiteral("up to %1 codes, in the interface's names").arg(s.length);
    // Ten is written out, not taken from the length: a sequence is five bytes with two codes in
    // each, so the length would give half the number.
    case TSettingKind::Transmission:
        return QStringLiteral("up to 10 of \"[F1]\" to \"[F5]\", \"[AF1]\" to \"[AF3]\"");
    case TSettingKind::Unused:
        return QStringLiteral("0 or 1");
    }
    return QString();
}

// A bare | would end the column in a Markdown table, so it is written as \|. The text is copied
// first because replace changes the string it is called on.
QString Cell(const QString &text) { return QString(text).replace(QLatin1Char('|'), QLatin1String("\\|")); }

// The settings page's tables, made from the settings table.
QStringList ReadmeTables()
{
    // Two Markdown tables in one list of lines, the settings outside the formats first. The list
    // is compared line for line with the page, so a change in wording or spacing here must be made
    // in the page too.
    QStringList lines{QStringLiteral("| Key | Caption | Where | Values |"),
                      QStringLiteral("|---|---|---|---|")};
    // Entries of format 0 belong to neither format. An entry without a caption is listed as
    // "(unused)", without quotes, so that it is not taken for a caption in the window.
    for (const TSettingDef &s : SettingsTable())
        if (s.format == 0)
            lines << QStringLiteral("| `%1` | %2 | %3 | %4 |")
                         .arg(s.key,
                              s.caption.isEmpty() ? QStringLiteral("(unused)")
                                                  : QLatin1Char('"') + s.caption + QLatin1Char('"'),
                              Place(s), Cell(Values(s)));
    // The empty line ends the first Markdown table; without it the second header would be read as
    // one more row.
    lines << QString() << QStringLiteral("| Key, after `format1.` or `format2.` | Caption | Format 1 | Format 2 | Values |")
          << QStringLiteral("|---|---|---|---|---|");
    // One row serves both formats. The walk goes over format 1 and looks up the twin in format 2,
    // from which just the place is taken; caption and values come from format 1's entry.
    for (const TSettingDef &s : SettingsTable())
        if (s.format == 1) {
            // The result is used unchecked, so each key of format 1 needs a twin under format 2.
            // FormatKey exchanges the prefix: "format1.field3.length" becomes
            // "format2.field3.length".
            const TSettingDef &other = *FindSetting(FormatKey(2, s.key));
            // What follows "Format 1" in the section goes before the caption, with a colon. A
            // section that is just "Format 1" leaves nothing, and the caption then stands alone.
            const QString section = s.section.mid(QStringLiteral("Format 1").size()).trimmed();
            // All texts go into one call of arg, which fills the places in a single pass. With a
            // chain of calls, a % and digit inside a caption could be taken for a place still to
            // be filled.
            lines << QStringLiteral("| `%1` | %2 | %3 | %4 | %5 |")
                         .arg(s.key.mid(QStringLiteral("format1.").size()),
                              (section.isEmpty() ? QString() : section + QStringLiteral(": ")) +
                                  QLatin1Char('"') + s.caption + QLatin1Char('"'),
                              Place(s), Place(other), Cell(Values(s)));
        }
    return lines;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of their
// declaration. A slot ending in _data is not run as a test of its own.
class TestSettingsMap : public QObject
{
    Q_OBJECT

private slots:
    void tableIsTheByteMap_data()
    {
        // The column holds just an index, so the byte map's row type needs no metatype. Each row
        // is named by its key, so a failure names the setting.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(bytemap::Rows().size()); ++i)
            QTest::newRow(bytemap::Rows()[i].key) << i;
    }
    // Row by row, in the window's order: a swap of two entries, of two
    // places or of two captions fails here.
    void tableIsTheByteMap()
    {
        QFETCH(int, row);
        const bytemap::TRow &want = bytemap::Rows()[row];
        // The sizes are compared before the table is indexed. QCOMPARE leaves the function when it
        // fails, so a table shorter than the byte map never gets as far as an index past its end.
        QCOMPARE(SettingsTable().size(), bytemap::Rows().size());
        const TSettingDef &s = SettingsTable()[row];
        QCOMPARE(s.key, QLatin1String(want.key));
        QCOMPARE(s.address, want.address);
        // QCOMPARE wants the same type on both sides, and as an int a small number is printed as a
        // number when the comparison fails.
        QCOMPARE(int(s.length), want.length);
        QCOMPARE(int(s.mask), want.mask);
        QCOMPARE(KindLetter(s), want.kind);
        QCOMPARE(s.caption, QString::fromUtf8(want.caption));
        // For unused bits the byte map's name column is held against the section, for the other
        // kinds against the name.
        QCOMPARE(s.kind == TSettingKind::Unused ? s.section : s.name, QString::fromUtf8(want.name));
        QCOMPARE(Detail(s), QString::fromUtf8(want.detail));
        // Compares addresses, not contents. If two entries had the same key, the lookup could
        // return just one of them, and the row of the other would fail here.
        QCOMPARE(FindSetting(s.key), &s);
    }

    // Writing every setting that is not a view of another one writes each
    // used bit once; together with the unused bits that is every bit.
    void everyBitHasExactlyOneOwner()
    {
        // One counter for each bit of the 80 byte image, with the second index counted from the
        // lowest bit: index 5 stands for 0x20.
        int owners[80][8] = {};
        // The pass over the owners must come first. The second pass, over the derived settings,
        // changes no counter and checks that each bit they lie on already has one owner.
        for (bool derived : {false, true})
            for (const TSettingDef &s : SettingsTable()) {
                if (s.derived != derived)
                    continue;
                // A setting names its bits as pairs of address and mask, so settings of one byte
                // and of several go through the same loop.
                for (const auto &[address, mask] : s.bits())
                    for (int b = 0; b < 8; ++b)
                        if ((mask >> b) & 1) {
                            // A view lies on bits that one setting owns.
                            if (derived)
                                QVERIFY2(owners[address][b] == 1, qPrintable(s.key));
                            else
                                ++owners[address][b];
                        }
            }
        // A count of 0 is a bit that the table leaves out, 2 or more a bit that settings compete
        // for. Both fail, and the message gives the count.
        for (int a = 0; a < 80; ++a)
            for (int b = 0; b < 8; ++b)
                QVERIFY2(owners[a][b] == 1,
                         qPrintable(QStringLiteral("byte %1 bit %2: %3 owners")
                                        .arg(a)
                                        .arg(b)
                                        .arg(owners[a][b])));
    }

    // A setting's put changes its own bits only, and get reads back what
    // was put (cut to its bits).
    void putTouchesOnlyItsOwnBits()
    {
        // A fixed seed gives the same images and values in each run, so a failure can be repeated.
        QRandomGenerator random(5);
        for (const TSettingDef &s : SettingsTable()) {
            // A view lies on bits that belong to another setting, and that owner is tested in its
            // own turn.
            if (s.derived)
                continue;
            for (int round = 0; round < 20; ++round) {
                const TConfigImage before = fixtures::RandomImage(random);
                TSettingValue v;
                // The bytes are drawn from all 256 values, so a 0 may fall in the middle of a
                // sequence and must still come back with what follows it. For numbers the upper
                // bound of bounded is exclusive, so 1 is added to let the largest value that fits
                // be drawn too.
                if (s.kind == TSettingKind::Codes || s.kind == TSettingKind::Transmission)
                    for (int i = 0; i < s.length; ++i)
                        v.bytes += char(random.bounded(256));
                else
                    v.number = random.bounded(s.storedMaximum() + 1);
                TConfigImage after = before;
                s.put(after, v);
                QCOMPARE(s.get(after), v);
                for (int a = 0; a < 80; ++a) {
                    // Stays 0 for bytes the setting does not lie on, so those must be wholly
                    // unchanged. For a mask of 0x30 the comparison below covers the other bits,
                    // 0xCF. The bytes must stay as the random image had them, which also shows a
                    // put that clears its neighbours to 0.
                    quint8 own = 0;
                    for (const auto &[address, mask] : s.bits())
                        if (address == a)
                            own = mask;
                    QVERIFY2((before[a] & ~own) == (after[a] & ~own),
                             qPrintable(QStringLiteral("%1 changed byte %2").arg(s.key).arg(a)));
                }
            }
        }
    }

    // What text setups rely on: the values of all the settings (unused bits
    // and the bytes after a sequence's end included) give the image back.
    void everySettingsValueGivesTheImageBack()
    {
        for (quint32 seed = 1; seed <= 200; ++seed) {
            const TConfigImage image = fixtures::RandomImage(seed);
            // Two starting fills are needed. A bit that no setting writes keeps its starting
            // value: from 0x00 it goes unnoticed where the image has a 0, from 0xFF where it has a
            // 1, but it cannot match in both.
            for (quint8 start : {quint8(0x00), quint8(0xFF)}) {
                TConfigImage rebuilt;
                rebuilt.fill(start);
                // Views are skipped because their bits come back with the settings that own them.
                // Each value is taken from the source image and not from the one being built, so
                // the order of the table does not matter.
                for (const TSettingDef &s : SettingsTable())
                    if (!s.derived)
                        s.put(rebuilt, s.get(image));
                QCOMPARE(rebuilt, image);
            }
        }
    }

    void putLeavesOtherBitsOfTheByte_data()
    {
        // The address is written out in each row and not taken from the table, so a setting that
        // moves to another byte fails here as well.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("after");
        // The volume lies in bits 4 and 5. Medium is 2, which is 0x20 in place: 0xFF with those
        // bits cleared is 0xCF, and with 0x20 added 0xEF.
        QTest::newRow("Medium on 0xFF") << "buzzer_volume" << 1 << 0xFF << 2 << 0xEF;
        QTest::newRow("Off on 0x35") << "buzzer_volume" << 1 << 0x35 << 0 << 0x05;
        QTest::newRow("auto cap off") << "capital_lock_auto_detection" << 1 << 0xFF << 0 << 0xFE;
        QTest::newRow("driver on") << "decode_usa_driver_license" << 14 << 0x00 << 1 << 0x80;
        QTest::newRow("format 2 three track")
            << "format2.three_track" << 79 << 0x7F << 1 << 0xFF;
        // One byte holds both the length, in its low seven bits, and the include flag, in bit 7.
        // Writing 9 over 0x85 keeps the 0x80 and gives 0x89.
        QTest::newRow("length keeps include") << "format1.field1.length" << 25 << 0x85 << 9 << 0x89;
        QTest::newRow("include keeps length")
            << "format2.field4.include_terminating_string" << 60 << 0x85 << 0 << 0x05;
        // The division is kept as the length itself, where 0 means by terminating string. Choosing
        // 0 must therefore clear the length, 0x85 to 0x80, and leave the flag in bit 7.
        QTest::newRow("division by string clears length")
            << "format1.field2.divide" << 28 << 0x85 << 0 << 0x80;
        // With a length of 5 already there, choosing division by length must not replace it.
        QTest::newRow("division by length keeps length")
            << "format1.field2.divide" << 28 << 0x85 << 1 << 0x85;
        // 0x1FF is wider than the field. Its low seven bits, 0x7F, are stored, and the excess must
        // not spill into bit 7, which was set before and stays set: 0xFF.
        QTest::newRow("a number is cut to the bits")
            << "format1.field3.length" << 31 << 0x80 << 0x1FF << 0xFF;
        QTest::newRow("unused bit") << "unused.byte79_bit5" << 79 << 0x00 << 1 << 0x20;
    }
    void putLeavesOtherBitsOfTheByte()
    {
        QFETCH(QString, key);
        QFETCH(int, address);
        QFETCH(int, before);
        QFETCH(int, value);
        QFETCH(int, after);
        // The rest of the image is 0 and is not looked at here.
        TConfigImage image{};
        image[address] = quint8(before);
        FindSetting(key)->put(image, Number(unsigned(value)));
        QCOMPARE(int(image[address]), after);
    }

    void sequencesKeepTheirBytesWhole()
    {
        TConfigImage image{};
        const TSettingDef &prefix = Setting("prefix_code");
        // The second byte is 0, which ends the sequence as the window shows it. It must not end
        // the storing: 0x42 and 0x43 still go to addresses 4 and 5 and come back from get.
        prefix.put(image, Bytes({0x41, 0x00, 0x42, 0x43}));
        QCOMPARE(int(image[2]), 0x41);
        QCOMPARE(int(image[4]), 0x42);
        QCOMPARE(int(image[5]), 0x43);
        QCOMPARE(prefix.get(image), Bytes({0x41, 0x00, 0x42, 0x43}));
        // Fewer bytes than the sequence holds: the rest are written as 0.
        prefix.put(image, Bytes({0x09}));
        QCOMPARE(prefix.get(image), Bytes({0x09, 0, 0, 0}));
        QCOMPARE(int(image[6]), 0);
    }

    void rendersAsTheWindowShows_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("interfaceMode");
        QTest::addColumn<QByteArray>("bytes"); // the image from the setting's address
        QTest::addColumn<QString>("shown");
        // The bytes come as a QByteArray built with its length, because many hold a 0, at which a
        // plain string literal would be cut off. The mode is widened to int to suit its column.
        auto row = [](const char *name, const char *key, qint16 mode, QByteArray bytes,
                      const char *shown) {
            QTest::newRow(name) << QString::fromLatin1(key) << int(mode) << bytes
                                << QString::fromLatin1(shown);
        };
        // 0x20 has just the volume's bits 4 and 5 at 2. The next row turns it round: 0xCF has
        // every bit but those two, so neighbours that leak in would show as something other than
        // "Off".
        row("volume", "buzzer_volume", cmKeyboard, QByteArray("\x20", 1), "Medium");
        row("volume off", "buzzer_volume", cmKeyboard, QByteArray("\xCF", 1), "Off");
        row("check box on", "direct_scan_code", cmKeyboard, QByteArray("\x40", 1), "On");
        row("check box off", "direct_scan_code", cmKeyboard, QByteArray("\xBF", 1), "Off");
        // The number is shown as stored, without being held to the window's range.
        row("delay as stored", "inter_character_delay", cmKeyboard, QByteArray("\xFA", 1), "250");
        // The 0 in third place ends the text, so the 0x41 behind it is not shown. Each name is
        // followed by a space, the last one too.
        row("key names", "prefix_code", cmKeyboard, QByteArray("\x0D\x1B\x00\x41", 4),
            "[Enter] [Esc] ");
        row("ascii names", "prefix_code", cmAscii, QByteArray("\x02\x41\x00\x00", 4),
            "[STX] [A] ");
        row("scan codes", "postfix_code", cmScanCode, QByteArray("\x0D\xFF\x00\x00", 4),
            "[0D] [FF] ");
        row("empty", "interfix_code", cmKeyboard, QByteArray(4, '\0'), "");
        row("card characters whatever the interface", "format2.matching_string", cmAscii,
            QByteArray("\x3B\x0D\x00", 3), "[;] [???] ");
        row("additional field in the interface's mode", "format1.additional_field1", cmAscii,
            QByteArray("\x0D\x00\x00", 3), "[CR] ");
        // The choice is worked out from the low seven bits: 0x85 holds a length of 5, so it reads
        // "Length"; 0x80 holds 0 and reads "Terminating String", whatever bit 7 says.
        row("by length", "format1.field1.divide", cmKeyboard, QByteArray("\x85", 1), "Length");
        row("by string", "format1.field1.divide", cmKeyboard, QByteArray("\x80", 1),
            "Terminating String");
        row("length", "format1.field1.length", cmKeyboard, QByteArray("\x85", 1), "5");
        // Each byte holds two codes of four bits, the high half first. 0x12 0x60 is 1, 2, 6 and
        // then 0, which ends the sequence; 6 is shown as "[AF1]".
        row("transmission", "format1.transmission_sequence", cmKeyboard,
            QByteArray("\x12\x60\x00\x00\x00", 5), "[F1] [F2] [AF1] ");
        row("transmission code 9", "format2.transmission_sequence", cmKeyboard,
            QByteArray("\x94\x00\x00\x00\x00", 5), "[???] [F4] ");
        row("unused bit", "unused.byte14_bit3", cmKeyboard, QByteArray("\x08", 1), "1");
    }
    void rendersAsTheWindowShows()
    {
        QFETCH(QString, key);
        QFETCH(int, interfaceMode);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const TSettingDef &s = *FindSetting(key);
        TConfigImage image{};
        // Puts the bytes where the table says the setting lies, so the test goes through get as
        // the real image would. A row must not give more bytes than fit between that address and
        // the end of the image.
        std::copy(bytes.begin(), bytes.end(), image.begin() + s.address);
        QCOMPARE(s.render(s.get(image), qint16(interfaceMode)), shown);
    }

    void parsesWhatTheWindowShows_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("interfaceMode");
        QTest::addColumn<QString>("text");
        // A row fills in one of number and bytes. The other is expected to be 0 or empty, since
        // both are compared.
        QTest::addColumn<unsigned>("number");
        QTest::addColumn<QByteArray>("bytes");
        auto row = [](const char *name, const char *key, qint16 mode, const char *text,
                      unsigned number, QByteArray bytes) {
            QTest::newRow(name) << QString::fromLatin1(key) << int(mode) << QString::fromUtf8(text)
                                << number << bytes;
        };
        row("choice", "buzzer_volume", cmKeyboard, "Maximum", 3, {});
        // Spaces around the text and the case of the letters do not matter.
        row("choice in any case", "buzzer_volume", cmKeyboard, " medium ", 2, {});
        row("on", "transmit_start_stop_characters", cmKeyboard, "On", 1, {});
        row("off in any case", "transmit_no_read_message", cmKeyboard, "OFF", 0, {});
        // Parsing takes what the byte can store, also where the window would offer less.
        row("number above the window's range", "inter_character_delay", cmKeyboard, "250", 250,
            {});
        row("field length", "format2.field4.length", cmKeyboard, "127", 127, {});
        row("division", "format2.field4.divide", cmKeyboard, "Length", 1, {});
        row("unused bit", "unused.byte79_bit4", cmKeyboard, "1", 1, {});
        // Two names give four bytes: what the text does not fill is set to 0 up to the setting's
        // length.
        row("key names", "prefix_code", cmKeyboard, "[Enter] [Esc] ", 0,
            QByteArray("\x0D\x1B\x00\x00", 4));
        row("without spaces", "prefix_code", cmAscii, "[STX][A]", 0,
            QByteArray("\x02\x41\x00\x00", 4));
        // Names may hold brackets themselves, so a name does not simply end at the first "]".
        // "[]]" is the code 0x5D, and "[Ctrl-]]" is 0x9D.
        row("brackets as names", "prefix_code", cmKeyboard, "[[] []] [Ctrl-]] [Ctrl-[]", 0,
            QByteArray("\x5B\x5D\x9D\x9B", 4));
        // Codes 10, 30 and 31 are all shown as "[]", so the text cannot tell which was meant; it
        // is read as 10, the lowest.
        row("a shared name is its first code", "postfix_code", cmKeyboard, "[]", 0,
            QByteArray("\x0A\x00\x00\x00", 4));
        row("scan codes", "postfix_code", cmScanCode, "[0D] [FF]", 0,
            QByteArray("\x0D\xFF\x00\x00", 4));
        row("empty", "interfix_code", cmKeyboard, "", 0, QByteArray(4, '\0'));
        row("card characters", "format1.field2.terminating_string", cmAscii, "[=] [Space]", 0,
            QByteArray("\x3D\x20", 2));
        row("transmission", "format1.transmission_sequence", cmKeyboard, "[F1] [F2] [AF1]", 0,
            QByteArray("\x12\x60\x00\x00\x00", 5));
        row("ten codes", "format2.transmission_sequence", cmKeyboard,
            "[F1][F2][F3][F4][F5][AF1][AF2][AF3][???][F1]", 0, QByteArray("\x12\x34\x56\x78\x91", 5));
    }
    void parsesWhatTheWindowShows()
    {
        QFETCH(QString, key);
        QFETCH(int, interfaceMode);
        QFETCH(QString, text);
        QFETCH(unsigned, number);
        QFETCH(QByteArray, bytes);
        const TSettingDef *s = FindSetting(key);
        QVERIFY(s);
        QString error;
        const std::optional<TSettingValue> v = s->parse(text, qint16(interfaceMode), &error);
        // Passes the parser's own words to the failure message, so a refusal that was not expected
        // explains itself.
        QVERIFY2(v, qPrintable(error));
        QCOMPARE(v->number, number);
        QCOMPARE(v->bytes, bytes);
    }

    void parseErrorsSayWhatWasExpected_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("interfaceMode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // The texts tell just what was expected. Reading a value from a text setup puts "expected"
        // in front, as the rows of readsTextValuesByKind show.
        auto row = [](const char *name, const char *key, qint16 mode, const char *text,
                      const char *error) {
            QTest::newRow(name) << QString::fromLatin1(key) << int(mode) << QString::fromUtf8(text)
                                << QString::fromUtf8(error);
        };
        row("choice", "buzzer_volume", cmKeyboard, "Loud",
            "one of \"Off\", \"Minimum\", \"Medium\", \"Maximum\"");
        row("division", "format1.field1.divide", cmKeyboard, "String",
            "one of \"Terminating String\", \"Length\"");
        row("on/off", "enable_track2_reading", cmKeyboard, "yes", "\"On\" or \"Off\"");
        // The limits follow from the bits that hold the number: eight give 255, seven 127 and one
        // 1. Each of these rows with a number too large goes one past its limit.
        row("byte too big", "inter_character_delay", cmKeyboard, "256", "a number from 0 to 255");
        row("negative", "format1.min_length", cmKeyboard, "-1", "a number from 0 to 255");
        row("not a number", "format1.matching_location", cmKeyboard, "ten",
            "a number from 0 to 255");
        row("field length", "format1.field3.length", cmKeyboard, "128", "a number from 0 to 127");
        row("unused bit", "unused.byte14_bit3", cmKeyboard, "2", "a number from 0 to 1");
        row("too many codes", "prefix_code", cmKeyboard, "[A] [B] [C] [D] [E]", "at most 4 codes");
        row("unknown key name", "prefix_code", cmKeyboard, "[A] [Foo] [B]",
            "a code name of the KBD Wedge key names (such as \"[Enter]\"), not \"[Foo]\"");
        // "[Enter]" is a good name in keyboard mode. The mode decides which names count and also
        // which set of names the message speaks of.
        row("key name in RS232", "interfix_code", cmAscii, "[Enter]",
            "a code name of the RS232 ASCII names (such as \"[CR]\"), not \"[Enter]\"");
        row("name without brackets", "postfix_code", cmScanCode, "0D",
            "a code name of the scan codes of \"Direct Scan Code\" (such as \"[0D]\"), not \"0D\"");
        // The message speaks of card characters although the mode is the keyboard's, because the
        // setting's code rule goes before the interface. The first name is good, and the message
        // quotes the second.
        row("not a card character", "format2.matching_string", cmKeyboard, "[;] [Enter]",
            "a code name of the card characters (such as \"[A]\"), not \"[Enter]\"");
        row("card string length", "format2.field1.terminating_string", cmKeyboard, "[A][B][C]",
            "at most 2 codes");
        row("transmission code", "format1.transmission_sequence", cmKeyboard, "[F1] [F6]",
            "one of \"[F1]\" to \"[F5]\", \"[AF1]\" to \"[AF3]\", not \"[F6]\"");
        // One more than the ten that five bytes can hold. The names are all good, so the count
        // alone is refused.
        row("eleven codes", "format1.transmission_sequence", cmKeyboard,
            "[F1][F1][F1][F1][F1][F1][F1][F1][F1][F1][F1]", "at most 10 codes");
    }
    void parseErrorsSayWhatWasExpected()
    {
        QFETCH(QString, key);
        QFETCH(int, interfaceMode);
        QFETCH(QString, text);
        QFETCH(QString, error);
        const TSettingDef *s = FindSetting(key);
        QVERIFY(s);
        QString said;
        QVERIFY(!s->parse(text, qint16(interfaceMode), &said));
        QCOMPARE(said, error);
    }

    // A value as a text setup gives it, read by the rules of the setting's
    // kind: the forms each kind takes, and the words of each refusal.
    void readsTextValuesByKind_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("interfaceMode");
        QTest::addColumn<TTextValue>("given");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("element");
        // These small makers each set the type together with the one member that goes with it; the
        // others keep their defaults.
        const auto words = [](const char *text) {
            TTextValue t;
            t.type = TTextValue::Type::Words;
            t.words = QString::fromUtf8(text);
            return t;
        };
        const auto number = [](qint64 n) {
            TTextValue t;
            t.type = TTextValue::Type::Number;
            t.number = n;
            return t;
        };
        const auto boolean = [](bool b) {
            TTextValue t;
            t.type = TTextValue::Type::Boolean;
            t.boolean = b;
            return t;
        };
        const auto list = [](QList<qint64> l) {
            TTextValue t;
            t.type = TTextValue::Type::List;
            t.list = l;
            return t;
        };
        // The type is left at its default and the value is described in words instead. A refusal
        // puts those words after "not", as in "not a number with a fraction".
        TTextValue fraction;
        fraction.other = QStringLiteral("a number with a fraction");
        // A row that is accepted expects an empty error and an element of -1, which means that no
        // element of a list is at fault.
        const auto ok = [](const char *name, const char *key, qint16 mode, const TTextValue &given,
                           QByteArray bytes, int n) {
            QTest::newRow(name) << QString::fromLatin1(key) << int(mode) << given << bytes << n
                                << QString() << -1;
        };
        // The element is -1 unless a row names one; a refusal of the whole value has no element to
        // point to.
        const auto refused = [](const char *name, const char *key, qint16 mode,
                                const TTextValue &given, const char *error, int element = -1) {
            QTest::newRow(name) << QString::fromLatin1(key) << int(mode) << given << QByteArray()
                                << 0 << QString::fromUtf8(error) << element;
        };
        const char *track = "enable_track2_reading";
        ok("on/off words", track, cmKeyboard, words("on"), {}, 1);
        ok("on/off true", track, cmKeyboard, boolean(true), {}, 1);
        ok("on/off false", track, cmKeyboard, boolean(false), {}, 0);
        // Two forms of refusal: a value of the wrong type is named by its type, as in ", not a
        // number", while the right type with a bad content is quoted after a semicolon, as in ";
        // not \"yes\"".
        refused("on/off number", track, cmKeyboard, number(1),
                "expected \"On\" or \"Off\", not a number");
        refused("on/off other words", track, cmKeyboard, words("yes"),
                "expected \"On\" or \"Off\"; not \"yes\"");
        refused("on/off list", track, cmKeyboard, list({1}), "expected \"On\" or \"Off\", not a list");
        ok("choice", "buzzer_volume", cmKeyboard, words("maximum"), {}, 3);
        refused("choice number", "buzzer_volume", cmKeyboard, number(2),
                "expected one of \"Off\", \"Minimum\", \"Medium\", \"Maximum\", not a number");
        refused("choice true", "buzzer_volume", cmKeyboard, boolean(true),
                "expected one of \"Off\", \"Minimum\", \"Medium\", \"Maximum\", not true or false");
        ok("division", "format1.field1.divide", cmKeyboard, words("Length"), {}, 1);
        ok("number beyond the window's range", "inter_character_delay", cmKeyboard, number(220), {},
           220);
        // A number may also be given as text.
        ok("number in words", "inter_character_delay", cmKeyboard, words("12"), {}, 12);
        refused("number too big", "inter_character_delay", cmKeyboard, number(256),
                "expected a number from 0 to 255; not 256");
        refused("number in other words", "format1.field2.length", cmKeyboard, words("x"),
                "expected a number from 0 to 127; not \"x\"");
        refused("number with a fraction", "format1.max_length", cmKeyboard, fraction,
                "expected a number from 0 to 255, not a number with a fraction");
        ok("unused bit", "unused.byte79_bit4", cmKeyboard, number(1), {}, 1);
        refused("unused bit too big", "unused.byte79_bit4", cmKeyboard, number(2),
                "expected a number from 0 to 1; not 2");
        // As a list, code 30 can be given exactly. In words it could not, since its name "[]" is
        // read as 10.
        ok("codes as a list", "prefix_code", cmKeyboard, list({30, 65}),
           QByteArray("\x1E\x41\0\0", 4), 0);
        ok("codes in words", "prefix_code", cmAscii, words("[STX][A]"),
           QByteArray("\x02\x41\0\0", 4), 0);
        ok("card characters whatever the interface", "format1.matching_string", cmAscii,
           words("[;] [A]"), QByteArray(";A\0", 3), 0);
        // A 0 would end the sequence early, so it is refused as an element. The position counts
        // from 0: the second element is at 1.
        refused("a code 0 in the list", "prefix_code", cmKeyboard, list({65, 0}),
                "expected a code from 1 to 255, not 0 (bytes after the ending 0 go in "
                "[after_end])",
                1);
        // The count is the fault of the list as a whole, so no element is named.
        refused("too many codes in the list", "postfix_code", cmKeyboard, list({1, 2, 3, 4, 5}),
                "expected at most 4 codes, not 5");
        refused("codes as a number", "prefix_code", cmKeyboard, number(65),
                "expected code names in a string (\"[A] [B] \") or a list of codes ([65, 66]), "
                "not a number");
        refused("codes in other words", "prefix_code", cmAscii, words("[Enter]"),
                "expected a code name of the RS232 ASCII names (such as \"[CR]\"), not "
                "\"[Enter]\"");
        const char *tx = "format1.transmission_sequence";
        ok("transmission as a list", tx, cmKeyboard, list({1, 2, 6}),
           QByteArray("\x12\x60\0\0\0", 5), 0);
        ok("transmission in words", tx, cmKeyboard, words("[F1] [AF1]"),
           QByteArray("\x16\0\0\0\0", 5), 0);
        // A code has four bits, so 15 is the largest. Unlike the codes of a prefix, a 0 is within
        // the range here.
        refused("transmission code 16", tx, cmKeyboard, list({1, 16}),
                "expected a field code from 0 to 15, not 16", 1);
        refused("eleven transmission codes", tx, cmKeyboard,
                list({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), "expected at most 10 field codes, not 11");
        refused("transmission true", tx, cmKeyboard, boolean(true),
                "expected field names in a string (\"[F1] [F2] [AF1] \") or a list of field codes "
                "([1, 2, 6]), not true or false");
        refused("transmission in other words", tx, cmKeyboard, words("[F6]"),
                "expected one of \"[F1]\" to \"[F5]\", \"[AF1]\" to \"[AF3]\", not \"[F6]\"");
    }
    void readsTextValuesByKind()
    {
        QFETCH(QString, key);
        QFETCH(int, interfaceMode);
        QFETCH(TTextValue, given);
        QFETCH(QByteArray, bytes);
        QFETCH(int, number);
        QFETCH(QString, error);
        QFETCH(int, element);
        const TSettingDef &s = Setting(qPrintable(key));
        QString said;
        // A start value that no row expects, so read has to set the position itself, to -1 where
        // there is nothing to point to.
        qsizetype at = -7;
        const std::optional<TSettingValue> v = s.read(given, qint16(interfaceMode), &said, &at);
        // The message is compared before the result, so a value refused by mistake fails with the
        // reason in view.
        QCOMPARE(said, error);
        QCOMPARE(int(at), element);
        QCOMPARE(bool(v), error.isEmpty());
        if (v) {
            QCOMPARE(v->bytes, bytes);
            QCOMPARE(int(v->number), number);
        }
    }

    // How a text setup writes each kind: words where they read back
    // exactly, numbers, or a list of codes with what the window shows.
    void writesValuesByKind_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("interfaceMode");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QList<qint64>>("list");
        QTest::addColumn<QString>("note");
        // An empty words column means that numbers are expected. A setting that holds one number
        // puts it in the list column as its single entry.
        const auto row = [](const char *name, const char *key, qint16 mode, QByteArray bytes,
                            int number, const char *words, QList<qint64> list, const char *note) {
            QTest::newRow(name) << QString::fromLatin1(key) << int(mode) << bytes << number
                                << QString::fromUtf8(words) << list << QString::fromUtf8(note);
        };
        row("choice", "buzzer_volume", cmKeyboard, {}, 2, "Medium", {}, "");
        row("on/off", "direct_scan_code", cmKeyboard, {}, 1, "On", {}, "");
        row("division", "format1.field1.divide", cmKeyboard, {}, 1, "Length", {}, "");
        // The stored value is written in full, and the note tells that the window would show its
        // own limit instead.
        row("number beyond the window's range", "inter_character_delay", cmKeyboard, {}, 220, "",
            {220}, "the window shows 200");
        row("number", "format2.min_length", cmKeyboard, {}, 12, "", {12}, "");
        row("unused bit", "unused.byte79_bit4", cmKeyboard, {}, 1, "", {1}, "");
        // The 0x07 behind the ending 0 is not part of the words, and the note does not mention it.
        row("codes up to their ending 0", "prefix_code", cmAscii, QByteArray("\x02\x41\0\x07", 4),
            0, "[STX] [A] ", {}, "");
        // Words are used just where they read back as the same codes. 30 would be shown as "[]"
        // and come back as 10, so the codes are written as a list, with the window's text as a
        // note.
        row("codes with no name of their own", "prefix_code", cmKeyboard,
            QByteArray("\x1E\x41\0\0", 4), 0, "", {30, 65}, "the window shows \"[] [A] \"");
        row("transmission", "format1.transmission_sequence", cmKeyboard,
            QByteArray("\x12\x60\0\0\0", 5), 0, "[F1] [F2] [AF1] ", {}, "");
        row("transmission the names cannot say", "format1.transmission_sequence", cmKeyboard,
            QByteArray("\x1A\0\0\0\0", 5), 0, "", {1, 10}, "the window shows \"[F1] [???] \"");
    }
    void writesValuesByKind()
    {
        QFETCH(QString, key);
        QFETCH(int, interfaceMode);
        QFETCH(QByteArray, bytes);
        QFETCH(int, number);
        QFETCH(QString, words);
        QFETCH(QList<qint64>, list);
        QFETCH(QString, note);
        const TSettingDef &s = Setting(qPrintable(key));
        // Starts with text in it, so a write that has nothing to note must empty the string and
        // not just leave it alone.
        QString said = QStringLiteral("stale");
        const TTextValue t = s.write(TSettingValue{unsigned(number), bytes}, qint16(interfaceMode),
                                     &said);
        QCOMPARE(said, note);
        // One value of one form: words, or numbers, a number alone where the
        // setting holds one.
        if (!words.isEmpty()) {
            QCOMPARE(int(t.type), int(TTextValue::Type::Words));
            QCOMPARE(t.words, words);
        } else if (s.holdsBytes()) {
            QCOMPARE(int(t.type), int(TTextValue::Type::List));
            QCOMPARE(t.list, list);
        } else {
            QCOMPARE(int(t.type), int(TTextValue::Type::Number));
            QCOMPARE(t.number, list.value(0));
        }
        // And what is written reads back as the value.
        const std::optional<TSettingValue> back = s.read(t, qint16(interfaceMode), &said);
        QVERIFY2(back, qPrintable(said));
        // Where a 0 ends the codes, what follows it is not expected back: 02 41 00 07 is cut at
        // the first 0 and filled up again to 02 41 00 00. A row for such a setting therefore needs
        // a 0 among its bytes.
        if (s.holdsBytes())
            QCOMPARE(back->bytes, s.endsAtZero() ? bytes.left(bytes.indexOf('\0')).leftJustified(
                                                       bytes.size(), '\0')
                                                 : bytes);
        else
            QCOMPARE(int(back->number), number);
    }

    // Every single code shown in each mode reads back as itself, but for the
    // names the window shows for codes outside the mode ("[???]") and the
    // one name that three key codes share.
    void everyCodeNameReadsBack()
    {
        const TSettingDef &prefix = Setting("prefix_code");
        const TSettingDef &match = Setting("format1.matching_string");
        struct TMode {
            qint16 mode;
            int first, last;
        };
        // The range of codes that have a name in each mode. The first three are tried on the
        // prefix, which follows the interface; card characters need a setting with that code rule.
        for (const TMode m : {TMode{cmKeyboard, 1, 159}, TMode{cmAscii, 1, 127},
                              TMode{cmScanCode, 1, 255}, TMode{cmCardChar, 32, 95}}) {
            const TSettingDef &s = m.mode == cmCardChar ? match : prefix;
            // Goes through every byte but 0, which would end the sequence and show nothing, so the
            // codes just outside each range are tried as well.
            for (int code = 1; code <= 255; ++code) {
                TSettingValue v;
                v.bytes = QByteArray(1, char(code)) + QByteArray(s.length - 1, '\0');
                // Code 10 has the same name but is left out here: it is the code that the name is
                // read as, so it comes back as itself.
                const bool shared = m.mode == cmKeyboard && (code == 30 || code == 31);
                const bool inMode = code >= m.first && code <= m.last;
                QCOMPARE(s.rendersExactly(v, m.mode), inMode && !shared);
                const auto back = s.parse(s.render(v, m.mode), m.mode);
                QCOMPARE(bool(back), inMode);
                // The cast to quint8 keeps a byte from turning negative where char is signed.
                if (shared)
                    QCOMPARE(int(quint8(back->bytes.at(0))), 10);
            }
        }
    }

    void whatDoesNotReadBackExactly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exact");
        auto row = [](const char *name, const char *key, QByteArray bytes, bool exact) {
            QTest::newRow(name) << QString::fromLatin1(key) << bytes << exact;
        };
        row("codes", "prefix_code", QByteArray("\x41\x42\x00\x00", 4), true);
        // The 0x42 after the 0 would not be shown, so text alone would lose it.
        row("a byte after the end", "prefix_code", QByteArray("\x41\x00\x42\x00", 4), false);
        row("four codes", "prefix_code", QByteArray("\x41\x42\x43\x44", 4), true);
        row("transmission", "format1.transmission_sequence", QByteArray("\x12\x60\x00\x00\x00", 5),
            true);
        // 0x10 0x20 is 1, 0, 2, 0: the code 2 stands after the ending 0 and is not shown.
        row("a slot after the end", "format1.transmission_sequence",
            QByteArray("\x10\x20\x00\x00\x00", 5), false);
        row("code 9", "format1.transmission_sequence", QByteArray("\x90\x00\x00\x00\x00", 5),
            true);
        row("code 12", "format1.transmission_sequence", QByteArray("\xC0\x00\x00\x00\x00", 5),
            false);
    }
    void whatDoesNotReadBackExactly()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exact);
        TSettingValue v;
        v.bytes = bytes;
        // One mode serves all rows, so the codes here are judged by the key names.
        QCOMPARE(FindSetting(key)->rendersExactly(v, cmKeyboard), exact);
    }

    void findsSettingsByKeyAndControl()
    {
        QVERIFY(!FindSetting(u"no_such_setting"));
        QCOMPARE(SettingOfControl(u"Main", u"auto_cap")->key,
                 QStringLiteral("capital_lock_auto_detection"));
        QCOMPARE(SettingOfControl(u"Main", u"volume")->key, QStringLiteral("buzzer_volume"));
        // The "f2" in the control's name is the field, and the last argument is the format:
        // "f2len" with 1 would be the same field in format 1.
        QCOMPARE(SettingOfControl(u"Format", u"f2len", 2)->key,
                 QStringLiteral("format2.field2.length"));
        QCOMPARE(SettingOfControl(u"Format", u"af3str", 1)->key,
                 QStringLiteral("format1.additional_field3"));
        // A control may have no setting behind it; the lookup then gives null, as it does for an
        // unknown key.
        QVERIFY(!SettingOfControl(u"Main", u"interface_type"));
        QCOMPARE(FormatKey(2, QStringLiteral("format1.field3.length")),
                 QStringLiteral("format2.field3.length"));
        // The titles give the number of the field but not that of the format.
        QCOMPARE(Setting("prefix_code").editTitle, QStringLiteral("Prefix Code Setting"));
        QCOMPARE(Setting("format2.field3.terminating_string").editTitle,
                 QStringLiteral("Field 3 Terminating String Setting"));
        QCOMPARE(Setting("format1.additional_field2").editTitle,
                 QStringLiteral("Additional Field 2 Setting"));
        QCOMPARE(Setting("format1.matching_string").editTitle,
                 QStringLiteral("Matching String Setting"));
    }

    void interfaceModeOfAnImage_data()
    {
        QTest::addColumn<int>("byte1");
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<int>("mode");
        // 0xBF has every bit but bit 6 set, so the other bits of the byte must have no say in the
        // mode.
        QTest::newRow("keys") << 0xBF << false << int(cmKeyboard);
        QTest::newRow("scan codes") << 0x40 << false << int(cmScanCode);
        // The same byte as in the row before, but with RS232 the scan code bit is ignored and the
        // mode is ASCII.
        QTest::newRow("rs232") << 0x40 << true << int(cmAscii);
    }
    void interfaceModeOfAnImage()
    {
        QFETCH(int, byte1);
        QFETCH(bool, rs232);
        QFETCH(int, mode);
        TConfigImage image{};
        image[1] = quint8(byte1);
        QCOMPARE(int(InterfaceModeOf(image, rs232 ? TInterface::Rs232 : TInterface::KbdWedge)),
                 mode);
    }

    // The settings page, docs/settings.md, lists every setting as the table has it.
    void readmeListsEverySetting()
    {
        // KDX_TEST_DATA has to be a string literal set by the build, because it is joined to the
        // path when compiling. Text mode turns line ends of CR and LF into LF, so the lines
        // compare alike on Windows.
        QFile readme(QStringLiteral(KDX_TEST_DATA "/../../docs/settings.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList all = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
        const qsizetype from = all.indexOf(QStringLiteral("<!-- settings table: begin -->"));
        const qsizetype to = all.indexOf(QStringLiteral("<!-- settings table: end -->"));
        // A marker that is not found gives -1. The first check catches a missing beginning, the
        // second a missing end or markers in the wrong order. Each marker must fill its line
        // exactly, for whole lines are searched.
        QVERIFY(from >= 0 && to > from);
        const QStringList shown = all.mid(from + 1, to - from - 1);
        const QStringList wanted = ReadmeTables();
        // Comes before the comparison because that leaves the function when it fails. It prints
        // the whole text wanted, ready to be put between the markers.
        if (shown != wanted)
            qWarning("%s", qPrintable(QStringLiteral("The settings tables should be:\n") +
                                      wanted.join(QLatin1Char('\n'))));
        QCOMPARE(shown, wanted);
    }

    void interfaceNames()
    {
        QCOMPARE(InterfaceName(TInterface::KbdWedge), QStringLiteral("KBD Wedge"));
        QCOMPARE(InterfaceName(TInterface::Rs232), QStringLiteral("RS232"));
        // The case of the letters does not matter when a name is looked up, and an unknown name
        // gives an empty optional.
        QCOMPARE(InterfaceNamed(QStringLiteral("rs232")), std::optional(TInterface::Rs232));
        QCOMPARE(InterfaceNamed(QStringLiteral("KBD Wedge")), std::optional(TInterface::KbdWedge));
        QVERIFY(!InterfaceNamed(QStringLiteral("USB")));
    }
};

// The tests need no window system, so a main without a GUI application is enough. The moc include
// has to follow the class, since the meta-object code it brings in needs the full declaration.
QTEST_GUILESS_MAIN(TestSettingsMap)
#include "tst_settingsmap.moc"
