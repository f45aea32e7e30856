// The Format dialog through its real widgets: activation from the working
// area, the field division, the code-string fields with the composer, the
// transmission sequence, OK and Cancel, and what reaches the image on OK.
#include "ui/compose.h"
#include "ui/edit.h"
#include "fixtures.h"
#include "testutil.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <memory>
#include <set>

using namespace fixtures;
using namespace testutil;

namespace {

// What a message box showed, and its buttons.
struct BoxSeen {
    // These hold the values of the last box answered, since AnswerBox overwrites them. A box must
    // be read while it is open, because its owner may destroy it as soon as it closes.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Stays 0 if no message box appeared, so comparing it with 1 tells a missing box apart from
    // one with empty texts.
    int count = 0;
};

// Must be called before the click that raises the box: a modal box runs its own event loop inside
// that click, so the click does not return until something has answered. The callback holds its
// own share of `seen`, so the record stays alive for as long as the callback does.
void AnswerBox(std::shared_ptr<BoxSeen> seen, QWidget *current)
{
    whenModal(
        [seen](QWidget *w) {
            // Another kind of modal widget is left open and uncounted, so an unexpected dialog is
            // not recorded as a message box.
            if (auto box = qobject_cast<QMessageBox *>(w)) {
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->icon = box->icon();
                seen->buttons = box->standardButtons();
                ++seen->count;
                // Closing the box ends its event loop and lets the blocked click in the test
                // return. The fields have been copied by then.
                box->accept();
            }
        },
        current);
}

// Clicks a check box on its indicator: a box stretched wider than its text
// (a wide screen) ignores a click past the text.
void ClickBox(QCheckBox *box)
{
    // Eight pixels from the left edge and halfway down lands on the indicator whatever the width
    // of the box: a box 20 pixels high is clicked at (8, 10).
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Writes straight into the line edit inside the spin box. setText does not run the check that
// keystrokes go through, so text such as "300" or "abc" can be left in the editor for the spin box
// to sort out later.
void SetSpinText(QSpinBox *spin, const QString &text)
{
    spin->findChild<QLineEdit *>()->setText(text);
}

void TypeInto(QSpinBox *spin, const QString &text)
{
    // Selecting the old number first makes the typed digits replace it. Without this step, typing
    // 5 over a shown 0 would add to that text instead of starting afresh.
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, text);
}

} // namespace

// The dialog works on the members below while it is open: a test fills `work` and `mode`, opens
// the dialog, uses its widgets and then reads `work` and `area` back. The image is outside the
// dialog's reach, so the tests play the caller and do the unpack_format and pack_format steps
// themselves.
class FormatTest : public QObject
{
    Q_OBJECT

private:
    TNameTables tables;
    TCodeArea area;
    TFmtWork work;
    // Read through the lambda given to the dialog, so a test can change the interface mode while a
    // dialog is open and the next query sees the new value.
    qint16 mode = cmKeyboard;

    // Gives a dialog that is not yet shown, for tests that run exec() or set a size first. The
    // lambda captures `this`, so the dialog must not outlive the test object.
    std::unique_ptr<TFormat> makeDialog()
    {
        return std::make_unique<TFormat>(work, area, tables, [this] { return mode; });
    }

    // A shown (not modal) dialog, activated from `work`.
    std::unique_ptr<TFormat> showDialog()
    {
        // QVERIFY cannot be used in a function that returns a value, so a window that fails to
        // appear is reported as a null pointer. Callers have to check it before they touch the
        // widgets.
        auto d = makeDialog();
        d->show();
        if (!QTest::qWaitForWindowExposed(d.get()))
            return nullptr;
        return d;
    }

    // The text RenderCodes gives for `codes` in `codeMode`.
    QString rendered(const quint8 *codes, int n, qint16 codeMode)
    {
        // A local exchange area keeps this helper from disturbing the member `area`, which an open
        // dialog uses and some tests inspect. Buffer, mode and length must be set before
        // RenderCodes, which leaves its result in code_text. `n` must not exceed the size of
        // code_buf.
        TCodeArea a;
        std::copy_n(codes, n, a.code_buf.begin());
        a.code_mode = codeMode;
        a.code_max = qint16(n);
        RenderCodes(tables, a);
        return a.code_text;
    }

    // The list shows the whole sequence as one row, not one row per code. That row exists even
    // with nothing to send, when its text is empty, so item(0) can be read after Clear too.
    static QString transmitText(TFormat *d) { return d->transmit->item(0)->text(); }

private slots:
    // Runs once before the first test. The tables are not touched by init(), so the tests share
    // this one build.
    void initTestCase() { BuildNameTables(tables); }
    void init()
    {
        // QtTest calls init() before each test function and again before each data row, so no row
        // sees codes, lengths or a mode left by the previous one. Tests that set nothing rely on
        // this zero state, in which the four fields open as "Terminating String".
        area = TCodeArea{};
        work = TFmtWork{};
        mode = cmKeyboard;
    }

