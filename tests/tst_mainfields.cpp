// The main window's code-string fields and editing-format check boxes, end to
// end: from the field through the composer or the Format dialog into the image.
#include "ui/compose.h"
#include "ui/edit.h"
#include "ui/mainf.h"
#include "simreader.h"
#include "testutil.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace testutil;

namespace {

using Bytes = QList<int>;

// What the composer was opened with, and the picks to make in it.
struct ComposerVisit {
    // All three keep their defaults if no composer opens, so a later comparison with a real title
    // and a column count such as 9 fails.
    QString title;
    int columns = 0;
    QString text;
};

// Answers the next composer: picks the cells (col, row) with Space, then OK
// (or Cancel).
void answerComposer(ComposerVisit &visit, QList<QPoint> picks, bool ok)
{
    // This only arms the answer, so the call must come before the key or click that opens the
    // composer. The picks are copied into the lambda, but the visit is held by reference and must
    // outlive the composer.
    whenModal([&visit, picks, ok](QWidget *w) {
        auto composer = qobject_cast<TComposing *>(w);
        QVERIFY(composer);
        visit.title = composer->windowTitle();
        visit.columns = composer->StringGrid1->columnCount();
        // Read before any pick, so this is the text the composer opened with.
        visit.text = composer->ListBox1->item(0)->text();
        for (const QPoint &cell : picks) {
            // A pick is written as (col, row), while setCurrentCell takes the row first: {5, 4}
            // becomes row 4, column 5.
            composer->StringGrid1->setCurrentCell(cell.y(), cell.x());
            QTest::keyClick(composer->StringGrid1, Qt::Key_Space);
        }
        QTest::mouseClick(ok ? composer->BitBtn1 : composer->BitBtn3, Qt::LeftButton);
    });
}

// Copies n bytes as ints, so they compare with the rows of the data table. The range must lie
// inside the image; the postfix, for instance, takes 10 to 13.
Bytes bytesOf(const TConfigImage &img, int first, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out << img[first + i];
    return out;
}

} // namespace

// Each test function gets its own simulated reader and its own started window from init(), so no
// image or dialog state carries over. The tests write cur_image directly, call RefreshControls()
// to bring the widgets in line, then act through a field, a check box or a dialog and compare the
// whole image.
class MainFieldsTest : public QObject
{
    Q_OBJECT

