/*
 * Opens the composer from a one-line code field with simulated mouse and key input, and checks the
 * bytes and text it leaves behind, along with the field's focus, highlight and size. FieldOwner
 * plays the window around the field: it answers editRequested by calling EditCodeField on its own
 * bytes, and that call returns only when the composer has closed. A test must therefore hand its
 * script to testutil::whenModal before it sends the opening click or key. The name tables are
 * built once in initTestCase and shared by reference with each FieldOwner.
 */
#include "ui/codes.h"
#include "ui/compose.h"
#include "testutil.h"

#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <array>

namespace {

using Bytes = QList<int>;

// Widens the bytes to the int list used in the data rows, so that the two compare directly.
Bytes ToBytes(const std::array<quint8, 6> &a)
{
    return Bytes(a.begin(), a.end());
}

} // namespace

// A small owner of one code-string field: its store is bytes 1..n of a
// six-byte array, so that writes outside the field's n bytes show.
class FieldOwner : public QWidget
{
public:
    explicit FieldOwner(const TNameTables &tables) : tables(tables)
    {
        auto layout = new QVBoxLayout(this);
        // Created before the field, so it comes first in the tab order: Tab leads from here to the
        // field, and Shift+Tab leads back.
        other = new QLineEdit(this);
        field = new TCodeField(this);
        field->setObjectName(QStringLiteral("prefix"));
        layout->addWidget(other);
        layout->addWidget(field);
        QObject::connect(field, &TCodeField::editRequested, this, [this]() {
            ++opened;
            // The store starts at byte 1, so byte 0 and the bytes after n act as guards. The
            // member is written as this->tables because the plain name would mean the
            // constructor's parameter, which the lambda does not capture. The accepted flag is set
            // once the composer has closed.
            accepted = EditCodeField(this, this->tables, area, field, bytes.data() + 1, n, mode,
                                     QStringLiteral("Prefix Code Setting"));
        });
    }

    // Fills the six bytes and shows the field's text for them. The length may be at most 5, since
    // the store starts at byte 1 of six.
    void setStore(const Bytes &b, int length, qint16 codeMode)
    {
        // value() gives 0 past the end of the list, so a short list such as {0, 0x41} leaves the
        // remaining bytes zero.
        for (int i = 0; i < int(bytes.size()); ++i)
            bytes[i] = quint8(b.value(i));
        n = length;
        mode = codeMode;
        // Rendered through a local area, so the member area keeps its old contents. The script's
        // checks on the member's mode and length then show that EditCodeField has set them.
        TCodeArea a;
        a.code_mode = mode;
        a.code_max = qint16(n);
        std::copy(bytes.begin() + 1, bytes.begin() + 1 + n, a.code_buf.begin());
        RenderCodes(tables, a);
        field->setText(a.code_text);
    }

    // Held by reference, so the tables must outlive the owner.
    const TNameTables &tables;
    TCodeArea area;
    std::array<quint8, 6> bytes{};
    int n = 4;
    qint16 mode = cmAscii;
    // Counts the requests, so a double opening shows as 2.
    int opened = 0;
    bool accepted = false;
    QLineEdit *other = nullptr;
    TCodeField *field = nullptr;
};

class TestCodeField : public QObject
{
    Q_OBJECT

private:
    TNameTables tables;

private slots:
    void initTestCase() { BuildNameTables(tables); }

