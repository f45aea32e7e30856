/*
 * Checks the tables that give each code its bracketed name, the text made from a string of codes,
 * the shorter names in the composer's grid, and the choice of code mode for an interface.
 * ExpectedTables is written by hand and does not call BuildNameTables, so it is an independent
 * measure of what that function builds. Tables() holds the built set, which the rendering and cell
 * tests share through Render and CellName.
 */
#include "core/codes.h"

#include <QTest>

namespace {

// The name tables written out by hand, entry 0 empty.
TNameTables ExpectedTables()
{
    // Entry i - 1 names code i: "[Insert] " is code 1 and "[Enter] " is code 13. Codes 10, 30 and
    // 31 have brackets with nothing between them, which is a name and not an unknown code. The
    // trailing space belongs to each name.
    const QStringList keyLow = {
        "[Insert] ", "[Delete] ", "[Home] ", "[End] ", "[Up] ",   "[Down] ",  "[Left] ",  "[BS] ",
        "[Tab] ",    "[] ",       "[Right] ", "[PgUp] ", "[Enter] ", "[PgDn] ", "[F1] ",   "[F2] ",
        "[F3] ",     "[F4] ",     "[F5] ",  "[F6] ",  "[F7] ",   "[F8] ",    "[F9] ",    "[F10] ",
        "[F11] ",    "[F12] ",    "[Esc] ", "[Exec] ", "[Send] ", "[] ",      "[] ",      "[Space] "};
    const QStringList asciiLow = {
        "[SOH] ", "[STX] ", "[ETX] ", "[EOT] ", "[ENQ] ", "[ACK] ", "[BEL] ", "[BS] ",
        "[HT] ",  "[LF] ",  "[VT] ",  "[FF] ",  "[CR] ",  "[SO] ",  "[SI] ",  "[DLE] ",
        "[DC1] ", "[DC2] ", "[DC3] ", "[DC4] ", "[NAK] ", "[SYN] ", "[ETB] ", "[CAN] ",
        "[EM] ",  "[SUB] ", "[ESC] ", "[FS] ",  "[GS] ",  "[RS] ",  "[US] ",  "[Space] "};
    // The 94 characters of codes 33 to 126 in order, so code 65 is at index 32, the letter A.
    const QString printable = QStringLiteral(
        "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
    // The 32 characters for codes 128 to 159, from Ctrl-@ to Ctrl-_.
    const QString control = QStringLiteral("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_");

    TNameTables t;
    for (int i = 1; i <= 32; ++i) {
        t.key_names[i] = keyLow[i - 1];
        t.ascii_names[i] = asciiLow[i - 1];
    }
    for (int i = 33; i <= 126; ++i) {
        t.key_names[i] = QStringLiteral("[%1] ").arg(printable[i - 33]);
        t.ascii_names[i] = t.key_names[i];
    }
    // Code 127 is where the two tables part again, after sharing their names from 32 to 126.
    t.key_names[127] = QStringLiteral("[Delay] ");
    t.ascii_names[127] = QStringLiteral("[DEL] ");
    for (int i = 128; i <= 159; ++i)
        t.key_names[i] = QStringLiteral("[Ctrl-%1] ").arg(control[i - 128]);
    // Scan codes are named by their value in two upper-case hex digits, from 01 to FF.
    for (int i = 1; i <= 255; ++i)
        t.scan_names[i] = QString::asprintf("[%02X] ", i);
    return t;
}

// Built on first use and then kept for the whole run.
const TNameTables &Tables()
{
    static const TNameTables tables = [] {
        TNameTables t;
        BuildNameTables(t);
        return t;
    }();
    return tables;
}

// Renders codes through a fresh area. The codes must fit in code_buf, since the loop copies them
// without a check; max may be less than their number.
QString Render(qint16 mode, qint16 max, const QByteArray &codes)
{
    TCodeArea area;
    area.code_mode = mode;
    area.code_max = max;
    // Old text that RenderCodes must replace, even when the result is empty.
    area.code_text = QStringLiteral("stale");
    for (int i = 0; i < codes.size(); ++i)
        area.code_buf[i] = quint8(codes[i]);
    RenderCodes(Tables(), area);
    return area.code_text;
}

} // namespace

class TstCodes : public QObject
{
    Q_OBJECT

private slots:
    void nameTablesMatchWrittenLists();
    void rendersSequences_data();
    void rendersSequences();
    void rendersTwentyLongestNamesUncut();
    void cellNames_data();
    void cellNames();
    void interfaceCodeMode();
};

void TstCodes::nameTablesMatchWrittenLists()
{
    const TNameTables expected = ExpectedTables();
    const TNameTables &built = Tables();
    // Compared entry by entry first, so that a difference is reported with both names; the
    // comparison of the whole tables below would only say that they differ.
    for (size_t i = 0; i < built.key_names.size(); ++i)
        QCOMPARE(built.key_names[i], expected.key_names[i]);
    for (size_t i = 0; i < built.ascii_names.size(); ++i)
        QCOMPARE(built.ascii_names[i], expected.ascii_names[i]);
    for (size_t i = 0; i < built.scan_names.size(); ++i)
        QCOMPARE(built.scan_names[i], expected.scan_names[i]);
    QVERIFY(built == expected);
    for (const QString &name : built.key_names)
        QVERIFY(name.size() <= 15);
}

void TstCodes::rendersSequences_data()
{
    // QFETCH needs the exact type of the column, so mode and max are qint16 here as well as in the
    // test.
    QTest::addColumn<qint16>("mode");
    QTest::addColumn<qint16>("max");
    QTest::addColumn<QByteArray>("codes");
    QTest::addColumn<QString>("text");

    // The length is given because the literal holds a zero byte, at which QByteArray would
    // otherwise stop reading.
    QTest::newRow("leading zero") << cmKeyboard << qint16(4) << QByteArray("\x00\x41\x42\x43", 4) << QString();
    QTest::newRow("leading zero, scan") << cmScanCode << qint16(4) << QByteArray("\x00\x41\x42\x43", 4) << QString();
    QTest::newRow("STX A ETX") << cmAscii << qint16(4) << QByteArray("\x02\x41\x03\x00", 4)
                               << QStringLiteral("[STX] [A] [ETX] ");
    QTest::newRow("Enter Ctrl-@ Delay Space") << cmKeyboard << qint16(4) << QByteArray("\x0D\x80\x7F\x20")
                                              << QStringLiteral("[Enter] [Ctrl-@] [Delay] [Space] ");
    QTest::newRow("empty names") << cmKeyboard << qint16(3) << QByteArray("\x0A\x1E\x1F")
                                 << QStringLiteral("[] [] [] ");
    // The two sides of the keyboard limit: 0x9F is 159, the last named code, and 0xA0 is the first
    // without a name. An unknown code does not end the string.
    QTest::newRow("keyboard A0 unknown") << cmKeyboard << qint16(2) << QByteArray("\xA0\x9F")
                                         << QStringLiteral("[???] [Ctrl-_] ");
    QTest::newRow("ascii 80 unknown") << cmAscii << qint16(2) << QByteArray("\x80\x7F")
                                      << QStringLiteral("[???] [DEL] ");
    // Card characters run from 0x20 to 0x5F; the codes just outside, 0x1F and 0x60, are unknown.
    QTest::newRow("card chars at the limits") << cmCardChar << qint16(4) << QByteArray("\x1F\x20\x5F\x60")
                                              << QStringLiteral("[???] [Space] [_] [???] ");
    QTest::newRow("card char 0x41") << cmCardChar << qint16(2) << QByteArray("\x41\x0D")
                                    << QStringLiteral("[A] [???] ");
    // 0x7B is a named character in the keyboard and ASCII tables, so the unknown mark shows that
    // mode 9 follows the card range.
    QTest::newRow("unknown mode as card chars") << qint16(9) << qint16(2) << QByteArray("\x41\x7B")
                                                << QStringLiteral("[A] [???] ");
    QTest::newRow("scan codes upper case") << cmScanCode << qint16(3) << QByteArray("\x0D\xAB\xFF")
                                           << QStringLiteral("[0D] [AB] [FF] ");
    // There is no zero among the codes, so only code_max ends the text before D.
    QTest::newRow("code_max 3 hides byte 3") << cmKeyboard << qint16(3) << QByteArray("ABCD")
                                             << QStringLiteral("[A] [B] [C] ");
    QTest::newRow("code_max 2 of 4") << cmAscii << qint16(2) << QByteArray("ABCD")
                                     << QStringLiteral("[A] [B] ");
    QTest::newRow("Esc in keyboard") << cmKeyboard << qint16(1) << QByteArray("\x1B") << QStringLiteral("[Esc] ");
    QTest::newRow("ESC in ascii") << cmAscii << qint16(1) << QByteArray("\x1B") << QStringLiteral("[ESC] ");
    // A limit of zero or below gives empty text and reads none of the codes.
    QTest::newRow("code_max 0") << cmKeyboard << qint16(0) << QByteArray("ABCD") << QString();
    QTest::newRow("code_max negative") << cmKeyboard << qint16(-3) << QByteArray("ABCD") << QString();
    // The literal is split because B and C are hex digits: written together they would be taken
    // into the \x escape. Rendering stops at the zero although code_max allows four codes.
    QTest::newRow("bytes after a zero") << cmKeyboard << qint16(4) << QByteArray("A\x00" "BC", 4)
                                        << QStringLiteral("[A] ");
}

void TstCodes::rendersSequences()
{
    QFETCH(qint16, mode);
    QFETCH(qint16, max);
    QFETCH(QByteArray, codes);
    QFETCH(QString, text);
    QCOMPARE(Render(mode, max, codes), text);
}

void TstCodes::rendersTwentyLongestNamesUncut()
{
    // The longest names are 9 characters, so 20 codes (the most a field may
    // have) give 180 characters: the 255-character cut is never reached.
    const QByteArray twenty = QByteArray("\x01\x02\x80\x9F").repeated(5);
    const QString text = Render(cmKeyboard, 20, twenty);
    QCOMPARE(text.size(), 180);
    QCOMPARE(text, QStringLiteral("[Insert] [Delete] [Ctrl-@] [Ctrl-_] ").repeated(5));
    // One code less drops exactly one name of 9 characters: 19 * 9 = 171.
    QCOMPARE(Render(cmKeyboard, 19, twenty).size(), 171);
}

void TstCodes::cellNames_data()
{
    QTest::addColumn<qint16>("mode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("keyboard Insert") << cmKeyboard << 1 << QStringLiteral("Insert");
    // Code 10 has the name "[] ", so its cell is blank although the code can be picked and
    // rendered.
    QTest::newRow("keyboard 10 blank") << cmKeyboard << 10 << QString();
    QTest::newRow("keyboard 0 blank") << cmKeyboard << 0 << QString();
    QTest::newRow("keyboard Delay") << cmKeyboard << 0x7F << QStringLiteral("Delay");
    // 156 - 128 = 28, and index 28 of the control characters is the backslash.
    QTest::newRow("keyboard Ctrl-backslash") << cmKeyboard << 156 << QStringLiteral("Ctrl-\\");
    // The name is "[Ctrl-]] ", so only the outer bracket may be taken off, not everything from the
    // first closing bracket on.
    QTest::newRow("keyboard Ctrl-]") << cmKeyboard << 157 << QStringLiteral("Ctrl-]");
    QTest::newRow("ascii 0 blank") << cmAscii << 0 << QString();
    QTest::newRow("ascii DEL") << cmAscii << 0x7F << QStringLiteral("DEL");
    QTest::newRow("ascii Space") << cmAscii << 0x20 << QStringLiteral("Space");
    // Only the scan table shows text for code 0. In the rendered string a zero still ends the
    // text, which is why the check of the full name leaves code 0 out.
    QTest::newRow("scan 00") << cmScanCode << 0 << QStringLiteral("00");
    QTest::newRow("scan AB") << cmScanCode << 0xAB << QStringLiteral("AB");
    QTest::newRow("card Space") << cmCardChar << 0x20 << QStringLiteral("Space");
    QTest::newRow("card underscore") << cmCardChar << 0x5F << QStringLiteral("_");
    QTest::newRow("card ]") << cmCardChar << 0x5D << QStringLiteral("]");
}

void TstCodes::cellNames()
{
    QFETCH(qint16, mode);
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(CellName(Tables(), mode, quint8(code)), name);
    // A picked cell appends "[" + its text + "] ", which must be the rendered name.
    if (code != 0)
        QCOMPARE(QStringLiteral("[%1] ").arg(name), CodeName(Tables(), mode, quint8(code)));
}

// The second argument counts only when the first is true; otherwise the mode is ASCII whatever it
// says.
void TstCodes::interfaceCodeMode()
{
    QCOMPARE(InterfaceCodeMode(true, false), cmKeyboard);
    QCOMPARE(InterfaceCodeMode(true, true), cmScanCode);
    QCOMPARE(InterfaceCodeMode(false, false), cmAscii);
    QCOMPARE(InterfaceCodeMode(false, true), cmAscii);
}

// Names and rendering need no widgets, so this main() creates only a QCoreApplication and runs
// without a display.
QTEST_GUILESS_MAIN(TstCodes)
#include "tst_codes.moc"