    WorkFolder dir;
    // Declared before the window, so that the window is also destroyed first if the members go
    // without cleanup().
    std::unique_ptr<TSimReader> sim;
    std::unique_ptr<TMain> w;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the test functions, none of which could start a
        // window without the folder.
        QVERIFY(dir.isValid());
    }

    void init()
    {
        // The reader has to be running before StartMain, which connects the window to it.
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
        w = StartMain(*sim);
        QVERIFY(w);
    }
    void cleanup()
    {
        // A test can end with an answer still armed, as codeFieldCancelChangesNothing does when no
        // dialog opens. Such an answer refers to locals of a function that has returned.
        cancelWatchers();
        // The window goes before the reader at the other end of its port.
        w.reset();
        sim.reset();
    }

    // The before and after columns are the field's four bytes in the image, the picks are (col,
    // row) cells of the composer's grid, and text is what the field shows afterwards. A zero byte
    // ends a code string shorter than four.
    void codeFields_data()
    {
        QTest::addColumn<QString>("interface");   // "kbd", "scan" or "rs232"
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<Bytes>("before");
        QTest::addColumn<QList<QPoint>>("picks");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("columns");
        QTest::addColumn<Bytes>("after");
        QTest::addColumn<QString>("text");

        // The string ends at the zero, so it is 02 41. The pick 0x43 goes to the third place, and
        // the 0x42 that stood behind the zero is cleared.
        QTest::newRow("rs232 prefix appends after the codes")
            << "rs232" << "prefix" << false << Bytes{0x02, 0x41, 0x00, 0x42}
            << QList<QPoint>{{5, 4}} << "Prefix Code Setting" << 9 << Bytes{0x02, 0x41, 0x43, 0x00}
            << "[STX] [A] [C] ";
        // Two picks into an empty field are stored in the order they were made: 0x0D, then 0x80,
        // then the closing zero.
        QTest::newRow("kbd interfix by Enter")
            << "kbd" << "interfix" << true << Bytes{0, 0, 0, 0}
            << QList<QPoint>{{1, 14}, {9, 1}} << "Interfix Code Setting" << 11
            << Bytes{0x0D, 0x80, 0x00, 0} << "[Enter] [Ctrl-@] ";
        // In this grid the code is column times 16 plus row: (15, 15) gives 0xFF, (1, 0) gives
        // 0x10 and (0, 13) gives 0x0D. With 0xAB they fill the field, so no closing zero is left.
        QTest::newRow("scan-code postfix fills all four")
            << "scan" << "postfix" << false << Bytes{0xAB, 0, 7, 7}
            << QList<QPoint>{{15, 15}, {1, 0}, {0, 13}} << "Postfix Code Setting" << 16
            << Bytes{0xAB, 0xFF, 0x10, 0x0D} << "[AB] [FF] [10] [0D] ";
        // OK without a pick must not tidy the field: 0x42 and 0x43 behind the zero stay in the
        // image, though the text shows [A] alone.
        QTest::newRow("no pick gives the same bytes back")
            << "kbd" << "prefix" << true << Bytes{0x41, 0x00, 0x42, 0x43} << QList<QPoint>{}
            << "Prefix Code Setting" << 11 << Bytes{0x41, 0x00, 0x42, 0x43} << "[A] ";
    }
    void codeFields()
    {
        QFETCH(QString, interface);
        QFETCH(QString, field);
        QFETCH(bool, byEnter);
        QFETCH(Bytes, before);
        QFETCH(QList<QPoint>, picks);
        QFETCH(QString, title);
        QFETCH(int, columns);
        QFETCH(Bytes, after);
        QFETCH(QString, text);

        // The prefix takes bytes 2 to 5, the interfix 6 to 9 and the postfix 10 to 13.
        const int first = field == QLatin1String("prefix") ? 2 : field == QLatin1String("interfix") ? 6 : 10;
        TConfigImage img{};
        // With 0x40 set the keyboard interface shows the 16-column scan-code grid. The rs232 row
        // expects 9 columns despite that bit, so the interface has to take precedence over it.
        img[1] = interface == QLatin1String("kbd") ? 0x00 : 0x40; // RS232 with the scan bit still set
        for (int i = 0; i < 4; ++i)
            img[first + i] = quint8(before[i]);
        w->cur_image = img;
        if (interface == QLatin1String("rs232"))
            QTest::mouseClick(w->RadioButton2, Qt::LeftButton);
        // The image was assigned behind the widgets' back, so the fields show it only after this
        // refresh.
        w->RefreshControls();
        auto box = w->findChild<TCodeField *>(field);
        QVERIFY(box);

        ComposerVisit visit;
        answerComposer(visit, picks, true);
        if (byEnter) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            // The double click has to land on the item itself, and item positions are relative to
            // the viewport, which is why the click goes there.
            const QRect r = box->visualItemRect(box->item(0));
            QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, r.center());
        }
        // The key press or double click returns only after the composer has closed, so the visit
        // is already filled in.
        QCOMPARE(visit.title, title);
        QCOMPARE(visit.columns, columns);
        QCOMPARE(bytesOf(w->cur_image, first, 4), after);
        QCOMPARE(box->text(), text);
        // Nothing else in the image moved.
        for (int i = 0; i < 4; ++i)
            img[first + i] = quint8(after[i]);
        QCOMPARE(w->cur_image, img);
    }

    // Clear followed by Cancel empties the composer's own copy of the string, which must not reach
    // the image or the field.
    void codeFieldCancelChangesNothing()
    {
        w->cur_image[10] = 0x41;
        w->cur_image[11] = 0x42;
        w->RefreshControls();
        const TConfigImage before = w->cur_image;
        ComposerVisit visit;
        whenModal([&](QWidget *d) {
            auto composer = qobject_cast<TComposing *>(d);
            QVERIFY(composer);
            QTest::mouseClick(composer->BitBtn2, Qt::LeftButton); // Clear
            QTest::mouseClick(composer->BitBtn3, Qt::LeftButton); // Cancel
        });
        w->postfixDblClick();
        QCOMPARE(w->cur_image, before);
        QCOMPARE(w->postfix->text(), QStringLiteral("[A] [B] "));
        // Other keys than Enter do not open it.
        bool opened = false;
        // Closing whatever opens keeps a wrongly opened composer from blocking the test in its
        // modal loop.
        whenModal([&](QWidget *d) {
            opened = true;
            d->close();
        });
        w->interfix->setFocus();
        QTest::keyClick(w->interfix, Qt::Key_A);
        QTest::keyClick(w->interfix, Qt::Key_Space);
        // Leaves time for a dialog opened by a queued event to be noticed before the check.
        QTest::qWait(100);
        QVERIFY(!opened);
    }

    // Both ways into the dialog and both ways out are covered. Qt Test finds the matching test
    // function by name, so it can stand further down in the class.
    void formatDialogFromCheckBoxes_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right click on edit1, OK") << 1 << false << true;
        QTest::newRow("Enter on edit2, OK") << 2 << true << true;
        QTest::newRow("right click on edit2, Cancel") << 2 << false << false;
    }

    // Cancel after edits that reach the working area at once (a code string
    // through its composer, Clear of the transmission sequence) leaves the
    // image as it was: the caller packs only on OK.
    void formatCancelAfterCodeStringAndClear_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("Cancel") << false;
        QTest::newRow("OK") << true;
    }
    void formatCancelAfterCodeStringAndClear()
    {
        QFETCH(bool, ok);
        TConfigImage img{};
        img[14] = 0x02;
        img[17] = 0x41; // format 1's matching string "A"
        for (int i = 46; i <= 50; ++i)
            img[i] = 0x21; // format 1's transmission sequence: F1 F2 F1 F2 ...
        w->cur_image = img;
        w->RefreshControls();
        // Stays false if the dialog did not open or an edit did not take. Without that check the
        // Cancel row would pass with nothing edited.
        bool edited = false;
        whenModal([&](QWidget *d) {
            auto dialog = qobject_cast<TFormat *>(d);
            QVERIFY(dialog);
            // The matching string: one more code picked in its composer, OK.
            whenModal(
                [&](QWidget *c) {
                    auto composer = qobject_cast<TComposing *>(c);
                    QVERIFY(composer);
                    // Row 1, column 1. Which code the cell holds does not matter, as byte 18 is
                    // later checked only for being non-zero.
                    composer->StringGrid1->setCurrentCell(1, 1);
                    QTest::keyClick(composer->StringGrid1, Qt::Key_Space);
                    QTest::mouseClick(composer->BitBtn1, Qt::LeftButton);
                },
                dialog);
            dialog->matchstr->setFocus();
            QTest::keyClick(dialog->matchstr, Qt::Key_Return);
            // The composer has closed by now, so the field already shows the longer string.
            edited = dialog->matchstr->text() != QLatin1String("[A] ");
            QTest::mouseClick(dialog->clrtx, Qt::LeftButton);
            edited = edited && dialog->transmit->item(0)->text().isEmpty();
            QTest::mouseClick(ok ? dialog->OKBtn : dialog->CancelBtn, Qt::LeftButton);
        });
        w->pm_edit1Popup();
        QVERIFY(edited);
        if (!ok) {
            QCOMPARE(w->cur_image, img);
            return;
        }
        // After OK the old code stays first and the picked one follows it at byte 18.
        QCOMPARE(int(w->cur_image[17]), 0x41);
        QVERIFY(w->cur_image[18] != 0);
        QVERIFY(w->cur_image != img);
    }

    // The Format dialog leaves the exchange area in its own modes; a prefix
    // composer opened afterwards is in the interface's mode all the same.
    void prefixComposerAfterFormatDialog_data()
    {
        // The first flag is the interface radio button, which is not part of the image; the second
        // is bit 6 of byte 1. The mode is what the prefix composer must use for that pair.
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<bool>("scanCode");
        QTest::addColumn<int>("mode");
        QTest::newRow("KBD Wedge") << false << false << int(cmKeyboard);
        QTest::newRow("KBD Wedge, direct scan code") << false << true << int(cmScanCode);
        QTest::newRow("RS232") << true << false << int(cmAscii);
    }
    void prefixComposerAfterFormatDialog()
    {
        QFETCH(bool, rs232);
        QFETCH(bool, scanCode);
        QFETCH(int, mode);
        TConfigImage img{};
        img[1] = scanCode ? 0x40 : 0x00;
        img[17] = 0x41;
        w->cur_image = img;
        w->RefreshControls();
        if (rs232)
            QTest::mouseClick(w->RadioButton2, Qt::LeftButton);
        // In the dialog, the matching string's composer (card characters) is
        // opened and cancelled; then OK.
        whenModal([](QWidget *d) {
            auto dialog = static_cast<TFormat *>(d);
            whenModal([](QWidget *c) { static_cast<QDialog *>(c)->reject(); }, dialog);
            dialog->matchstrDblClick();
            dialog->OKBtn->click();
        });
        w->pm_edit1Popup();
        // The window's code area now holds a mode that none of the three rows expects, so the
        // prefix composer can only pass by setting the mode anew.
        QCOMPARE(w->code_area.code_mode, cmCardChar); // what the dialog left behind

        // Pick the second non-empty body cell of the grid in the prefix composer.
        const TGridShape shape = GridShape(qint16(mode));
        QPoint cell;
        quint8 code = 0;
        // Walks the grid row by row, so with 16 columns i = 17 is column 1, row 1. Header cells
        // and cells without a code are passed over, and the second hit overwrites the first.
        for (int i = 0, found = 0; found < 2 && i < shape.cols * shape.rows; ++i) {
            const int col = i % shape.cols, row = i / shape.cols;
            if (col < shape.fixedCols || row < shape.fixedRows)
                continue;
            if (const quint8 c = GridCellCode(qint16(mode), col, row); c != 0)
                cell = QPoint(col, row), code = c, ++found;
        }
        QVERIFY(code != 0);
        ComposerVisit visit;
        answerComposer(visit, {cell}, true);
        w->prefixDblClick();
        QCOMPARE(visit.title, QStringLiteral("Prefix Code Setting"));
        QCOMPARE(visit.columns, shape.cols);
        QCOMPARE(int(w->cur_image[2]), int(code));
        // The expected text comes from rendering the same single code in the expected mode, so it
        // need not be spelled out for each mode.
        TCodeArea a;
        a.code_buf[0] = code;
        a.code_mode = qint16(mode);
        a.code_max = 4;
        RenderCodes(w->names, a);
        QCOMPARE(w->prefix->text(), a.code_text);
    }
    // Neither the right click nor Enter may toggle the check box that opens the dialog, and the
    // dialog may change nothing but the one bit clicked in it.
    void formatDialogFromCheckBoxes()
    {
        QFETCH(int, format);
        QFETCH(bool, byEnter);
        QFETCH(bool, ok);
        // Gives each row its own repeatable image: the seeds are 11, 21 and 20.
        QRandomGenerator rng(format * 10 + ok);
        TConfigImage img;
        for (auto &b : img)
            b = quint8(rng.bounded(256));
        // Turns edit1 on and edit2 off, so the rows cover a checked and an unchecked box.
        img[14] = 0x02;
        w->cur_image = img;
        w->RefreshControls();
        QCheckBox *box = format == 1 ? w->edit1 : w->edit2;
        const bool checked = box->isChecked();

        QString caption;
        bool singleWas = false;
        whenModal([&](QWidget *d) {
            auto dialog = qobject_cast<TFormat *>(d);
            QVERIFY(dialog);
            caption = dialog->windowTitle();
            singleWas = dialog->single->isChecked();
            // Clicks 8 pixels from the left edge, on the indicator, because a stretched box
            // ignores clicks past its text.
            QTest::mouseClick(dialog->single, Qt::LeftButton, {}, QPoint(8, dialog->single->height() / 2));
            QTest::mouseClick(ok ? dialog->OKBtn : dialog->CancelBtn, Qt::LeftButton);
        });
        if (byEnter) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(8, 8), box->mapToGlobal(QPoint(8, 8)));
            QApplication::sendEvent(box, &menu);
        }
        QCOMPARE(caption, QStringLiteral("Configure Editing Format %1").arg(format));
        QCOMPARE(box->isChecked(), checked);
        QCOMPARE(int(w->cur_image[14]), 0x02);
        // Byte 79 keeps the single-track choice of format 1 in bit 0 and that of format 2 in bit
        // 2.
        const int bit = format == 1 ? 0 : 2;
        QCOMPARE(singleWas, BitOf(img[79], bit));
        // The click inverts whatever the random image held: for format 2, 0x10 becomes 0x14 and
        // 0x14 becomes 0x10.
        if (ok)
            img[79] ^= quint8(1 << bit);
        // Only the single-track bit changed (after OK); every other byte and bit is as it was.
        QCOMPARE(w->cur_image, img);
    }
};

QTEST_MAIN(MainFieldsTest)
#include "tst_mainfields.moc"
