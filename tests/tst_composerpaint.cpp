// The composer's grid as it is painted: read back from the rendered widget,
// not from the properties that would paint it.
#include "ui/compose.h"
#include "testutil.h"

#include <QFontInfo>
#include <QImage>
#include <QTableWidget>
#include <QtTest>

namespace {

// Shows the composer dialog once for each code mode, grabs its grid as an image and checks pixels
// against the palette. The current cell must have the highlight colour, the leading fixed columns
// and rows the button colour, and the remaining cells the base colour. The name tables are built
// once, before the data rows run, and each row then makes its own dialog over them. The window
// must be active and the grid focused before the grab, because the expected colours come from the
// palette's active group.
bool Near(const QColor &a, const QColor &b, int tolerance = 24)
{
    // Each channel is judged alone and the limit is inclusive: at 24, red 100 matches 124 but not
    // 125. Alpha is ignored.
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class ComposerPaintTest : public QObject
{
    Q_OBJECT

private:
    TNameTables tables;

private slots:
    void initTestCase() { BuildNameTables(tables); }

    void gridIsPaintedByCellKind_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("keyboard") << int(cmKeyboard);
        QTest::newRow("ascii") << int(cmAscii);
        QTest::newRow("scan code") << int(cmScanCode);
        QTest::newRow("card char") << int(cmCardChar);
    }
    void gridIsPaintedByCellKind()
    {
        QFETCH(int, mode);
        TCodeArea area;
        area.code_mode = qint16(mode);
        area.code_max = 4;
        TComposing dlg(area, tables);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QTableWidget *grid = dlg.StringGrid1;
        // Focus arrives through the event loop, so this retries instead of testing once.
        QTRY_VERIFY(grid->hasFocus());

        // Bold, 11 pixels high, in every mode.
        const QFontInfo font(grid->font());
        QCOMPARE(font.pixelSize(), 11);
        QVERIFY(font.bold());

        const QImage shot = grid->viewport()->grab().toImage();
        const QPalette pal = grid->palette();
        const QColor button = pal.color(QPalette::Active, QPalette::Button);
        const QColor base = pal.color(QPalette::Active, QPalette::Base);
        const QColor highlight = pal.color(QPalette::Active, QPalette::Highlight);
        // If button and base were this close, the checks below at tolerance 8 could not tell a
        // fixed cell from a body cell.
        QVERIFY(!Near(button, base, 8) && !Near(highlight, base));
        const TGridShape shape = GridShape(qint16(mode));
        // A pixel of a cell clear of its text and of the grid lines.
        auto corner = [&](int col, int row) {
            // The model takes row before column, the reverse of this lambda's parameters.
            const QRect r = grid->visualRect(grid->model()->index(row, col));
            return shot.pixelColor(r.left() + 2, r.top() + 2);
        };
        const int col = grid->currentColumn(), row = grid->currentRow();
        QVERIFY2(Near(corner(col, row), highlight),
                 qPrintable(corner(col, row).name() + QLatin1Char(' ') + highlight.name()));
        // Its name is written in the highlighted text colour.
        {
            const QColor text = pal.color(QPalette::Active, QPalette::HighlightedText);
            const QRect r = grid->visualRect(grid->model()->index(row, col));
            int written = 0;
            for (int x = r.left() + 1; x < r.right(); ++x)
                for (int y = r.top() + 1; y < r.bottom(); ++y)
                    written += Near(shot.pixelColor(x, y), text, 40);
            QVERIFY2(written >= 3, qPrintable(QString::number(written)));
        }
        int fixedSeen = 0, bodySeen = 0;
        for (int c = 0; c < shape.cols; ++c) {
            for (int r = 0; r < shape.rows; ++r) {
                if (c == col && r == row)
                    continue;
                const QColor seen = corner(c, r);
                // One fixed column and one fixed row in a 3 by 3 grid would make five fixed cells,
                // the corner counted once.
                if (c < shape.fixedCols || r < shape.fixedRows) {
                    QVERIFY2(Near(seen, button, 8), qPrintable(QStringLiteral("fixed %1,%2: %3")
                                                                   .arg(c).arg(r).arg(seen.name())));
                    ++fixedSeen;
                } else {
                    QVERIFY2(Near(seen, base, 8), qPrintable(QStringLiteral("body %1,%2: %3")
                                                                 .arg(c).arg(r).arg(seen.name())));
                    ++bodySeen;
                }
            }
        }
        // Compares two truths, so a mode without fixed cells passes only when none were counted.
        QCOMPARE(fixedSeen > 0, shape.fixedCols + shape.fixedRows > 0);
        QVERIFY(bodySeen > 0);
    }
};

QTEST_MAIN(ComposerPaintTest)
#include "tst_composerpaint.moc"
