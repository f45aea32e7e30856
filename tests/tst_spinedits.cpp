// The spin edits of the program, typed into with real keystrokes: a number
// typed past the range stands while it is typed and is brought back into the
// range when the field is left.
#include "ui/edit.h"
#include "ui/mainf.h"
#include "simreader.h"
#include "testutil.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace testutil;

namespace {

// Selects the field's text and types `text` over it, key by key.
void TypeOver(QSpinBox *spin, const QString &text)
{
    // Keystrokes count only once the field has the focus, which may take some turns of the event
    // loop, hence the wait.
    spin->setFocus();
    QTRY_VERIFY(spin->hasFocus());
    // With the old text selected, the first key replaces it. Otherwise the digits would be added
    // to the number already there.
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, text);
}

} // namespace

class SpinEditsTest : public QObject
{
    Q_OBJECT

private:
    // Built once before the first test and used by the dialog of each row.
    TNameTables tables;

private slots:
    void initTestCase() { BuildNameTables(tables); }
    // Runs after each data row, also after one that failed.
    void cleanup() { cancelWatchers(); }

    // The rows go past the upper limit, stop on it or stay below it: 255 for max, min and
    // matchloc, 127 for the four lengths.
    void formatSpinEdits_data()
    {
        QTest::addColumn<QString>("spin");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byEnter"); // else by Tab
        QTest::addColumn<QString>("shownWhileTyping");
        QTest::addColumn<int>("value");
        QTest::newRow("max 300") << "max" << "300" << false << "300" << 255;
        QTest::newRow("min 256") << "min" << "256" << false << "256" << 255;
        QTest::newRow("matchloc 999 by Enter") << "matchloc" << "999" << true << "999" << 255;
        QTest::newRow("max 255 stays") << "max" << "255" << false << "255" << 255;
        QTest::newRow("f1len 128") << "f1len" << "128" << false << "128" << 127;
        QTest::newRow("f2len 500") << "f2len" << "500" << false << "500" << 127;
        QTest::newRow("f3len 200 by Enter") << "f3len" << "200" << true << "200" << 127;
        QTest::newRow("f4len 127 stays") << "f4len" << "127" << false << "127" << 127;
        QTest::newRow("f4len 12") << "f4len" << "12" << false << "12" << 12;
        // The letter never gets into the field, so "7" is already shown before it is left.
        QTest::newRow("letters refused") << "max" << "7x" << false << "7" << 7;
    }
    void formatSpinEdits()
    {
        QFETCH(QString, spin);
        QFETCH(QString, typed);
        QFETCH(bool, byEnter);
        QFETCH(QString, shownWhileTyping);
        QFETCH(int, value);
        TFmtWork work;
        work.max_len = 50;
        // The fields are counted from 1, matching the names f1len to f4len.
        for (int n = 1; n <= 4; ++n)
            work.field[n] = {1, 40, {}, 0}; // "Length": the length spin edits show
        TCodeArea area;
        TFormat d(work, area, tables, [] { return cmKeyboard; });
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.activateWindow();
        // Focus goes to widgets of the active window, so typing has to wait for this.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        auto s = d.findChild<QSpinBox *>(spin);
        QVERIFY(s && s->isVisible());
        TypeOver(s, typed);
        // Read from the inner line edit while the focus is still in the field: the text is as
        // typed, 300 and not yet 255.
        QCOMPARE(s->findChild<QLineEdit *>()->text(), shownWhileTyping);
        if (byEnter) {
            // Enter takes the text at once (and, as the default button, OK).
            QTest::keyClick(s, Qt::Key_Return);
        } else {
            // Tab moves the focus away, and losing it is what corrects the number. The value is
            // checked before OK is clicked, so the correction is seen to come from leaving the
            // field.
            QTest::keyClick(s, Qt::Key_Tab);
            QTRY_VERIFY(!s->hasFocus());
            QCOMPARE(s->value(), value);
            QCOMPARE(s->text(), QString::number(value));
            QTest::mouseClick(d.OKBtn, Qt::LeftButton);
        }
        // Reached by both ways: Enter has already accepted the dialog, after Tab the click on OK
        // did.
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // Picks the member of `work` that belongs to the spin edit. For "f3len", mid(1, 1) is "3",
        // so field[3].len is compared.
        const qint16 stored = spin == QLatin1String("max")        ? work.max_len
                              : spin == QLatin1String("min")      ? work.min_len
                              : spin == QLatin1String("matchloc") ? work.match_loc
                                                                  : work.field[spin.mid(1, 1).toInt()].len;
        QCOMPARE(int(stored), value);
    }

    // The delay stops at 200, lower than a byte could hold: 201 comes back as 200, while 150
    // stays.
    void delayField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("value");
        QTest::newRow("300") << "300" << 200;
        QTest::newRow("201") << "201" << 200;
        QTest::newRow("999") << "999" << 200;
        QTest::newRow("200 stays") << "200" << 200;
        QTest::newRow("150") << "150" << 150;
    }
    void delayField()
    {
        QFETCH(QString, typed);
        QFETCH(int, value);
        // Made before the main window starts, since the test looks in this folder for the file
        // that Save writes.
        WorkFolder dir;
        QVERIFY(dir.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        auto w = StartMain(sim);
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        TypeOver(w->delay, typed);
        // Still the number as typed, such as 300, because the field has not been left.
        QCOMPARE(w->delay->findChild<QLineEdit *>()->text(), typed);
        QTest::keyClick(w->delay, Qt::Key_Tab);
        QTRY_VERIFY(!w->delay->hasFocus());
        QCOMPARE(w->delay->value(), value);
        QCOMPARE(w->delay->text(), QString::number(value));
        // Save takes the corrected value into byte 0 and the file.
        w->SaveItem->trigger();
        QCOMPARE(int(w->cur_image[0]), value);
        QFile f(dir.filePath(QStringLiteral("NONAME.KDX")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file begins with byte 0 in decimal between two spaces: typing 300 gives " 200 ".
        QVERIFY(f.readAll().startsWith(" " + QByteArray::number(value) + " "));
    }

    // Save pressed by its shortcut while the number is still being typed
    // takes it brought into the range, too.
    void delayStillBeingTypedAtSave()
    {
        WorkFolder dir;
        QVERIFY(dir.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        auto w = StartMain(sim);
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        TypeOver(w->delay, QStringLiteral("250"));
        // The field keeps the focus here, so no Tab corrects the number first. Save itself has to
        // turn 250 into 200 before it fills byte 0.
        QTest::keyClick(w->delay, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(int(w->cur_image[0]), 200);
        // The field must show the corrected number too, or window and image would differ.
        QCOMPARE(w->delay->value(), 200);
    }
};

// Real widgets and focus are needed, so this runs with a full application object.
QTEST_MAIN(SpinEditsTest)
#include "tst_spinedits.moc"
