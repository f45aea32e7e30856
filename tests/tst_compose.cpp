/*
 * Checks the prefix code composer on two levels: the free functions that lay out the grid and edit
 * a TCodeArea, and the TComposing dialog driven by simulated mouse and key events. The function
 * tests build an area with MakeArea, let ComposeStart find the insertion position, then feed grid
 * cells to ComposePick or ComposeClear and compare bytes, text and position. The dialog tests open
 * the composer on a local area and watch that same area change as cells are picked. Both levels
 * share the name tables that initTestCase fills before the other slots run. Cells are given as
 * column first, row second, except where Qt's own item calls want the row first.
 */
#include "ui/compose.h"
#include "testutil.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

using Bytes = QList<int>;
// A script of grid picks; kClear stands for the Clear button.
using Steps = QList<QPoint>;
// Lies outside the grid in every mode, since columns and rows count from 0, so it cannot be
// mistaken for a pick.
const QPoint kClear(-1, -1);

// Builds an area without going through the composer, so text and bytes may disagree if a test
// wants that. Buffer places beyond the given bytes keep their default, and rows such as "max 0"
// expect those to read as zero. The list must fit into code_buf, because the loop does not check.
TCodeArea MakeArea(qint16 mode, int max, const Bytes &bytes, const QString &text)
{
    TCodeArea a;
    a.code_mode = mode;
    a.code_max = qint16(max);
    for (int i = 0; i < bytes.size(); ++i)
        a.code_buf[i] = quint8(bytes[i]);
    a.code_text = text;
    return a;
}

// Copies the first n buffer bytes into a list that QCOMPARE can hold against an expected one.
// Callers often ask for one byte more than code_max, so that the terminator at index code_max is
// compared too.
Bytes Head(const TCodeArea &a, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b << a.code_buf[i];
    return b;
}

// Gives two upper-case hex digits with a leading zero, the form of the grid headers: 10 becomes
// "0A".
QString Hex2(int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); }

// Strips the opening bracket and the closing bracket with its blank, three characters in total.
// "[Esc] " has 6 characters, so mid(1, 3) leaves "Esc"; "[] " gives an empty string, which is
// right for a code without a name.
QString Unbracketed(const QString &entry)
{
    return entry.mid(1, entry.size() - 3);
}

// Accepts every message box that shows up while it lives, counting them.
class MessageCatcher
{
public:
    // Polls from a timer because a message box run with exec() blocks the code that raised it; its
    // nested event loop still delivers timeouts. The lambda captures this, which holds because the
    // timer is a member and its connection ends with it.
    MessageCatcher()
    {
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            if (auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                ++count;
                // Closing the box here lets the blocked call return. A box that has been accepted
                // is no longer the active modal widget, so a later timeout does not count it
                // again.
                box->accept();
            }
        });
        timer.start(10);
    }
    int count = 0;

private:
    QTimer timer;
};

} // namespace

// Lets a TGridShape travel through a test data column and QFETCH. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TGridShape)

class TestCompose : public QObject
{
    Q_OBJECT

private:
    // Filled once in initTestCase and then read by the grid functions, RenderCodes and the dialogs
    // under test.
    TNameTables tables;

    // The composer, shown and activated, on `area`.
    std::unique_ptr<TComposing> open(TCodeArea &area)
    {
        // The dialog works on the caller's area, not on a copy, so the area has to outlive it. The
        // tests declare the area before the dialog, which destroys them in the right order.
        auto dlg = std::make_unique<TComposing>(area, tables);
        dlg->setWindowTitle(QStringLiteral("Prefix Code Setting"));
        dlg->show();
        // Events are sent only to a window that is really on screen. A null result makes the
        // caller's QVERIFY fail at once instead of letting clicks go to a grid without a layout.
        if (!QTest::qWaitForWindowExposed(dlg.get()))
            return nullptr;
        return dlg;
    }

    // The result is in viewport coordinates, so events must be sent to grid->viewport() and not to
    // the grid itself. Note the swap: the model index takes the row first.
    static QPoint cellCentre(QTableWidget *grid, int col, int row)
    {
        return grid->visualRect(grid->model()->index(row, col)).center();
    }

    // Packs the current cell as x = column, y = row, the same order as the test data. Without a
    // current cell it gives (-1, -1).
    static QPoint current(QTableWidget *grid) { return {grid->currentColumn(), grid->currentRow()}; }

private slots:
    void initTestCase() { BuildNameTables(tables); }