    void opensMaximizedOnOkWithDesignCaption()
    {
        auto d = makeDialog();
        QString title;
        bool maximized = false, focusOnOk = false;
        QSize frame;
        // The callback has to be set up before exec(), which blocks until the dialog closes. It
        // only collects values, and the comparisons follow after exec(), because a failed QCOMPARE
        // in a lambda returns from the lambda and not from the test.
        whenModal([&](QWidget *w) {
            auto f = qobject_cast<TFormat *>(w);
            if (!f)
                return;
            title = f->windowTitle();
            maximized = f->isMaximized();
            // focusWidget() names the control that has or would get the focus inside this window,
            // so the check does not depend on the window being active.
            focusOnOk = f->focusWidget() == f->OKBtn;
            frame = f->frameGeometry().size();
            // The click comes last because it closes the dialog and ends exec(); the window state
            // and frame must be measured while it is still open.
            QTest::mouseClick(f->OKBtn, Qt::LeftButton);
        });
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        QCOMPARE(title, QStringLiteral("Configure Editing Format"));
        // A window manager may keep a window of fixed size out of the
        // maximized state while it covers the same area.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QVERIFY(maximized);
        QVERIFY(focusOnOk);
        const QSize screen = d->screen()->availableGeometry().size();
        // Two pixels of difference are tolerated in each direction, which leaves room for a thin
        // window border: a frame of 1278 by 1022 passes on a 1280 by 1024 area.
        QVERIFY2(qAbs(frame.width() - screen.width()) <= 2 && qAbs(frame.height() - screen.height()) <= 2,
                 qPrintable(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())));
    }

    void controlsCarryTheirCaptions()
    {
        auto d = makeDialog();
        // Looks a control up by its object name, so renaming a widget breaks this test. A missing
        // control yields "<missing name>" instead of a null pointer, and the failed comparison
        // then says which one it was.
        auto text = [&](const char *name) -> QString {
            QObject *o = d->findChild<QObject *>(QLatin1String(name));
            if (auto b = qobject_cast<QAbstractButton *>(o))
                return b->text();
            if (auto l = qobject_cast<QLabel *>(o))
                return l->text();
            return QStringLiteral("<missing %1>").arg(QLatin1String(name));
        };
        QCOMPARE(text("single"), QStringLiteral("Single Track"));
        QCOMPARE(text("dual"), QStringLiteral("Dual Track"));
        QCOMPARE(text("Three"), QStringLiteral("Three Track"));
        QCOMPARE(text("OKBtn"), QStringLiteral("OK"));
        QCOMPARE(text("CancelBtn"), QStringLiteral("Cancel"));
        QCOMPARE(text("clrtx"), QStringLiteral("Clear"));
        QVERIFY(!d->OKBtn->icon().isNull());
        QVERIFY(!d->clrtx->icon().isNull());
        const QStringList codeNames{QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("F3"),
                                    QStringLiteral("F4"), QStringLiteral("F5"), QStringLiteral("AF1"),
                                    QStringLiteral("AF2"), QStringLiteral("AF3")};
        const char *const codeButtons[] = {"f1", "f2", "f3", "f4", "f5", "af1", "af2", "af3"};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(text(codeButtons[i]), codeNames[i]);
        // These labels have no number pattern to build a name from, so they are listed in field
        // order: entry n - 1 belongs to field n.
        const char *const modeLabels[] = {"Label5", "Label8", "Label10", "Label14"};
        for (int n = 1; n <= 4; ++n) {
            // Builds the common prefix of a field's controls: n = 2 gives "f2", and from it
            // "f2cklen", "f2ckstr", "f2include", "f2len" and "f2str".
            const QByteArray f = "f" + QByteArray::number(n);
            QCOMPARE(text(f + "cklen"), QStringLiteral("Length"));
            QCOMPARE(text(f + "ckstr"), QStringLiteral("Terminating String"));
            QCOMPARE(text(f + "include"), QStringLiteral("Include Terminating String"));
            QCOMPARE(text(modeLabels[n - 1]), QStringLiteral("Field Terminating String :"));
            QVERIFY(d->findChild<QSpinBox *>(QLatin1String(f + "len")));
            QVERIFY(d->findChild<TCodeField *>(QLatin1String(f + "str")));
        }
        for (const char *name : {"matchstr", "f1str", "f2str", "f3str", "f4str", "af1str", "af2str", "af3str"}) {
            auto field = d->findChild<TCodeField *>(QLatin1String(name));
            QVERIFY2(field, name);
            QCOMPARE(field->toolTip(), QStringLiteral("Double Click to Configure"));
        }
        QStringList groups, labels;
        for (auto g : d->findChildren<QGroupBox *>())
            groups << g->title();
        for (auto l : d->findChildren<QLabel *>())
            labels << l->text();
        for (const char *g : {"Applicable Conditions", "Additional Field", "Field 1", "Field 2", "Field 3",
                              "Field 4", "Field Transmission Sequence"})
            QVERIFY2(groups.contains(QLatin1String(g)), g);
        for (const char *l : {"Max Length :", "Min Length :", "Matching String :", "Matching Location :",
                              "Additional field 1 :", "Additional field 2 :", "Additional field 3 :"})
            QVERIFY2(labels.contains(QLatin1String(l)), l);
        QCOMPARE(labels.count(QStringLiteral("Devide Field by :")), 4);
        QCOMPARE(d->max->maximum(), 255);
        QCOMPARE(d->min->maximum(), 255);
        QCOMPARE(d->matchloc->maximum(), 255);
        // A length stops at 127 because it shares its packed byte with the include flag in bit 7.
        // Length 100 with the flag set is stored as 0x80 | 100, and a larger length would run into
        // that bit.
        QCOMPARE(d->f3len->maximum(), 127);
        // The sequence is display only: it changes through the code buttons and Clear, so the list
        // takes neither input nor focus.
        QVERIFY(!d->transmit->isEnabled());
        QCOMPARE(d->transmit->focusPolicy(), Qt::NoFocus);
    }

    // Where the groups and buttons lie, and that all of it fits the smallest
    // screen the dialog is meant for.
    void layoutKeepsItsArrangement_data()
    {
        QTest::addColumn<QSize>("screen");
        // These are sizes for the window itself, a little lower than the screens they are named
        // after: 26, 28 and 30 pixels are left over in height.
        QTest::newRow("800x600") << QSize(796, 574);
        QTest::newRow("1024x768") << QSize(1024, 740);
        QTest::newRow("1600x1200") << QSize(1600, 1170);
    }
    void layoutKeepsItsArrangement()
    {
        QFETCH(QSize, screen);
        auto d = makeDialog();
        // Clears the maximized state before showing, so that the window can take the fixed size
        // set further down.
        d->setWindowState(Qt::WindowNoState);
        QVERIFY(d->minimumSizeHint().width() <= 1024 && d->minimumSizeHint().height() <= 740);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // Fitted to this screen once framed; then given the fixed size it
        // takes on a screen of the row's size.
        QTRY_COMPARE(d->frameGeometry(), d->screen()->availableGeometry());
        d->setFixedSize(screen);
        QTRY_COMPARE(d->size(), screen);
        // A title that is not found gives an empty rectangle. The geometry is relative to the
        // parent widget, so rectangles can be compared directly only between widgets that share a
        // parent.
        auto group = [&](const QString &title) -> QRect {
            for (auto g : d->findChildren<QGroupBox *>())
                if (g->title() == title)
                    return g->geometry();
            return {};
        };
        const QRect ac = group(QStringLiteral("Applicable Conditions"));
        const QRect af = group(QStringLiteral("Additional Field"));
        const QRect g1 = group(QStringLiteral("Field 1")), g2 = group(QStringLiteral("Field 2"));
        const QRect g3 = group(QStringLiteral("Field 3")), g4 = group(QStringLiteral("Field 4"));
        const QRect tx = group(QStringLiteral("Field Transmission Sequence"));
        // The two groups must not overlap sideways, and their tops may differ by up to 9 pixels.
        // The field groups are checked with the same allowance below.
        QVERIFY(ac.right() < af.left() && qAbs(ac.top() - af.top()) < 10);
        const QRect ok = d->OKBtn->geometry(), cancel = d->CancelBtn->geometry();
        QVERIFY(ok.left() > af.right() && cancel.left() > af.right());
        QVERIFY(ok.bottom() < cancel.top());
        QVERIFY(g1.top() > ac.bottom() && g2.top() > af.bottom());
        QVERIFY(g1.right() < g2.left() && qAbs(g1.top() - g2.top()) < 10);
        QVERIFY(g3.top() > g1.bottom() && g4.top() > g2.bottom());
        QVERIFY(tx.top() > g3.bottom() && tx.top() > g4.bottom());
        QVERIFY(tx.left() <= g1.left() && tx.right() >= g2.right());
        // Holds the right edge of the button before. Starting at -1 lets the first button begin at
        // 0, and each later one must start beyond its neighbour, which proves both the order and
        // the absence of overlap.
        int x = -1;
        for (QPushButton *b : {d->f1, d->f2, d->f3, d->f4, d->f5, d->af1, d->af2, d->af3, d->clrtx}) {
            QVERIFY(b->geometry().left() > x);
            QVERIFY(b->geometry().top() > d->transmit->geometry().bottom());
            x = b->geometry().right();
        }
        // Every control inside the window, none squeezed below its size hint.
        for (QWidget *w : d->findChildren<QWidget *>()) {
            if (w->isWindow() || !w->isVisibleTo(d.get()))
                continue;
            // A widget inside a group box has coordinates relative to that box, so its corner is
            // mapped to the dialog before the two rectangles are compared.
            const QRect r(w->mapTo(d.get(), QPoint(0, 0)), w->size());
            QVERIFY2(d->rect().contains(r), qPrintable(w->objectName()));
            if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w))
                QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(w->objectName()));
        }
        // The length spin edit and the string list box share one place.
        const QPoint place = d->f2str->geometry().topLeft();
        // The place of the string list was copied above, before this click hides it and shows the
        // spin edit. The new layout may need a turn of the event loop, hence the retrying
        // comparison that follows.
        QTest::mouseClick(d->f2cklen, Qt::LeftButton);
        QTRY_COMPARE(d->f2len->geometry().left(), place.x());
        QVERIFY(qAbs(d->f2len->geometry().center().y() - d->f2str->geometry().center().y()) <= 2);
    }

    // Whatever the screen (offscreen's is 800 wide, the X11 runs use 1280x1024
    // and a till's 800x600), the dialog as it opens lies inside the screen and
    // every control is whole inside its group box, its caption not cut.
    void everyControlWholeOnThisScreen()
    {
        auto d = makeDialog();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        const QRect screen = d->screen()->availableGeometry();
        // The window itself inside the screen, and as wide as it (a window
        // manager may leave its one-pixel border just beyond the edges).
        QTRY_VERIFY2(screen.contains(d->geometry()) &&
                         screen.adjusted(-1, -1, 1, 1).contains(d->frameGeometry()) &&
                         d->frameGeometry().width() >= screen.width() - 2,
                     qPrintable(QStringLiteral("frame %1x%2 on %3x%4")
                                    .arg(d->frameGeometry().width())
                                    .arg(d->frameGeometry().height())
                                    .arg(screen.width())
                                    .arg(screen.height())));
        // Lets pending resize and layout events run, so the positions measured below are the final
        // ones.
        QCoreApplication::processEvents();
        // Both field divisions: the length spin edits take the strings' place.
        for (bool byLength : {false, true}) {
            // The first pass needs no click, because the empty `work` opens the fields by
            // terminating string. The second pass clicks near the left edge, on the indicator,
            // since a stretched radio button can ignore a click further right.
            if (byLength)
                for (QRadioButton *r : {d->f1cklen, d->f2cklen, d->f3cklen, d->f4cklen})
                    QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(8, r->height() / 2));
            QCoreApplication::processEvents();
            // Problems are gathered and reported together at the end of the pass, so one run lists
            // the controls that do not fit instead of stopping at the first.
            QStringList wrong;
            for (QWidget *w : d->findChildren<QWidget *>()) {
                // Skips what has no group box to fit in or is laid out by Qt itself: windows,
                // hidden widgets, the inner parts of lists and spin boxes, and widgets whose
                // parent has no parent of its own, which sit directly on the dialog.
                if (w->isWindow() || !w->isVisibleTo(d.get()) || !w->parentWidget() ||
                    w->parentWidget()->inherits("QAbstractScrollArea") ||
                    w->parentWidget()->inherits("QAbstractSpinBox") ||
                    w->parentWidget()->parentWidget() == nullptr)
                    continue;
                const QWidget *box = w->parentWidget();
                // Climbs to the nearest group box. The loop ends at the dialog at the latest,
                // since the widgets visited are its descendants.
                while (box != d.get() && !qobject_cast<const QGroupBox *>(box))
                    box = box->parentWidget();
                const QRect r(w->mapTo(box, QPoint(0, 0)), w->size());
                if (!box->rect().contains(r))
                    wrong << QStringLiteral("%1 outside %2").arg(w->objectName(), box->objectName());
                QString text;
                if (auto b = qobject_cast<QAbstractButton *>(w))
                    text = b->text();
                else if (auto l = qobject_cast<QLabel *>(w))
                    text = l->text();
                // The least width that shows the caption whole. An icon adds its own width: a 40
                // pixel caption with a 16 pixel icon needs 56. Widgets without text get 0 and are
                // left out of the width check.
                int need = w->fontMetrics().horizontalAdvance(text);
                if (auto b = qobject_cast<QAbstractButton *>(w); b && !b->icon().isNull())
                    need += b->iconSize().width();
                // A check box or radio button needs its indicator beside the caption.
                if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w))
                    need = w->minimumSizeHint().width();
                if (!text.isEmpty() && w->width() < need)
                    wrong << QStringLiteral("%1 cut: %2 of %3").arg(w->objectName()).arg(w->width()).arg(need);
                // A code field has no caption to measure, so a plain lower limit of 100 pixels
                // stands in for it.
                if (qobject_cast<TCodeField *>(w) && w->width() < 100)
                    wrong << QStringLiteral("%1 only %2 wide").arg(w->objectName()).arg(w->width());
            }
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
        }
    }

    // OK without changes gives back every byte of the image.
    void okWithoutChangesKeepsImage_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<TConfigImage>("image");
        // Both formats are run because each has its own place in the image. The seed is part of
        // the row name, so a failing row tells which image to build again.
        for (int n = 1; n <= 2; ++n) {
            for (quint32 seed : {1u, 2u, 3u, 77u, 1234u})
                QTest::addRow("format %d seed %u", n, seed) << n << RandomImage(seed);
            TConfigImage ones;
            // With every bit set, the flags are on, the lengths are at 127 and the transmission
            // slots hold 15, a code without a button. The dialog must hand such values back as
            // they came.
            ones.fill(0xFF);
            QTest::addRow("format %d all ones", n) << n << ones;
            QTest::addRow("format %d zeros", n) << n << TConfigImage{};
        }
    }
    void okWithoutChangesKeepsImage()
    {
        QFETCH(int, format);
        QFETCH(TConfigImage, image);
        // Work is done on a copy, so `image` stays as the reference. Unpacking must come before
        // the dialog opens, since activation reads `work`, and packing after OK has stored the
        // controls there.
        TConfigImage img = image;
        unpack_format(img, format, work);
        auto d = makeDialog();
        whenModal([](QWidget *w) {
            if (auto f = qobject_cast<TFormat *>(w))
                QTest::mouseClick(f->OKBtn, Qt::LeftButton);
        });
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        pack_format(work, format, img);
        QCOMPARE(img, image);
    }

    void okOnFormat2ChangesOnlyItsOwn()
    {
        const TConfigImage before = RandomImage(42);
        TConfigImage img = before;
        unpack_format(img, 2, work);
        auto d = showDialog();
        QVERIFY(d);
        // The image is random, so the starting states are read from the dialog and not assumed.
        // One click flips a check box, which is why the expected bits further down are the negated
        // values.
        const bool wasSingle = d->single->isChecked(), wasDual = d->dual->isChecked(),
                   wasThree = d->Three->isChecked();
        // Field 1 is switched to "Length" below, which hides this box. Its state is noted so that
        // the packed flag can be checked afterwards.
        const bool include1 = d->f1include->isChecked();
        QTest::mouseClick(d->single, Qt::LeftButton);
        QTest::mouseClick(d->dual, Qt::LeftButton);
        QTest::mouseClick(d->Three, Qt::LeftButton);
        TypeInto(d->max, QStringLiteral("200"));
        TypeInto(d->min, QStringLiteral("7"));
        TypeInto(d->matchloc, QStringLiteral("99"));
        // The radio button has to come first: until "Length" is chosen, the spin edit is hidden
        // and disabled.
        QTest::mouseClick(d->f1cklen, Qt::LeftButton);
        TypeInto(d->f1len, QStringLiteral("5"));
        QTest::mouseClick(d->f2ckstr, Qt::LeftButton);
        d->f2include->setChecked(true);
        // Clear followed by F3 and AF2 leaves codes 3 and 7, two to a byte with the earlier one in
        // the high half. That gives the 0x37 expected in byte 72, with zeros in the four bytes
        // after it.
        QTest::mouseClick(d->clrtx, Qt::LeftButton);
        QTest::mouseClick(d->f3, Qt::LeftButton);
        QTest::mouseClick(d->af2, Qt::LeftButton);
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        pack_format(work, 2, img);

        // Bytes 0 to 78 belong to a format as a whole or not at all, so the others must be
        // unchanged. Byte 79 is shared bit by bit and is compared separately under a mask.
        const std::set<int> own = FormatBytes(2);
        for (int i = 0; i < 79; ++i)
            if (!own.count(i))
                QVERIFY2(img[i] == before[i], qPrintable(QString::number(i)));
        // Compares the bits of byte 79 that are not format 2's. The complement is an int with its
        // upper bits set, so & 0xFF cuts it back to one byte.
        QCOMPARE(img[79] & ~FormatBits79(2) & 0xFF, before[79] & ~FormatBits79(2) & 0xFF);
        QCOMPARE(bool(img[79] & 0x04), !wasSingle);
        QCOMPARE(bool(img[79] & 0x08), !wasDual);
        QCOMPARE(bool(img[79] & 0x80), !wasThree);
        QCOMPARE(int(img[21]), 200);
        QCOMPARE(int(img[20]), 7);
        QCOMPARE(int(img[78]), 99);
        // Include flag and length share the byte: 5 becomes 0x85 if the box was checked and stays
        // 0x05 if not, even though the box is hidden in length mode.
        QCOMPARE(int(img[51]), (include1 ? 0x80 : 0) | 5);
        // Field 2 was set to "Terminating String", so its length goes in as 0 and only the include
        // flag remains.
        QCOMPARE(int(img[54]), 0x80);
        QCOMPARE(int(img[72]), 0x37);
        for (int i = 73; i <= 76; ++i)
            QCOMPARE(int(img[i]), 0);
    }

    // Cancel, Escape and the window's close all end without OK, so the
    // caller packs nothing; the next opening shows the image again.
    void closingWithoutOkRejects_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << QStringLiteral("cancel");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("close") << QStringLiteral("close");
    }
    void closingWithoutOkRejects()
    {
        QFETCH(QString, how);
        const TConfigImage image = RandomImage(9);
        unpack_format(image, 1, work);
        // A copy of the freshly unpacked state, needed because the dialog changes `work` while it
        // is open, even when it ends in Cancel.
        const TFmtWork unpacked = work;
        auto d = makeDialog();
        QString shownBefore;
        whenModal([&](QWidget *w) {
            auto f = qobject_cast<TFormat *>(w);
            if (!f)
                return;
            // The text is taken before the edits that follow, as the reference for the second
            // opening.
            shownBefore = transmitText(f);
            QTest::mouseClick(f->clrtx, Qt::LeftButton);
            QTest::mouseClick(f->f2, Qt::LeftButton);
            QTest::mouseClick(f->Three, Qt::LeftButton);
            if (how == QLatin1String("cancel"))
                QTest::mouseClick(f->CancelBtn, Qt::LeftButton);
            else if (how == QLatin1String("escape"))
                QTest::keyClick(f, Qt::Key_Escape);
            else
                f->close();
        });
        QCOMPARE(d->exec(), int(QDialog::Rejected));
        // The button presses reached `work` although the dialog was rejected: Clear and then F2
        // put code 2 in the high half of the first byte. A caller therefore has to unpack the
        // image again before the next opening, as the next step does.
        QCOMPARE(work.tx_seq[0], quint8(0x20));
        // The abandoned edits are not read: the next opening starts from the image.
        unpack_format(image, 1, work);
        QCOMPARE(work, unpacked);
        auto again = showDialog();
        QVERIFY(again);
        QCOMPARE(transmitText(again.get()), shownBefore);
        QCOMPARE(again->Three->isChecked(), unpacked.three_track != 0);
    }

    void activationFillsControls()
    {
        // The flags use values other than 1 on purpose: 4 and 64 must show as checked just as 1
        // would. The by_len of 12 and 127 and the include_term of 0x80 below do the same for the
        // field controls.
        work.single_track = 0;
        work.dual_track = 4;
        work.three_track = 64;
        work.max_len = 255;
        work.min_len = 3;
        work.match_loc = 17;
        work.match_str = {0x25, 0x26, 0x00};
        work.field[1] = {0, 0, {0x3F, 0x00}, 0x80};
        work.field[2] = {12, 12, {0x21, 0x22}, 0};
        work.field[3] = {127, 127, {0x00, 0x41}, 0x80};
        work.field[4] = {0, 0, {0x5F, 0x3F}, 0};
        auto d = showDialog();
        QVERIFY(d);
        QVERIFY(!d->single->isChecked());
        QVERIFY(d->dual->isChecked());
        QVERIFY(d->Three->isChecked());
        QCOMPARE(d->max->value(), 255);
        QCOMPARE(d->min->value(), 3);
        QCOMPARE(d->matchloc->value(), 17);
        QCOMPARE(d->matchstr->text(), rendered(work.match_str.data(), 3, cmCardChar));
        QVERIFY(!d->matchstr->text().isEmpty());
        const TCodeField *strs[] = {d->f1str, d->f2str, d->f3str, d->f4str};
        const QSpinBox *lens[] = {d->f1len, d->f2len, d->f3len, d->f4len};
        const QCheckBox *includes[] = {d->f1include, d->f2include, d->f3include, d->f4include};
        const QRadioButton *bylen[] = {d->f1cklen, d->f2cklen, d->f3cklen, d->f4cklen};
        for (int n = 1; n <= 4; ++n) {
            QCOMPARE(strs[n - 1]->text(), rendered(work.field[n].term_str.data(), 2, cmCardChar));
            QCOMPARE(lens[n - 1]->value(), int(work.field[n].len));
            QCOMPARE(includes[n - 1]->isChecked(), work.field[n].include_term != 0);
            QCOMPARE(bylen[n - 1]->isChecked(), work.field[n].by_len != 0);
        }
        // The bytes are 0x00 and 0x41. The zero ends the string at once, so the 0x41 behind it is
        // not shown.
        QCOMPARE(d->f3str->text(), QString());
        // Activation left the exchange area holding the last sequence it rendered.
        QCOMPARE(area.code_max, qint16(3));
        // Three bytes in the interface mode point to an additional field as the last one rendered.
        // The matching string also has three bytes, but it would have left cmCardChar here.
        QCOMPARE(area.code_mode, mode);
    }

    // Matching and terminating strings are card characters (0x20 to 0x5F)
    // whatever the interface; the additional fields follow the interface. The
    // codes chosen are named differently in every mode.
    void codeStringsInTheirModes_data()
    {
        QTest::addColumn<int>("interfaceMode");
        QTest::addColumn<QString>("additional");
        // The same bytes 0x0D, 0x41 and 0x61 are named by key, by ASCII name and by hex value.
        // Each name is followed by a space, including the last, so the expected texts end in one.
        QTest::newRow("KBD Wedge") << int(cmKeyboard) << "[Enter] [A] [a] ";
        QTest::newRow("RS232") << int(cmAscii) << "[CR] [A] [a] ";
        QTest::newRow("direct scan code") << int(cmScanCode) << "[0D] [41] [61] ";
    }
    void codeStringsInTheirModes()
    {
        QFETCH(int, interfaceMode);
        QFETCH(QString, additional);
        mode = qint16(interfaceMode);
        work.match_str = {0x0D, 0x41, 0x61};
        work.field[1] = {0, 0, {0x0D, 0x41}, 0};
        work.field[2] = {0, 0, {0x61, 0x20}, 0};
        work.field[3] = {0, 0, {0x5F, 0x7F}, 0};
        work.field[4] = {0, 0, {0x9B, 0x30}, 0};
        work.add_field[1] = {0x0D, 0x41, 0x61};
        auto d = showDialog();
        QVERIFY(d);
        QCOMPARE(d->matchstr->text(), QStringLiteral("[???] [A] [???] "));
        QCOMPARE(d->f1str->text(), QStringLiteral("[???] [A] "));
        QCOMPARE(d->f2str->text(), QStringLiteral("[???] [Space] "));
        QCOMPARE(d->f3str->text(), QStringLiteral("[_] [???] "));
        QCOMPARE(d->f4str->text(), QStringLiteral("[???] [0] "));
        QCOMPARE(d->af1str->text(), additional);

        // The composers open in the same modes.
        for (auto [field, wanted] : {std::pair{static_cast<TCodeField *>(d->matchstr), cmCardChar},
                                     std::pair{static_cast<TCodeField *>(d->f2str), cmCardChar},
                                     std::pair{static_cast<TCodeField *>(d->af1str), mode}}) {
            qint16 opened = 0;
            // Starts at 0 so that a composer that did not open is noticed: the column count of the
            // grid would not match.
            int columns = 0;
            whenModal(
                [&](QWidget *w) {
                    auto c = qobject_cast<TComposing *>(w);
                    QVERIFY(c);
                    opened = area.code_mode;
                    columns = c->StringGrid1->columnCount();
                    // Closes the composer without a choice, which lets the key press that opened
                    // it return and the loop go on to the next field.
                    c->reject();
                },
                d.get());
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
            QCOMPARE(opened, wanted);
            QCOMPARE(columns, GridShape(wanted).cols);
        }
    }

    // The "Length" / "Terminating String" selection of each field group.
    void fieldDivisionSwitchesControls_data()
    {
        QTest::addColumn<int>("field");
        for (int n = 1; n <= 4; ++n)
            QTest::addRow("field %d", n) << n;
    }
    void fieldDivisionSwitchesControls()
    {
        QFETCH(int, field);
        auto d = showDialog();
        QVERIFY(d);
        const QByteArray f = "f" + QByteArray::number(field);
        auto cklen = d->findChild<QRadioButton *>(QLatin1String(f + "cklen"));
        auto ckstr = d->findChild<QRadioButton *>(QLatin1String(f + "ckstr"));
        auto len = d->findChild<QSpinBox *>(QLatin1String(f + "len"));
        auto str = d->findChild<TCodeField *>(QLatin1String(f + "str"));
        auto include = d->findChild<QCheckBox *>(QLatin1String(f + "include"));
        const char *const modeLabels[] = {"Label5", "Label8", "Label10", "Label14"};
        auto modeLabel = d->findChild<QLabel *>(QLatin1String(modeLabels[field - 1]));
        QVERIFY(cklen && ckstr && len && str && include && modeLabel);

        // Checks the whole group in one state: caption, visibility and enabling have to change
        // together. A failed comparison leaves only the lambda, but QtTest still records the
        // failure against the running test.
        auto check = [&](bool byLength) {
            QCOMPARE(cklen->isChecked(), byLength);
            QCOMPARE(ckstr->isChecked(), !byLength);
            QCOMPARE(modeLabel->text(), byLength ? QStringLiteral("Field Length :")
                                                 : QStringLiteral("Field Terminating String :"));
            QCOMPARE(len->isVisible(), byLength);
            QCOMPARE(len->isEnabled(), byLength);
            QCOMPARE(str->isVisible(), !byLength);
            QCOMPARE(str->isEnabled(), !byLength);
            QCOMPARE(include->isVisible(), !byLength);
            QCOMPARE(include->isEnabled(), !byLength);
        };
        check(false);
        ClickBox(include);
        QVERIFY(include->isChecked());
        QTest::mouseClick(cklen, Qt::LeftButton);
        check(true);
        // Hiding the check box must not lose its state, because the flag is stored in length mode
        // too and is expected in `work` after OK.
        QVERIFY(include->isChecked());
        TypeInto(len, QStringLiteral("9"));
        // The other groups did not move.
        for (int other = 1; other <= 4; ++other)
            if (other != field)
                QVERIFY(d->findChild<TCodeField *>(QStringLiteral("f%1str").arg(other))->isVisible());
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        QCOMPARE(work.field[field].by_len, qint16(1));
        QCOMPARE(work.field[field].len, qint16(9));
        QCOMPARE(work.field[field].include_term, qint16(1));

        // Back to "Terminating String": the length stays in the working area
        // but is packed as 0.
        auto again = showDialog();
        QVERIFY(again);
        auto ckstr2 = again->findChild<QRadioButton *>(QLatin1String(f + "ckstr"));
        // The second dialog opens from the `work` that the first one left, so the field starts in
        // length mode and has to be switched back.
        QTest::mouseClick(ckstr2, Qt::LeftButton);
        QTest::mouseClick(again->OKBtn, Qt::LeftButton);
        TConfigImage img{};
        pack_format(work, 1, img);
        // Each field takes three bytes in format 1, the first holding flag and length: fields 1 to
        // 4 are at 25, 28, 31 and 34. The result is 0x80 because the flag stays while the 9 is
        // dropped.
        QCOMPARE(int(img[25 + 3 * (field - 1)]), 0x80);
    }

    void includeKeptInLengthMode()
    {
        TConfigImage img{};
        unpack_format(img, 1, work);
        auto d = showDialog();
        QVERIFY(d);
        ClickBox(d->f2include);
        QTest::mouseClick(d->f2cklen, Qt::LeftButton);
        TypeInto(d->f2len, QStringLiteral("100"));
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        pack_format(work, 1, img);
        // 0x80 | 100 is 228: the flag in bit 7 and the length below it. Unpacking that byte must
        // bring back both, with the length not being 0 selecting "Length" again.
        QCOMPARE(int(img[28]), 0x80 | 100);
        unpack_format(img, 1, work);
        auto again = showDialog();
        QVERIFY(again);
        QVERIFY(again->f2cklen->isChecked());
        QVERIFY(again->f2include->isChecked());
        QVERIFY(!again->f2include->isVisible());
    }

    // A length of 0 is also what the terminating string setting packs, so the two cannot be told
    // apart in the image. `work` still has by_len set after OK, but that choice is gone once the
    // byte is packed and unpacked.
    void lengthZeroReopensAsTerminatingString()
    {
        TConfigImage img{};
        img[34] = 0x00;
        unpack_format(img, 1, work);
        auto d = showDialog();
        QVERIFY(d);
        QTest::mouseClick(d->f4cklen, Qt::LeftButton);
        QCOMPARE(d->f4len->value(), 0);
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        QCOMPARE(work.field[4].by_len, qint16(1));
        pack_format(work, 1, img);
        QCOMPARE(int(img[34]), 0);
        unpack_format(img, 1, work);
        auto again = showDialog();
        QVERIFY(again);
        QVERIFY(again->f4ckstr->isChecked());
        QCOMPARE(again->Label14->text(), QStringLiteral("Field Terminating String :"));
        QVERIFY(again->f4str->isVisible());
        QVERIFY(!again->f4len->isVisible());
    }

    // The transmission display rebuilt on activation, and the next press.
    void transmissionRebuildAndNextPress_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("after");
        // Codes sit two to a byte, high half first. 0x12 0x60 is codes 1, 2 and 6 with slot 4
        // empty, and F4 fills that slot, turning 0x60 into 0x64. The explicit length 5 is needed
        // because the bytes contain zeros.
        QTest::newRow("F1 F2 AF1") << QByteArray("\x12\x60\x00\x00\x00", 5) << QStringLiteral("[F1] [F2] [AF1] ")
                                   << 3 << QStringLiteral("f4") << QByteArray("\x12\x64\x00\x00\x00", 5);
        // The display ends at the first empty slot, here slot 3, so the later codes stay hidden.
        // F4 goes into the gap and makes 0x06 into 0x46. The count then is 3, although slot 4
        // already holds a 6.
        QTest::newRow("empty slot before codes")
            << QByteArray("\x12\x06\x70\x00\x35", 5) << QStringLiteral("[F1] [F2] ") << 2 << QStringLiteral("f4")
            << QByteArray("\x12\x46\x70\x00\x35", 5);
        // With slot 1 empty nothing is shown, whatever follows. F2 takes the high half of the
        // first byte, 0x01 becomes 0x21, and the old 1 remains in slot 2.
        QTest::newRow("first slot empty") << QByteArray("\x01\x23\x00\x00\x00", 5) << QString() << 0
                                          << QStringLiteral("f2") << QByteArray("\x21\x23\x00\x00\x00", 5);
        // 9 and 12 have no button and no name, yet they occupy slots 2 and 3 and are counted. F5
        // therefore lands in slot 4, making 0xC0 into 0xC5.
        QTest::newRow("codes 9 and 12") << QByteArray("\x19\xC0\x00\x00\x00", 5)
                                        << QStringLiteral("[F1] [???] [???] ") << 3 << QStringLiteral("f5")
                                        << QByteArray("\x19\xC5\x00\x00\x00", 5);
        QTest::newRow("nothing stored") << QByteArray(5, '\0') << QString() << 0 << QStringLiteral("af3")
                                        << QByteArray("\x80\x00\x00\x00\x00", 5);
        // Nine codes leave just the low half of the last byte. AF1 has code 6, so 0x10 becomes
        // 0x16 and the sequence is full.
        QTest::newRow("nine codes") << QByteArray("\x12\x34\x56\x78\x10", 5)
                                    << QStringLiteral("[F1] [F2] [F3] [F4] [F5] [AF1] [AF2] [AF3] [F1] ") << 9
                                    << QStringLiteral("af1") << QByteArray("\x12\x34\x56\x78\x16", 5);
    }
    void transmissionRebuildAndNextPress()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, shown);
        QFETCH(int, count);
        QFETCH(QString, button);
        QFETCH(QByteArray, after);
        // The bytes have to be in place before the dialog is shown, since activation rebuilds the
        // text and the position from them.
        std::copy_n(stored.begin(), 5, work.tx_seq.begin());
        auto d = showDialog();
        QVERIFY(d);
        QCOMPARE(transmitText(d.get()), shown);
        QCOMPARE(int(d->txPos()), count);
        auto b = d->findChild<QPushButton *>(button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(work.tx_seq.data()), 5), after);
        // Slots are counted from 1, so count + 1 is the slot the press has just filled. The old
        // text must stay as it was, with the new name added at its end.
        QCOMPARE(transmitText(d.get()), shown + TxName(quint8(TxSlot(work.tx_seq, count + 1))));
        QCOMPARE(int(d->txPos()), count + 1);
    }

    void eleventhCodeIsRefused_data()
    {
        QTest::addColumn<bool>("clearFirst");
        QTest::newRow("after Clear and ten presses") << true;
        QTest::newRow("ten codes stored") << false;
    }
    void eleventhCodeIsRefused()
    {
        QFETCH(bool, clearFirst);
        // No half byte is zero, so the ten slots are taken: 8, 7, 6, 5, 4, 3, 2, 1, 1 and 9. The 9
        // has no name, but it fills its slot like the others.
        work.tx_seq = {0x87, 0x65, 0x43, 0x21, 0x19};
        auto d = showDialog();
        QVERIFY(d);
        if (clearFirst) {
            QTest::mouseClick(d->clrtx, Qt::LeftButton);
            // Clear empties the five stored bytes at once, without waiting for OK, and puts the
            // position back to 0.
            QCOMPARE(work.tx_seq, (std::array<quint8, 5>{}));
            QCOMPARE(transmitText(d.get()), QString());
            QCOMPARE(int(d->txPos()), 0);
            // The eight buttons followed by F1 and F2 again make ten. A code may be repeated, so
            // the last byte becomes 0x12 like the first.
            for (QPushButton *b : {d->f1, d->f2, d->f3, d->f4, d->f5, d->af1, d->af2, d->af3, d->f1, d->f2})
                QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(work.tx_seq, (std::array<quint8, 5>{0x12, 0x34, 0x56, 0x78, 0x12}));
            QCOMPARE(transmitText(d.get()),
                     QStringLiteral("[F1] [F2] [F3] [F4] [F5] [AF1] [AF2] [AF3] [F1] [F2] "));
        } else {
            QCOMPARE(transmitText(d.get()),
                     QStringLiteral("[AF3] [AF2] [AF1] [F5] [F4] [F3] [F2] [F1] [F1] [???] "));
        }
        QCOMPARE(int(d->txPos()), 10);
        // Bytes and text are noted while the sequence is full, to show that the refused press
        // alters neither of them nor the position.
        const auto seq = work.tx_seq;
        const QString text = transmitText(d.get());
        auto seen = std::make_shared<BoxSeen>();
        // Set up before the click, since the click does not return while the error box is open.
        AnswerBox(seen, d.get());
        QTest::mouseClick(d->af1, Qt::LeftButton);
        QCOMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Error"));
        QCOMPARE(seen->text, QStringLiteral("Too Many Fields!"));
        QCOMPARE(seen->icon, QMessageBox::Critical);
        QCOMPARE(seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(work.tx_seq, seq);
        QCOMPARE(transmitText(d.get()), text);
        QCOMPARE(int(d->txPos()), 10);
    }

    void additionalFieldsFollowInterfaceMode()
    {
        work.add_field[1] = {0x01, 0x02, 0x03};
        work.add_field[3] = {0x0D, 0x00, 0x41};
        const QString asKeys = rendered(work.add_field[1].data(), 3, cmKeyboard);
        const QString asAscii = rendered(work.add_field[1].data(), 3, cmAscii);
        // Guards the test data: if the two modes gave the same text, the comparisons below could
        // not show which mode was used.
        QVERIFY(asKeys != asAscii);
        mode = cmKeyboard;
        {
            auto d = showDialog();
            QVERIFY(d);
            QCOMPARE(d->af1str->text(), asKeys);
            QCOMPARE(d->af3str->text(), rendered(work.add_field[3].data(), 3, cmKeyboard));
            QCOMPARE(d->af2str->text(), QString());
        }
        mode = cmAscii;
        auto d = showDialog();
        QVERIFY(d);
        QCOMPARE(d->af1str->text(), asAscii);
        QCOMPARE(d->af3str->text(), rendered(work.add_field[3].data(), 3, cmAscii));
        // The composer opens in the mode of the moment, not of the activation.
        mode = cmScanCode;
        // The interface mode has just changed under an open dialog. The composer must get the new
        // mode, while the text already in the field stays as it was drawn.
        qint16 composerMode = 0;
        whenModal(
            [&](QWidget *w) {
                if (auto c = qobject_cast<TComposing *>(w)) {
                    composerMode = area.code_mode;
                    QTest::mouseClick(c->BitBtn3, Qt::LeftButton);
                }
            },
            d.get());
        QTest::keyClick(d->af1str, Qt::Key_Return);
        QCOMPARE(composerMode, cmScanCode);
        // Closing the composer through BitBtn3 does not redraw the field, so it still has its
        // ASCII names although the mode is now cmScanCode.
        QCOMPARE(d->af1str->text(), asAscii);
    }

    // Every code-string field opens the composer on its own bytes, with its
    // caption, length and mode, by double-click or Enter; Cancel keeps it all.
    void codeFieldsOpenComposer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("codeMode");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("matchstr") << "matchstr" << "Matching String Setting" << 3 << int(cmCardChar) << false;
        // Odd fields are opened by Enter and even ones by double-click, so both ways are used. The
        // additional fields below do it the other way round.
        for (int n = 1; n <= 4; ++n)
            QTest::addRow("f%dstr", n) << QStringLiteral("f%1str").arg(n)
                                       << QStringLiteral("Field %1 Terminating String Setting").arg(n) << 2
                                       << int(cmCardChar) << (n % 2 == 1);
        for (int n = 1; n <= 3; ++n)
            QTest::addRow("af%dstr", n) << QStringLiteral("af%1str").arg(n)
                                        << QStringLiteral("Additional Field %1 Setting").arg(n) << 3
                                        << int(cmAscii) << (n % 2 == 0);
    }
    void codeFieldsOpenComposer()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(int, length);
        QFETCH(int, codeMode);
        QFETCH(bool, byEnter);
        mode = cmAscii;
        // The random image may select "Length" for some fields, which would hide their string
        // lists. by_len is therefore cleared after unpacking and before the dialog is shown.
        unpack_format(RandomImage(5), 1, work);
        for (int n = 1; n <= 4; ++n)
            work.field[n].by_len = 0; // string list boxes shown
        // Finds the bytes behind the field from its name. "af2str" starts with an a, so its digit
        // is at position 2 and gives add_field[2]; "f3str" has it at position 1 and gives
        // field[3].
        const quint8 *store = name == QLatin1String("matchstr") ? work.match_str.data()
                              : name.startsWith(QLatin1Char('a'))
                                  ? work.add_field[name.mid(2, 1).toInt()].data()
                                  : work.field[name.mid(1, 1).toInt()].term_str.data();
        auto d = showDialog();
        QVERIFY(d);
        auto field = d->findChild<TCodeField *>(name);
        QVERIFY(field);
        const QString text = field->text();
        // Leaves edits in the dialog before the composer opens. If closing the composer filled the
        // controls from `work` again, the typed 123 would be lost.
        QTest::mouseClick(d->clrtx, Qt::LeftButton);
        QTest::mouseClick(d->f5, Qt::LeftButton);
        TypeInto(d->max, QStringLiteral("123"));
        // Taken after the edits above, because Clear and F5 have already changed `work`. A
        // difference later on can then come only from the composer.
        const TFmtWork edited = work;
        QString seenTitle, seenText;
        int seenMax = -1, seenMode = -1;
        QByteArray seenBuf;
        whenModal(
            [&](QWidget *w) {
                if (auto c = qobject_cast<TComposing *>(w)) {
                    seenTitle = c->windowTitle();
                    seenMax = area.code_max;
                    seenMode = area.code_mode;
                    seenText = area.code_text;
                    seenBuf = QByteArray(reinterpret_cast<const char *>(area.code_buf.data()), length);
                    QTest::keyClick(c, Qt::Key_Escape);
                }
            },
            d.get());
        // The double-click is sent to the viewport, because that is where a list receives its
        // mouse events and what visualItemRect() is measured in.
        if (byEnter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseDClick(field->viewport(), Qt::LeftButton, {}, field->visualItemRect(field->item(0)).center());
        QCOMPARE(seenTitle, title);
        QCOMPARE(seenMax, length);
        QCOMPARE(seenMode, codeMode);
        QCOMPARE(seenText, text);
        QCOMPARE(seenBuf, QByteArray(reinterpret_cast<const char *>(store), length));
        QCOMPARE(work, edited);
        QCOMPARE(field->text(), text);

        // The dialog was not activated again: its edits are still there.
        QCOMPARE(transmitText(d.get()), QStringLiteral("[F5] "));
        QCOMPARE(d->max->value(), 123);
    }

    // A pick in the composer is in fmt_work at once, and in the image only
    // when the Format dialog then closes with OK.
    void composerEditReachesImageOnlyOnOk_data()
    {
        QTest::addColumn<bool>("formatOk");
        QTest::newRow("Format OK") << true;
        QTest::newRow("Format Cancel") << false;
    }
    void composerEditReachesImageOnlyOnOk()
    {
        QFETCH(bool, formatOk);
        TConfigImage image = RandomImage(11);
        // Bytes 17 to 19 are the matching string of format 1. The zero in the middle ends it after
        // one code, so the new code must go into byte 18, and the leftover 0x7E must give way to a
        // zero.
        image[17] = 0x41;
        image[18] = 0x00;
        image[19] = 0x7E;
        TConfigImage img = image;
        unpack_format(img, 1, work);
        const TGridShape shape = GridShape(cmCardChar);
        // Points at a cell inside the grid, past the fixed heading columns and rows. The check
        // that follows rules out a cell with code zero, which would end the string instead of
        // extending it.
        const int col = shape.fixedCols + 1, row = shape.fixedRows + 2;
        QVERIFY(!IsCodeZeroCell(cmCardChar, col, row));
        const quint8 code = GridCellCode(cmCardChar, col, row);

        auto d = makeDialog();
        std::array<quint8, 3> afterComposer{};
        QString shownAfterComposer;
        whenModal([&](QWidget *w) {
            auto f = qobject_cast<TFormat *>(w);
            if (!f)
                return;
            // The second callback is set up inside the first, once the Format dialog is open and
            // just before the double-click that brings the composer up over it.
            whenModal(
                [&](QWidget *cw) {
                    if (auto c = qobject_cast<TComposing *>(cw)) {
                        // Qt takes the row first here, whereas GridCellCode and IsCodeZeroCell
                        // take the column first. Swapping them would pick another cell.
                        c->StringGrid1->setCurrentCell(row, col);
                        QTest::keyClick(c->StringGrid1, Qt::Key_Space);
                        QTest::mouseClick(c->BitBtn1, Qt::LeftButton);
                    }
                },
                f);
            QTest::mouseDClick(f->matchstr->viewport(), Qt::LeftButton, {},
                               f->matchstr->visualItemRect(f->matchstr->item(0)).center());
            // Read while the Format dialog is still open, to show that the pick reached `work`
            // before either OK or Cancel was pressed.
            afterComposer = work.match_str;
            shownAfterComposer = f->matchstr->text();
            QTest::mouseClick(formatOk ? f->OKBtn : f->CancelBtn, Qt::LeftButton);
        });
        const int result = d->exec();
        const std::array<quint8, 3> expected{0x41, code, 0x00};
        QCOMPARE(afterComposer, expected);
        QCOMPARE(shownAfterComposer, rendered(expected.data(), 3, cmCardChar));
        // The image is the same in both rows at this point: closing the dialog does not write to
        // it, only pack_format does.
        QCOMPARE(img, image);
        if (result == QDialog::Accepted)
            pack_format(work, 1, img);
        QCOMPARE(result == QDialog::Accepted, formatOk);
        // The expected image differs from the original in bytes 17 to 19 at most, and only if OK
        // was pressed. Comparing it whole also catches a stray change elsewhere.
        TConfigImage want = image;
        if (formatOk)
            std::copy(expected.begin(), expected.end(), want.begin() + 17);
        QCOMPARE(img, want);

        unpack_format(img, 1, work);
        auto again = showDialog();
        QVERIFY(again);
        QCOMPARE(again->matchstr->text(), rendered(want.data() + 17, 3, cmCardChar));
    }

    // Spin edits hold their ranges: raw text beyond the range is brought back
    // into it, text that is not a number reads as 0, and OK stores the result.
    void spinEditsHoldTheirRanges_data()
    {
        QTest::addColumn<QString>("spin");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("value");
        // With `typed` false the text is set directly, past the check on keystrokes; with true it
        // is entered key by key. Both ways must end at the limit: 255 in general and 127 for a
        // field length.
        QTest::newRow("max 300") << "max" << "300" << false << 255;
        QTest::newRow("matchloc 1000") << "matchloc" << "1000" << false << 255;
        QTest::newRow("f1len 200") << "f1len" << "200" << false << 127;
        QTest::newRow("f4len 128") << "f4len" << "128" << false << 127;
        QTest::newRow("min -5") << "min" << "-5" << false << 0;
        QTest::newRow("min letters") << "min" << "abc" << false << 0;
        QTest::newRow("max empty") << "max" << "" << false << 0;
        QTest::newRow("typed max 300 brought to 255") << "max" << "300" << true << 255;
        QTest::newRow("typed max 999 brought to 255") << "max" << "999" << true << 255;
        QTest::newRow("typed f4len 128 brought to 127") << "f4len" << "128" << true << 127;
        QTest::newRow("typed f2len 127") << "f2len" << "127" << true << 127;
        // The letter is refused, so the 70 that the test puts in beforehand remains. The same kind
        // of text set directly would read as 0, as in the "min letters" row.
        QTest::newRow("typed letters refused") << "matchloc" << "x" << true << 70;
    }
    void spinEditsHoldTheirRanges()
    {
        QFETCH(QString, spin);
        QFETCH(QString, text);
        QFETCH(bool, typed);
        QFETCH(int, value);
        work.max_len = 50;
        work.min_len = 60;
        work.match_loc = 70;
        // A by_len other than 0 opens the fields in length mode. Otherwise the length spin edits
        // would be hidden and could not take the focus.
        for (int n = 1; n <= 4; ++n)
            work.field[n] = {40, 40, {}, 0};
        auto d = showDialog();
        QVERIFY(d);
        d->activateWindow();
        // A widget reports hasFocus() only in the active window, so the focus checks below depend
        // on this wait.
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
        auto s = d->findChild<QSpinBox *>(spin);
        QVERIFY(s);
        s->setFocus();
        QTRY_VERIFY(s->hasFocus());
        if (typed)
            TypeInto(s, text);
        else
            SetSpinText(s, text);
        // Moving the focus away ends the edit, and that is when leftover text is turned into a
        // value within the range.
        d->f1->setFocus();
        QTRY_VERIFY(!s->hasFocus());
        QCOMPARE(s->value(), value);
        // The text must follow the value: after "300" the editor shows 255 and not the entry that
        // was corrected.
        QCOMPARE(s->text(), QString::number(value));
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        // Picks the member behind the spin box under test. For a length the field number is the
        // second letter of the name, so "f4len" reads work.field[4].
        const qint16 stored = spin == QLatin1String("max")        ? work.max_len
                              : spin == QLatin1String("min")      ? work.min_len
                              : spin == QLatin1String("matchloc") ? work.match_loc
                                                                  : work.field[spin.mid(1, 1).toInt()].len;
        QCOMPARE(int(stored), value);
    }

    // Text still in the editor when OK is pressed by the keyboard counts.
    void okTakesTextBeingTyped()
    {
        auto d = showDialog();
        QVERIFY(d);
        SetSpinText(d->matchloc, QStringLiteral("300"));
        // Calling the handler directly leaves the focus where it is, so no change of focus can
        // settle the text beforehand. The handler itself has to read the 300 and bring it down to
        // 255.
        d->OKBtnClick();
        QCOMPARE(work.match_loc, qint16(255));
    }

    // No cross-check: a Min Length above the Max Length is stored as entered.
    void noCrossCheckOnOk()
    {
        auto d = showDialog();
        QVERIFY(d);
        TypeInto(d->max, QStringLiteral("10"));
        TypeInto(d->min, QStringLiteral("200"));
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // 10 and 200 are each within 0 to 255, and that is the one condition applied: the dialog
        // accepts them and changes neither to suit the other.
        QCOMPARE(work.max_len, qint16(10));
        QCOMPARE(work.min_len, qint16(200));
    }

    void codeFieldSelectsLineOnFocus()
    {
        auto d = showDialog();
        QVERIFY(d);
        // Focus events need an active window. The row is then awaited and not read at once,
        // because the focus change may arrive with a delay.
        d->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
        d->f1str->setFocus();
        QTRY_COMPARE(d->f1str->currentRow(), 0);
        QVERIFY(d->f1str->item(0)->isSelected());
        d->OKBtn->setFocus();
        // Leaving the field must undo both the current row and the selection, so that just the
        // field with the focus looks selected.
        QTRY_COMPARE(d->f1str->currentRow(), -1);
        QVERIFY(!d->f1str->item(0)->isSelected());
    }
};

QTEST_MAIN(FormatTest)
#include "tst_format.moc"