    // A pick is written "column,row", with row 0 and column 0 taken up by headings. In the ASCII
    // rows the code is (column - 1) * 16 + (row - 1): "5,4" gives 64 + 3 = 0x43, the letter C, and
    // "4,2" gives 48 + 1 = 0x31, the digit 1. The 0xEE bytes lie outside the field and must come
    // back unchanged.
    void composerEditsField_data()
    {
        QTest::addColumn<QString>("open");   // "dblclick", "return", "enter"
        QTest::addColumn<QString>("answer"); // script run in the composer
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("n");
        QTest::addColumn<Bytes>("before");   // the six bytes; the field is 1..n
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Bytes>("after");
        QTest::addColumn<QString>("text");

        // Picks are grid cells "c,r"; "clear", "ok", "cancel", "esc", "close".
        QTest::newRow("pick C, OK")
            << "dblclick" << "5,4 ok" << int(cmAscii) << 4 << Bytes{0xEE, 0x02, 0x41, 0x00, 0x42, 0xEE}
            << true << Bytes{0xEE, 0x02, 0x41, 0x43, 0x00, 0xEE} << "[STX] [A] [C] ";
        // An empty string is stored as a single zero in the first byte. The old codes behind it
        // stay, and the text is still empty because rendering stops at the zero.
        QTest::newRow("Enter opens, clear, OK")
            << "return" << "clear ok" << int(cmKeyboard) << 4 << Bytes{0xEE, 0x41, 0x42, 0x43, 0x44, 0xEE}
            << true << Bytes{0xEE, 0x00, 0x42, 0x43, 0x44, 0xEE} << "";
        // The bytes 0x55 and 0x66 behind the terminator must survive an OK without changes, so the
        // store cannot simply be padded with zeros.
        QTest::newRow("keypad Enter opens, OK unchanged")
            << "enter" << "ok" << int(cmScanCode) << 4 << Bytes{0xEE, 0x1C, 0x00, 0x55, 0x66, 0xEE}
            << true << Bytes{0xEE, 0x1C, 0x00, 0x55, 0x66, 0xEE} << "[1C] ";
        // Two picks are made before the cancel, so the composer has unsaved changes that must
        // reach neither the bytes nor the field's text.
        QTest::newRow("picks, Cancel")
            << "dblclick" << "5,4 5,5 cancel" << int(cmAscii) << 4 << Bytes{0xEE, 0x02, 0x00, 0x00, 0x00, 0xEE}
            << false << Bytes{0xEE, 0x02, 0x00, 0x00, 0x00, 0xEE} << "[STX] ";
        QTest::newRow("clear, Esc")
            << "return" << "clear esc" << int(cmAscii) << 4 << Bytes{0xEE, 0x41, 0x42, 0x43, 0x44, 0xEE}
            << false << Bytes{0xEE, 0x41, 0x42, 0x43, 0x44, 0xEE} << "[A] [B] [C] [D] ";
        // With n = 3 the field is bytes 1 to 3, so there are two guard bytes behind it.
        QTest::newRow("pick, window closed")
            << "dblclick" << "2,3 close" << int(cmCardChar) << 3 << Bytes{0xEE, 0x41, 0x00, 0x00, 0xEE, 0xEE}
            << false << Bytes{0xEE, 0x41, 0x00, 0x00, 0xEE, 0xEE} << "[A] ";
        // The terminator after the last slot stays inside the composer.
        QTest::newRow("n 2: fills both slots, nothing beyond")
            << "dblclick" << "5,3 ok" << int(cmAscii) << 2 << Bytes{0xEE, 0x41, 0x00, 0x77, 0xEE, 0xEE}
            << true << Bytes{0xEE, 0x41, 0x42, 0x77, 0xEE, 0xEE} << "[A] [B] ";
        // The new string takes two bytes, 0x31 and its terminator; bytes 3 and 4 keep their old
        // values.
        QTest::newRow("clear then pick keeps bytes behind")
            << "dblclick" << "clear 4,2 ok" << int(cmAscii) << 4 << Bytes{0xEE, 0x41, 0x42, 0x43, 0x44, 0xEE}
            << true << Bytes{0xEE, 0x31, 0x00, 0x43, 0x44, 0xEE} << "[1] ";
    }
    void composerEditsField()
    {
        QFETCH(QString, open);
        QFETCH(QString, answer);
        QFETCH(int, mode);
        QFETCH(int, n);
        QFETCH(Bytes, before);
        QFETCH(bool, accepted);
        QFETCH(Bytes, after);
        QFETCH(QString, text);

        FieldOwner owner(tables);
        owner.setStore(before, n, qint16(mode));
        const QString textBefore = owner.field->text();
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));

        // Set by the script once it has the composer. A failed check inside the lambda leaves only
        // the lambda, so this flag is how the test itself learns that the composer never came up.
        bool answered = false;
        testutil::whenModal([&](QWidget *w) {
            auto composer = qobject_cast<TComposing *>(w);
            QVERIFY(composer);
            answered = true;
            QCOMPARE(composer->windowTitle(), QStringLiteral("Prefix Code Setting"));
            QCOMPARE(owner.area.code_max, qint16(n));
            QCOMPARE(owner.area.code_mode, qint16(mode));
            // The composer must start from the text the field showed before it was opened.
            QCOMPARE(composer->ListBox1->item(0)->text(), textBefore);
            QTableWidget *grid = composer->StringGrid1;
            // Runs the words in order; a word that is not a command is read as a grid cell.
            const QStringList steps = answer.split(QLatin1Char(' '));
            for (const QString &step : steps) {
                if (step == QLatin1String("clear")) {
                    QTest::mouseClick(composer->BitBtn2, Qt::LeftButton);
                } else if (step == QLatin1String("ok")) {
                    QTest::mouseClick(composer->BitBtn1, Qt::LeftButton);
                } else if (step == QLatin1String("cancel")) {
                    QTest::mouseClick(composer->BitBtn3, Qt::LeftButton);
                } else if (step == QLatin1String("esc")) {
                    // The key goes to the grid and not to the composer itself, so the row also
                    // shows that the grid does not swallow Esc.
                    QTest::keyClick(grid, Qt::Key_Escape);
                } else if (step == QLatin1String("close")) {
                    composer->close();
                } else {
                    const QStringList cr = step.split(QLatin1Char(','));
                    // The script gives column first and the model takes row first, hence the swap:
                    // "5,4" becomes index(4, 5).
                    const QModelIndex index = grid->model()->index(cr[1].toInt(), cr[0].toInt());
                    // Item views handle mouse input on their viewport, and visualRect() is in
                    // viewport coordinates.
                    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                                       grid->visualRect(index).center());
                }
            }
        });

        // Either way of opening returns only after the script has closed the composer, so the
        // results can be checked straight afterwards.
        if (open == QLatin1String("dblclick")) {
            QTest::mouseDClick(owner.field->viewport(), Qt::LeftButton, {},
                               owner.field->visualItemRect(owner.field->item(0)).center());
        } else {
            owner.field->setFocus();
            QTest::keyClick(owner.field, Qt::Key_Return,
                            open == QLatin1String("enter") ? Qt::KeypadModifier : Qt::NoModifier);
        }
        QVERIFY(answered);
        QCOMPARE(owner.opened, 1);
        QCOMPARE(owner.accepted, accepted);
        // Compares all six bytes, so a write before or behind the field fails as well as a wrong
        // code inside it.
        QCOMPARE(ToBytes(owner.bytes), after);
        QCOMPARE(owner.field->text(), text);
        // The text must replace the single line, not add a second one.
        QCOMPARE(owner.field->count(), 1);
    }

    void otherKeysDoNotOpen()
    {
        // A field without an owner: the signal reaches only the spy, so no composer opens and
        // nothing blocks.
        TCodeField field;
        QSignalSpy spy(&field, &TCodeField::editRequested);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        for (Qt::Key key : {Qt::Key_A, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Down, Qt::Key_Up,
                            Qt::Key_Tab, Qt::Key_F2})
            QTest::keyClick(&field, key);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(field.count(), 1);
        // A key that does open shows that the silence above was not due to a field or spy that
        // never reports.
        QTest::keyClick(&field, Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
    }

    void focusSelectsTheLine()
    {
        FieldOwner owner(tables);
        owner.setStore({0, 0x41}, 4, cmAscii);
        owner.show();
        owner.activateWindow();
        // A widget has keyboard focus only in the active window, so being exposed is not enough
        // here.
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        owner.other->setFocus();
        QTRY_VERIFY(owner.other->hasFocus());
        QVERIFY(!owner.field->item(0)->isSelected());

        QTest::keyClick(owner.other, Qt::Key_Tab);
        QTRY_VERIFY(owner.field->hasFocus());
        QVERIFY(owner.field->item(0)->isSelected());
        QCOMPARE(owner.field->currentRow(), 0);

        // Shift+Tab arrives in Qt as Key_Backtab with the shift modifier.
        QTest::keyClick(owner.field, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(owner.other->hasFocus());
        QVERIFY(!owner.field->item(0)->isSelected());
        QVERIFY(owner.field->selectedItems().isEmpty());
    }

    // The line stays highlighted while the composer it opened is active, and
    // after it closes.
    void lineStaysHighlightedWhileComposing()
    {
        FieldOwner owner(tables);
        owner.setStore({0, 0x41}, 4, cmAscii);
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        owner.field->setFocus();
        QTRY_VERIFY(owner.field->hasFocus());
        bool selectedMeanwhile = false;
        testutil::whenModal([&](QWidget *w) {
            // The flag is read only once the composer is the active window, because the field has
            // lost the focus by then and might have dropped its highlight.
            QTRY_VERIFY(QApplication::activeWindow() == w);
            selectedMeanwhile = owner.field->item(0)->isSelected();
            // Closes the composer so that the keyClick below can return.
            static_cast<TComposing *>(w)->reject();
        });
        QTest::keyClick(owner.field, Qt::Key_Return);
        QCOMPARE(owner.opened, 1);
        QVERIFY(selectedMeanwhile);
        QVERIFY(owner.field->item(0)->isSelected());
    }

    // The line fills the box (at least 20 pixels high), so the highlight
    // covers the whole box and a click anywhere in it lands on the line.
    void lineFillsTheBox_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("main window's 25") << 25;
        QTest::newRow("taller box") << 34;
    }
    void lineFillsTheBox()
    {
        QFETCH(int, height);
        FieldOwner owner(tables);
        // The size is fixed before the window is shown, so the layout cannot stretch the field and
        // the viewport height follows from the row's value.
        owner.field->setFixedSize(253, height);
        owner.setStore({0, 0x41}, 4, cmAscii);
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        TCodeField *f = owner.field;
        const QRect line = f->visualItemRect(f->item(0));
        QVERIFY(line.height() >= 20);
        QCOMPARE(line.top(), 0);
        QCOMPARE(line.height(), f->viewport()->height());

        // A click on the bottom row of the box enters it and highlights the line.
        owner.other->setFocus();
        QTRY_VERIFY(owner.other->hasFocus());
        // Rows count from 0, so the last one is height - 1. A line shorter than the box would
        // leave this point on empty space.
        const QPoint bottom(f->viewport()->width() / 2, f->viewport()->height() - 1);
        QTest::mouseClick(f->viewport(), Qt::LeftButton, {}, bottom);
        QTRY_VERIFY(f->hasFocus());
        QVERIFY(f->item(0)->isSelected());
        QCOMPARE(f->currentRow(), 0);

        // The highlight is painted down to that row.
        const QImage shot = f->viewport()->grab().toImage();
        const QColor highlight = f->palette().color(QPalette::Active, QPalette::Highlight);
        // Allows a difference of up to 23 in each colour channel, so slight shading by the style
        // passes: a highlight red of 48 accepts 25 to 71.
        auto near = [&](QPoint p) {
            const QColor c = shot.pixelColor(p);
            return qAbs(c.red() - highlight.red()) < 24 && qAbs(c.green() - highlight.green()) < 24
                   && qAbs(c.blue() - highlight.blue()) < 24;
        };
        // Samples near the left edge, one pixel in from the top and from the bottom, where the
        // characters of the text are unlikely to be hit.
        QVERIFY(near(QPoint(2, 1)));
        QVERIFY(near(QPoint(2, shot.height() - 2)));
    }

    // Only the left button's double-click opens the composer.
    void doubleClickWithLeftButtonOnly_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("opens");
        QTest::newRow("left") << Qt::LeftButton << 1;
        QTest::newRow("right") << Qt::RightButton << 0;
        QTest::newRow("middle") << Qt::MiddleButton << 0;
    }
    void doubleClickWithLeftButtonOnly()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, opens);
        TCodeField field;
        QSignalSpy spy(&field, &TCodeField::editRequested);
        field.resize(253, 25);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        // The point lies inside the 253 by 25 field, so only the button differs between the rows.
        QTest::mouseDClick(field.viewport(), button, {}, QPoint(20, 10));
        QCOMPARE(spy.count(), opens);
    }
};

// The tests show real widgets, so main() needs the full QApplication.
QTEST_MAIN(TestCodeField)
#include "tst_codefield.moc"