    void gridShapePerMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<TGridShape>("shape");
        // The last two numbers follow from the others: each column or row takes its size plus one
        // pixel, and one more pixel closes the grid. For the keyboard, 11 * (40 + 1) + 1 = 452
        // wide and 17 * (16 + 1) + 1 = 290 high.
        QTest::newRow("keyboard") << int(cmKeyboard) << TGridShape{11, 17, 1, 1, 40, 16, 452, 290};
        QTest::newRow("ascii") << int(cmAscii) << TGridShape{9, 17, 1, 1, 40, 16, 370, 290};
        // Without header cells the 16 by 16 grid holds 256 codes, and the narrower columns give 16
        // * (24 + 1) + 1 = 401.
        QTest::newRow("scan code") << int(cmScanCode) << TGridShape{16, 16, 0, 0, 24, 16, 401, 273};
        QTest::newRow("card char") << int(cmCardChar) << TGridShape{5, 17, 1, 1, 40, 16, 206, 290};
    }
    void gridShapePerMode()
    {
        QFETCH(int, mode);
        QFETCH(TGridShape, shape);
        QCOMPARE(GridShape(qint16(mode)), shape);
    }

    void cellTextAndCode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code"); // -1: a header cell
        QTest::addColumn<bool>("codeZero");

        // With headers the code is (col - 1) * 16 + (row - 1). "kbd Esc" at (2, 12) gives 16 + 11
        // = 27, and "kbd Delay" at (8, 16) gives 112 + 15 = 0x7F.
        QTest::newRow("kbd corner") << int(cmKeyboard) << 0 << 0 << "" << -1 << false;
        QTest::newRow("kbd col header 1") << int(cmKeyboard) << 1 << 0 << "00" << -1 << false;
        QTest::newRow("kbd col header 10") << int(cmKeyboard) << 10 << 0 << "90" << -1 << false;
        QTest::newRow("kbd row header 1") << int(cmKeyboard) << 0 << 1 << "00" << -1 << false;
        QTest::newRow("kbd row header 16") << int(cmKeyboard) << 0 << 16 << "0F" << -1 << false;
        QTest::newRow("kbd code 0") << int(cmKeyboard) << 1 << 1 << "" << 0 << true;
        QTest::newRow("kbd Insert") << int(cmKeyboard) << 1 << 2 << "Insert" << 1 << false;
        QTest::newRow("kbd code 10") << int(cmKeyboard) << 1 << 11 << "" << 10 << false;
        QTest::newRow("kbd code 30") << int(cmKeyboard) << 2 << 15 << "" << 30 << false;
        QTest::newRow("kbd code 31") << int(cmKeyboard) << 2 << 16 << "" << 31 << false;
        QTest::newRow("kbd Space") << int(cmKeyboard) << 3 << 1 << "Space" << 0x20 << false;
        QTest::newRow("kbd Delay") << int(cmKeyboard) << 8 << 16 << "Delay" << 0x7F << false;
        QTest::newRow("kbd Ctrl-@") << int(cmKeyboard) << 9 << 1 << "Ctrl-@" << 0x80 << false;
        QTest::newRow("kbd Ctrl-_") << int(cmKeyboard) << 10 << 16 << "Ctrl-_" << 0x9F << false;
        QTest::newRow("kbd Esc") << int(cmKeyboard) << 2 << 12 << "Esc" << 27 << false;
        // The keyboard grid has columns 0 to 10, so column 11 lies just past its edge and must
        // yield empty text. The -1 here merely skips the code check.
        QTest::newRow("kbd outside") << int(cmKeyboard) << 11 << 1 << "" << -1 << false;

        QTest::newRow("ascii col header 8") << int(cmAscii) << 8 << 0 << "70" << -1 << false;
        QTest::newRow("ascii code 0") << int(cmAscii) << 1 << 1 << "" << 0 << true;
        QTest::newRow("ascii LF") << int(cmAscii) << 1 << 11 << "LF" << 10 << false;
        QTest::newRow("ascii ESC") << int(cmAscii) << 2 << 12 << "ESC" << 27 << false;
        QTest::newRow("ascii !") << int(cmAscii) << 3 << 2 << "!" << 0x21 << false;
        QTest::newRow("ascii DEL") << int(cmAscii) << 8 << 16 << "DEL" << 0x7F << false;

        // Column and row are the two hex digits themselves: column 10, row 11 gives 10 * 16 + 11 =
        // 0xAB. Cell (0, 0) is therefore a body cell here, and it shows "00" although it is the
        // code-0 cell.
        QTest::newRow("scan 00") << int(cmScanCode) << 0 << 0 << "00" << 0 << true;
        QTest::newRow("scan 10") << int(cmScanCode) << 1 << 0 << "10" << 0x10 << false;
        QTest::newRow("scan 01") << int(cmScanCode) << 0 << 1 << "01" << 0x01 << false;
        QTest::newRow("scan AB") << int(cmScanCode) << 10 << 11 << "AB" << 0xAB << false;
        QTest::newRow("scan FF") << int(cmScanCode) << 15 << 15 << "FF" << 0xFF << false;

        // Codes start at 0x20 in this mode, so "A" at (3, 2) is 0x20 + 2 * 16 + 1 = 0x41. Cell (1,
        // 1) is Space, and no cell has code 0.
        QTest::newRow("card corner") << int(cmCardChar) << 0 << 0 << "" << -1 << false;
        QTest::newRow("card col header 1") << int(cmCardChar) << 1 << 0 << "20" << -1 << false;
        QTest::newRow("card col header 4") << int(cmCardChar) << 4 << 0 << "50" << -1 << false;
        QTest::newRow("card row header 16") << int(cmCardChar) << 0 << 16 << "0F" << -1 << false;
        QTest::newRow("card Space") << int(cmCardChar) << 1 << 1 << "Space" << 0x20 << false;
        QTest::newRow("card A") << int(cmCardChar) << 3 << 2 << "A" << 0x41 << false;
        QTest::newRow("card _") << int(cmCardChar) << 4 << 16 << "_" << 0x5F << false;
    }
    void cellTextAndCode()
    {
        QFETCH(int, mode);
        QFETCH(int, col);
        QFETCH(int, row);
        QFETCH(QString, text);
        QFETCH(int, code);
        QFETCH(bool, codeZero);
        QCOMPARE(GridCellText(tables, qint16(mode), col, row), text);
        // Header cells have no code to compare, so their rows carry -1 and check just the text and
        // the code-0 test.
        if (code >= 0)
            QCOMPARE(int(GridCellCode(qint16(mode), col, row)), code);
        QCOMPARE(IsCodeZeroCell(qint16(mode), col, row), codeZero);
    }

    // Every body cell names its code as the mode's table does, every admitted
    // code has exactly one cell, headers add up to the cell's code, and a
    // pick appends exactly the name RenderCodes gives the code.
    void gridMatchesNameTables_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        // The range leaves out code 0, which the test counts apart: 10 columns of 16 rows are 160
        // cells, 159 of them with a code from 1 to 159.
        QTest::newRow("keyboard") << int(cmKeyboard) << 1 << 159;
        QTest::newRow("ascii") << int(cmAscii) << 1 << 127;
        QTest::newRow("scan code") << int(cmScanCode) << 1 << 255;
        QTest::newRow("card char") << int(cmCardChar) << 0x20 << 0x5F;
    }
    void gridMatchesNameTables()
    {
        QFETCH(int, mode);
        QFETCH(int, first);
        QFETCH(int, last);
        const qint16 m = qint16(mode);
        const TGridShape shape = GridShape(m);
        QSet<int> seen;
        int zeroCells = 0;
        for (int c = shape.fixedCols; c < shape.cols; ++c) {
            for (int r = shape.fixedRows; r < shape.rows; ++r) {
                const int code = GridCellCode(m, c, r);
                const QString text = GridCellText(tables, m, c, r);
                if (shape.fixedRows > 0) {
                    // The column header gives the high digit and the row header the low one, so a
                    // user can read a code off the edges: "20" and "01" add up to 0x21. The scan
                    // code grid has no headers and skips this.
                    const int header = GridCellText(tables, m, c, 0).toInt(nullptr, 16)
                                       + GridCellText(tables, m, 0, r).toInt(nullptr, 16);
                    QCOMPARE(code, header);
                }
                if (IsCodeZeroCell(m, c, r)) {
                    ++zeroCells;
                    QCOMPARE(code, 0);
                    QCOMPARE(text, m == cmScanCode ? QStringLiteral("00") : QString());
                    // The code-0 cell must not reach the checks below: its code lies outside the
                    // range, and picking it gives Ignored, not Picked.
                    continue;
                }
                // Range and uniqueness here, together with the count after the loop, prove that
                // the grid covers the range without gaps: 64 different codes between 0x20 and 0x5F
                // must be all 64 of them.
                QVERIFY2(code >= first && code <= last, qPrintable(QString::number(code)));
                QVERIFY(!seen.contains(code));
                seen.insert(code);
                QCOMPARE(text, Unbracketed(CodeName(tables, m, quint8(code))));

                // A fresh area with room for one code, so the text holds nothing but the name of
                // this pick.
                TCodeArea area = MakeArea(m, 1, {}, {});
                qint16 pos = ComposeStart(area);
                QCOMPARE(ComposePick(area, pos, text, c, r), TPickResult::Picked);
                // Copied before RenderCodes rebuilds code_text from the buffer. The two must
                // agree, or the text built pick by pick would differ from the text rendered later
                // from the same bytes.
                const QString picked = area.code_text;
                RenderCodes(tables, area);
                QCOMPARE(picked, area.code_text);
            }
        }
        QCOMPARE(seen.size(), last - first + 1);
        QCOMPARE(zeroCells, m == cmCardChar ? 0 : 1);
        if (shape.fixedCols > 0) {
            QCOMPARE(GridCellText(tables, m, 0, 0), QString());
            for (int r = 1; r < shape.rows; ++r)
                QCOMPARE(GridCellText(tables, m, 0, r), Hex2(r - 1));
            // Row 1 has the low digit 0, so the code of its cell is the column header itself:
            // column 3 of the keyboard grid has code 0x20 and header "20".
            for (int c = 1; c < shape.cols; ++c)
                QCOMPARE(GridCellText(tables, m, c, 0), Hex2(GridCellCode(m, c, 1)));
        }
    }

    void startFindsInsertionPosition_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("pos");
        QTest::addColumn<Bytes>("after");
        // The position is the index of the first zero among the first code_max bytes, here 1. The
        // terminator goes to index code_max, here 4, not to the position, so 0x42 and 0x43 behind
        // the zero survive.
        QTest::newRow("after first zero") << 4 << Bytes{0x41, 0, 0x42, 0x43} << 1
                                          << Bytes{0x41, 0, 0x42, 0x43, 0};
        QTest::newRow("empty") << 4 << Bytes{0, 0x41, 0x42, 0x43} << 0
                               << Bytes{0, 0x41, 0x42, 0x43, 0};
        // Without a zero among the first 4 bytes the position is code_max itself. The 0x55 at
        // index 4 would otherwise run on as a fifth code, so the terminator replaces it.
        QTest::newRow("full, stale byte behind") << 4 << Bytes{0x41, 0x42, 0x43, 0x44, 0x55} << 4
                                                 << Bytes{0x41, 0x42, 0x43, 0x44, 0};
        // Bytes at and beyond code_max do not count: 0x43 at index 2 becomes the terminator, and
        // the position is 2, which means full.
        QTest::newRow("max 2 cuts at 2") << 2 << Bytes{0x41, 0x42, 0x43} << 2
                                         << Bytes{0x41, 0x42, 0, 0, 0};
        QTest::newRow("max 0") << 0 << Bytes{0x41} << 0 << Bytes{0, 0, 0, 0, 0};
    }
    void startFindsInsertionPosition()
    {
        QFETCH(int, max);
        QFETCH(Bytes, bytes);
        QFETCH(int, pos);
        QFETCH(Bytes, after);
        TCodeArea area = MakeArea(cmAscii, max, bytes, {});
        QCOMPARE(int(ComposeStart(area)), pos);
        QCOMPARE(Head(area, 5), after);
    }

    // A code_max beyond the buffer must not lead to writes outside it.
    void startAndPickStayInsideBuffer()
    {
        TCodeArea area = MakeArea(cmAscii, 30, {}, {});
        // Without a zero anywhere in the buffer, the search can stop only at its upper limit. That
        // limit is 20 here, not the 30 of code_max, and index 20 takes the terminator.
        area.code_buf.fill(0x41);
        qint16 pos = ComposeStart(area);
        QCOMPARE(int(pos), 20);
        QCOMPARE(int(area.code_buf[20]), 0);
        QCOMPARE(ComposePick(area, pos, QStringLiteral("A"), 5, 2), TPickResult::Full);
        // A negative limit acts like 0: the position is 0, and the first pick is already refused.
        area.code_max = -3;
        pos = ComposeStart(area);
        QCOMPARE(int(pos), 0);
        QCOMPARE(ComposePick(area, pos, QStringLiteral("A"), 5, 2), TPickResult::Full);
    }

    void picksAndClear_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("max");
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<int>("lastResult");
        QTest::addColumn<Bytes>("after");
        QTest::addColumn<QString>("afterText");
        QTest::addColumn<int>("afterPos");

        // The results travel as int, which needs no metatype and leaves -1 free for a script that
        // ends with Clear.
        const auto picked = int(TPickResult::Picked);
        const auto ignored = int(TPickResult::Ignored);
        const auto full = int(TPickResult::Full);

        // A pick writes its code at the position and a zero behind it. Cell (5, 3) is 4 * 16 + 2 =
        // 0x42, so it goes to index 1, the zero overwrites the old 0x42 at index 2, and 0x43 at
        // index 3 stays.
        QTest::newRow("ascii appends at first zero")
            << int(cmAscii) << 4 << Bytes{0x41, 0, 0x42, 0x43} << "[A] " << Steps{{5, 3}} << picked
            << Bytes{0x41, 0x42, 0, 0x43, 0} << "[A] [B] " << 2;
        QTest::newRow("full refuses")
            << int(cmAscii) << 4 << Bytes{0x41, 0x42, 0x43, 0x44} << "[A] [B] [C] [D] "
            << Steps{{5, 3}} << full << Bytes{0x41, 0x42, 0x43, 0x44, 0} << "[A] [B] [C] [D] " << 4;
        QTest::newRow("still full after refusal")
            << int(cmAscii) << 4 << Bytes{0x41, 0x42, 0x43, 0x44} << "[A] [B] [C] [D] "
            << Steps{{5, 3}, {5, 4}} << full << Bytes{0x41, 0x42, 0x43, 0x44, 0}
            << "[A] [B] [C] [D] " << 4;
        // The order of the tests inside ComposePick shows here: a code-0 cell in a full area gives
        // Ignored, so the dialog has no reason to complain.
        QTest::newRow("code 0 ignored before full test")
            << int(cmKeyboard) << 4 << Bytes{0x41, 0x42, 0x43, 0x44} << "[A] [B] [C] [D] "
            << Steps{{1, 1}} << ignored << Bytes{0x41, 0x42, 0x43, 0x44, 0} << "[A] [B] [C] [D] " << 4;
        QTest::newRow("scan code 0 ignored")
            << int(cmScanCode) << 4 << Bytes{} << "" << Steps{{0, 0}} << ignored << Bytes{0, 0, 0, 0, 0}
            << "" << 0;
        QTest::newRow("scan 10 and FF")
            << int(cmScanCode) << 4 << Bytes{} << "" << Steps{{1, 0}, {15, 15}} << picked
            << Bytes{0x10, 0xFF, 0, 0, 0} << "[10] [FF] " << 2;
        QTest::newRow("card Space and _")
            << int(cmCardChar) << 4 << Bytes{} << "" << Steps{{1, 1}, {4, 16}} << picked
            << Bytes{0x20, 0x5F, 0, 0, 0} << "[Space] [_] " << 2;
        // Code 10 has no name in the keyboard table, yet the pick counts: its byte is stored and
        // the text gains "[] ".
        QTest::newRow("kbd empty name, Ctrl-@, Delay")
            << int(cmKeyboard) << 4 << Bytes{} << "" << Steps{{1, 11}, {9, 1}, {8, 16}} << picked
            << Bytes{10, 0x80, 0x7F, 0, 0} << "[] [Ctrl-@] [Delay] " << 3;
        // Clear zeroes just the first byte, empties the text and sets the position back to 0; the
        // bytes from index 1 on stay as they were.
        QTest::newRow("clear keeps bytes behind")
            << int(cmAscii) << 4 << Bytes{0x41, 0x42, 0x43, 0x44} << "[A] [B] [C] [D] "
            << Steps{kClear} << -1 << Bytes{0, 0x42, 0x43, 0x44, 0} << "" << 0;
        QTest::newRow("clear then pick 31")
            << int(cmAscii) << 4 << Bytes{0x41, 0x42, 0x43, 0x44} << "[A] [B] [C] [D] "
            << Steps{kClear, {4, 2}} << picked << Bytes{0x31, 0, 0x43, 0x44, 0} << "[1] " << 1;
        // ComposeStart turns the 0x55 at index 2 into the terminator. The first pick fills index 1
        // and moves the position to 2, so the second is refused and 0x56 at index 3 is untouched.
        QTest::newRow("max 2: terminator lands at 2, then full")
            << int(cmAscii) << 2 << Bytes{0x41, 0, 0x55, 0x56} << "[A] " << Steps{{5, 3}, {5, 4}}
            << full << Bytes{0x41, 0x42, 0, 0x56, 0} << "[A] [B] " << 2;
        // The round brackets matter: Steps(20, p) and Bytes(20, 0x41) make 20 equal entries, while
        // braces would list the values as elements. The expected bytes have 21 entries, since the
        // terminator ends up at index 20.
        QTest::newRow("max 20 fills the buffer")
            << int(cmAscii) << 20 << Bytes{} << "" << Steps(20, QPoint(5, 2)) << picked
            << Bytes(20, 0x41) + Bytes{0} << QStringLiteral("[A] ").repeated(20) << 20;
        // 250 characters plus "[Ctrl" make 255, so the entry "[Ctrl-@] " is cut in the middle of
        // the name. The code byte is stored whole and the position still advances.
        QTest::newRow("text cut at 255")
            << int(cmKeyboard) << 4 << Bytes{} << QString(250, QLatin1Char('x')) << Steps{{9, 1}}
            << picked << Bytes{0x80, 0, 0, 0, 0} << QString(250, QLatin1Char('x')) + "[Ctrl" << 1;
    }
    void picksAndClear()
    {
        QFETCH(int, mode);
        QFETCH(int, max);
        QFETCH(Bytes, bytes);
        QFETCH(QString, text);
        QFETCH(Steps, steps);
        QFETCH(int, lastResult);
        QFETCH(Bytes, after);
        QFETCH(QString, afterText);
        QFETCH(int, afterPos);

        TCodeArea area = MakeArea(qint16(mode), max, bytes, text);
        // Has to run before the steps, because the picks write at this position. ComposePick and
        // ComposeClear take it along and update it, which afterPos checks at the end.
        qint16 pos = ComposeStart(area);
        int result = -1;
        for (const QPoint &s : steps) {
            if (s == kClear) {
                ComposeClear(area, pos);
                // Clear has no result of its own, and an older pick's result must not pass for the
                // last one.
                result = -1;
            } else {
                const QString cell = GridCellText(tables, qint16(mode), s.x(), s.y());
                result = int(ComposePick(area, pos, cell, s.x(), s.y()));
            }
        }
        QCOMPARE(result, lastResult);
        QCOMPARE(Head(area, after.size()), after);
        QCOMPARE(area.code_text, afterText);
        QCOMPARE(int(pos), afterPos);
        QCOMPARE(area.code_max, qint16(max));
        QCOMPARE(area.code_mode, qint16(mode));
    }

    // The dialog, driven through its widgets.

    void dialogShapeAndContents_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QPoint>("start");
        // The start cell is the one with the lowest code that can be picked: code 1 for the first
        // three modes, Space for card characters. The code-0 cell is passed over.
        QTest::newRow("keyboard") << int(cmKeyboard) << QPoint(1, 2);
        QTest::newRow("ascii") << int(cmAscii) << QPoint(1, 2);
        QTest::newRow("scan code") << int(cmScanCode) << QPoint(0, 1);
        QTest::newRow("card char") << int(cmCardChar) << QPoint(1, 1);
    }
    void dialogShapeAndContents()
    {
        QFETCH(int, mode);
        QFETCH(QPoint, start);
        const qint16 m = qint16(mode);
        TCodeArea area = MakeArea(m, 4, {0x41, 0x42, 0, 0x43}, QStringLiteral("[A] [B] "));
        auto dlg = open(area);
        QVERIFY(dlg);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Prefix Code Setting"));
        QCOMPARE(dlg->size(), QSize(577, 356));
        // Equal limits mean that the user cannot resize the window, so the grid geometry checked
        // below holds for as long as it is open.
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
        QCOMPARE(dlg->codePos(), qint16(2));
        QCOMPARE(dlg->ListBox1->count(), 1);
        QCOMPARE(dlg->ListBox1->item(0)->text(), QStringLiteral("[A] [B] "));
        QVERIFY(!dlg->ListBox1->isEnabled());
        QCOMPARE(dlg->ListBox1->focusPolicy(), Qt::NoFocus);
        QCOMPARE(dlg->Label1->text(), QStringLiteral("Resulting String :"));
        // The default button is what makes Enter accept the dialog, which dialogEndsWithResult
        // relies on.
        QVERIFY(dlg->BitBtn1->isDefault());
        QCOMPARE(dlg->BitBtn2->text(), QStringLiteral("Clear"));
        QVERIFY(!dlg->BitBtn2->icon().isNull());
        QCOMPARE(dlg->BitBtn3->text(), QStringLiteral("Cancel"));
        for (const char *name : {"StringGrid1", "Label1", "ListBox1", "BitBtn1", "BitBtn2", "BitBtn3"})
            QVERIFY2(dlg->findChild<QWidget *>(QLatin1String(name)), name);

        QTableWidget *grid = dlg->StringGrid1;
        const TGridShape shape = GridShape(m);
        QCOMPARE(grid->pos(), QPoint(0, 0));
        QCOMPARE(grid->size(), QSize(shape.width, shape.height));
        QCOMPARE(grid->columnCount(), shape.cols);
        QCOMPARE(grid->rowCount(), shape.rows);
        QCOMPARE(current(grid), start);
        QVERIFY(grid->currentItem()->isSelected());
        // Asks the dialog for its focus child, which Qt answers even when the window is not the
        // active one. With the grid focused, keys work without a first click.
        QCOMPARE(dlg->focusWidget(), static_cast<QWidget *>(grid));
        const QFontMetrics fm(grid->font());
        const QRect viewport = grid->viewport()->rect();
        for (int c = 0; c < shape.cols; ++c) {
            for (int r = 0; r < shape.rows; ++r) {
                const QTableWidgetItem *cell = grid->item(r, c);
                QVERIFY(cell);
                QCOMPARE(cell->text(), GridCellText(tables, m, c, r));
                const bool fixed = c < shape.fixedCols || r < shape.fixedRows;
                QCOMPARE(bool(cell->flags() & Qt::ItemIsSelectable), !fixed);
                const QRect rect = grid->visualRect(grid->model()->index(r, c));
                QCOMPARE(rect.size(), QSize(shape.colWidth, shape.rowHeight));
                // The whole grid must fit without scrolling; a cell outside the viewport could not
                // be clicked by its centre either.
                QVERIFY(viewport.contains(rect));
                // Leaves two pixels of the column free, so a name in a 40 pixel column may take 38
                // at most before it counts as cut off.
                QVERIFY2(fm.horizontalAdvance(cell->text()) <= shape.colWidth - 2,
                         qPrintable(cell->text()));
            }
        }
    }

    void dialogPicksByDoubleClickSpaceAndHeader()
    {
        TCodeArea area = MakeArea(cmAscii, 4, {0x41, 0, 0x42, 0x43}, QStringLiteral("[A] "));
        auto dlg = open(area);
        QVERIFY(dlg);
        QTableWidget *grid = dlg->StringGrid1;

        // The double-click both moves the current cell to (5, 3) and picks it. The dialog starts
        // at position 1, behind [A], so 0x42 lands there.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 5, 3));
        QCOMPARE(current(grid), QPoint(5, 3));
        QCOMPARE(dlg->ListBox1->item(0)->text(), QStringLiteral("[A] [B] "));
        // The extra round brackets keep the preprocessor from splitting the QCOMPARE arguments at
        // the commas inside the braces.
        QCOMPARE(Head(area, 5), (Bytes{0x41, 0x42, 0, 0x43, 0}));

        // A click on a header leaves the current cell; a double-click there
        // picks the cell that was current.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 3, 2));
        QCOMPARE(current(grid), QPoint(3, 2));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 0, 5));
        QCOMPARE(current(grid), QPoint(3, 2));
        QVERIFY(grid->currentItem()->isSelected());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 0, 5));
        QCOMPARE(current(grid), QPoint(3, 2));
        QCOMPARE(dlg->ListBox1->item(0)->text(), QStringLiteral("[A] [B] [!] "));
        // The pick put 0x21 at index 2 and its terminator over the old 0x43 at index 3.
        QCOMPARE(Head(area, 5), (Bytes{0x41, 0x42, 0x21, 0, 0}));

        // Other characters neither pick nor move the current cell (no search
        // by typing: "#" is the text of cell (3, 4)).
        QTest::keyClicks(grid, QStringLiteral("#xS"));
        QCOMPARE(current(grid), QPoint(3, 2));
        QCOMPARE(dlg->codePos(), qint16(3));

        // Space picks the current cell, still (3, 2), and fills the fourth and last place, so the
        // position reaches code_max.
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(dlg->ListBox1->item(0)->text(), QStringLiteral("[A] [B] [!] [!] "));
        QCOMPARE(Head(area, 5), (Bytes{0x41, 0x42, 0x21, 0x21, 0}));
        QCOMPARE(dlg->codePos(), qint16(4));

        QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QVERIFY(!dlg->isVisible());
        QCOMPARE(area.code_text, QStringLiteral("[A] [B] [!] [!] "));
    }

    void dialogRefusesWhenFull()
    {
        TCodeArea area = MakeArea(cmKeyboard, 4, {0x41, 0x42, 0x43, 0x44},
                                  QStringLiteral("[A] [B] [C] [D] "));
        // The expected state already has the terminator that the dialog writes at index 4 on
        // activation. The lambda lets the copy be adjusted and still be const.
        const TCodeArea before = [&] { TCodeArea a = area; a.code_buf[4] = 0; return a; }();
        auto dlg = open(area);
        QVERIFY(dlg);
        QTableWidget *grid = dlg->StringGrid1;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 5, 3));

        // The second round shows that a refusal leaves nothing behind: the same key gives the same
        // message again, with the area, the list and the current cell unchanged.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            auto seen = std::make_shared<testutil::MessageSeen>();
            // Armed before the key press, because the count is read directly after it and the box
            // has to be answered in between.
            testutil::acceptMessage(seen);
            QTest::keyClick(grid, Qt::Key_Space);
            QCOMPARE(seen->count, 1);
            QCOMPARE(seen->title, QStringLiteral("Error"));
            QCOMPARE(seen->text, QStringLiteral("Too Many Characters!"));
            QCOMPARE(seen->icon, QMessageBox::Critical);
            QCOMPARE(area, before);
            QCOMPARE(dlg->ListBox1->item(0)->text(), before.code_text);
            // The dialog was not activated anew: the current cell is the user's.
            QCOMPARE(current(grid), QPoint(5, 3));
            QVERIFY(dlg->isVisible());
        }

        // The code-0 cell gives no message, even when full.
        MessageCatcher catcher;
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 1, 1));
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(catcher.count, 0);
        QCOMPARE(area, before);
    }

    void dialogCodeZeroCellDoesNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QPoint>("cell");
        // Card characters have no row here, since their grid has no code-0 cell.
        QTest::newRow("keyboard") << int(cmKeyboard) << QPoint(1, 1);
        QTest::newRow("ascii") << int(cmAscii) << QPoint(1, 1);
        QTest::newRow("scan code") << int(cmScanCode) << QPoint(0, 0);
    }
    void dialogCodeZeroCellDoesNothing()
    {
        QFETCH(int, mode);
        QFETCH(QPoint, cell);
        TCodeArea area = MakeArea(qint16(mode), 4, {}, {});
        // Index 4 gets its terminator before the copy is taken, so the write on activation does
        // not show up as a difference.
        area.code_buf[4] = 0;
        const TCodeArea before = area;
        auto dlg = open(area);
        QVERIFY(dlg);
        QTableWidget *grid = dlg->StringGrid1;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, cell.x(), cell.y()));
        // The cell can still become current; it is just the pick that has no effect. Space and
        // double-click are both tried, as either one picks on other cells.
        QCOMPARE(current(grid), cell);
        QTest::keyClick(grid, Qt::Key_Space);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, cell.x(), cell.y()));
        QCOMPARE(area, before);
        QCOMPARE(dlg->codePos(), qint16(0));
        QCOMPARE(dlg->ListBox1->item(0)->text(), QString());
    }

    void dialogClearThenPick()
    {
        TCodeArea area = MakeArea(cmAscii, 4, {0x41, 0x42, 0x43, 0x44},
                                  QStringLiteral("[A] [B] [C] [D] "));
        auto dlg = open(area);
        QVERIFY(dlg);
        QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton);
        QCOMPARE(dlg->ListBox1->item(0)->text(), QString());
        QCOMPARE(Head(area, 5), (Bytes{0, 0x42, 0x43, 0x44, 0}));
        QCOMPARE(area.code_text, QString());

        QTableWidget *grid = dlg->StringGrid1;
        // After Clear the position is 0, so cell (4, 2), 3 * 16 + 1 = 0x31, goes to index 0 and
        // its terminator replaces 0x42.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, 4, 2));
        QCOMPARE(dlg->ListBox1->item(0)->text(), QStringLiteral("[1] "));
        QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(Head(area, 4), (Bytes{0x31, 0, 0x43, 0x44}));
        QCOMPARE(area.code_text, QStringLiteral("[1] "));
    }

    // Arrow keys move the current cell over body cells only.
    void dialogArrowKeysStayOnBodyCells_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("down") << int(cmKeyboard) << QPoint(1, 2) << int(Qt::Key_Down) << QPoint(1, 3);
        QTest::newRow("up to code 0") << int(cmKeyboard) << QPoint(1, 2) << int(Qt::Key_Up) << QPoint(1, 1);
        // Row 0 holds the headers, so row 1 is the top for the keys in this mode. The last row of
        // the data differs, as the scan code grid has no headers and may go up to row 0.
        QTest::newRow("up at top") << int(cmKeyboard) << QPoint(4, 1) << int(Qt::Key_Up) << QPoint(4, 1);
        QTest::newRow("left at edge") << int(cmAscii) << QPoint(1, 5) << int(Qt::Key_Left) << QPoint(1, 5);
        QTest::newRow("right at edge") << int(cmCardChar) << QPoint(4, 5) << int(Qt::Key_Right) << QPoint(4, 5);
        // Home stops at column 1, because column 0 is the row header.
        QTest::newRow("home") << int(cmKeyboard) << QPoint(6, 5) << int(Qt::Key_Home) << QPoint(1, 5);
        // The whole grid is visible, so one page up from row 9 reaches the first body row.
        QTest::newRow("page up") << int(cmKeyboard) << QPoint(6, 9) << int(Qt::Key_PageUp) << QPoint(6, 1);
        QTest::newRow("scan up to 00") << int(cmScanCode) << QPoint(0, 1) << int(Qt::Key_Up) << QPoint(0, 0);
    }
    void dialogArrowKeysStayOnBodyCells()
    {
        QFETCH(int, mode);
        QFETCH(QPoint, from);
        QFETCH(int, key);
        QFETCH(QPoint, to);
        TCodeArea area = MakeArea(qint16(mode), 4, {}, {});
        auto dlg = open(area);
        QVERIFY(dlg);
        QTableWidget *grid = dlg->StringGrid1;
        // The click sets the starting cell and, by the check after it, proves that a failure below
        // comes from the key.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, from.x(), from.y()));
        QCOMPARE(current(grid), from);
        QTest::keyClick(grid, Qt::Key(key));
        QCOMPARE(current(grid), to);
        QVERIFY(grid->currentItem()->isSelected());
    }

    void dialogEndsWithResult_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK button") << "ok" << int(QDialog::Accepted);
        QTest::newRow("Enter") << "enter" << int(QDialog::Accepted);
        QTest::newRow("Cancel button") << "cancel" << int(QDialog::Rejected);
        QTest::newRow("Esc") << "esc" << int(QDialog::Rejected);
        QTest::newRow("window closed") << "close" << int(QDialog::Rejected);
    }
    void dialogEndsWithResult()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        TCodeArea area = MakeArea(cmAscii, 4, {0x41, 0, 0x42, 0x43}, QStringLiteral("[A] "));
        // Built directly instead of through open(), because exec() shows the dialog itself and the
        // title it sets on its own is checked below.
        TComposing dlg(area, tables);
        // Must be set up before exec(), which does not return until the dialog ends. The lambda
        // may capture locals by reference, as they live on while exec() runs.
        testutil::whenModal([&](QWidget *w) {
            QCOMPARE(w, &dlg);
            if (how == QLatin1String("ok"))
                QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
            else if (how == QLatin1String("enter"))
                QTest::keyClick(dlg.StringGrid1, Qt::Key_Return);
            else if (how == QLatin1String("cancel"))
                QTest::mouseClick(dlg.BitBtn3, Qt::LeftButton);
            else if (how == QLatin1String("esc"))
                QTest::keyClick(dlg.StringGrid1, Qt::Key_Escape);
            else
                dlg.close();
        });
        // Enter and Esc are sent to the grid, which therefore has to let both through to the
        // dialog, unlike Space, which it uses for a pick.
        QCOMPARE(dlg.exec(), result);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Composing String"));
        // Neither way out touches the area beyond the terminator activation wrote.
        QCOMPARE(Head(area, 5), (Bytes{0x41, 0, 0x42, 0x43, 0}));
        QCOMPARE(area.code_text, QStringLiteral("[A] "));
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The moc output is included after it because the Q_OBJECT class is declared in a source
// file.
QTEST_MAIN(TestCompose)
#include "tst_compose.moc"
