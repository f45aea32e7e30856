// The names kdxctl gives the settings are the window's own: every entry of
// the core's caption table against the text of the real control it names, in
// the main window and in the Format dialog, so the two cannot drift apart;
// and every setting of the settings table against its control: the caption,
// the kind of control, its items and its range.

#include "core/words.h"
#include "testutil.h"
#include "ui/edit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

namespace {

// Tries the three kinds of captioned widget in turn. QAbstractButton covers check boxes, radio
// buttons and push buttons alike. A widget of another kind yields its class name in angle
// brackets, so a comparison fails with a message that tells what was found. The pointer must not
// be null, which is why callers check the lookup first.
QString TextOf(const QWidget *w)
{
    if (auto l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    return QStringLiteral("<no text: %1>").arg(QLatin1String(w->metaObject()->className()));
}

} // namespace

class TestCaptions : public QObject
{
    Q_OBJECT

private slots:
    void mainWindowCaptions()
    {
        testutil::WorkFolder work;
        QVERIFY(work.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        const auto w = testutil::StartMain(sim);
        QVERIFY(w);
        // Counts the entries compared, so that the test cannot pass by skipping the whole table.
        int checked = 0;
        for (const TCaption &c : CaptionTable()) {
            if (qstrcmp(c.form, "Main") != 0)
                continue;
            // findChild searches the whole tree below the window by object name, so the nesting of
            // the control in layouts and group boxes does not matter.
            const auto *control = w->findChild<QWidget *>(QLatin1String(c.object));
            QVERIFY2(control, c.object);
            QCOMPARE(TextOf(control), QString::fromLatin1(c.text));
            ++checked;
        }
        QVERIFY(checked > 0);
        QStringList items;
        // The lists are compared in order: a drop-down with the right names in another order fails
        // too.
        for (int i = 0; i < w->volume->count(); ++i)
            items << w->volume->itemText(i);
        QCOMPARE(items, VolumeNames());
    }

    // The Format dialog's captions are given for field 1; fields 2 to 4 are
    // numbered alike.
    void formatDialogCaptions()
    {
        // These three are declared before the dialog that is given them, so they are destroyed
        // after it.
        TFmtWork fmt_work;
        TCodeArea area;
        TNameTables tables;
        BuildNameTables(tables);
        TFormat dialog(fmt_work, area, tables, [] { return cmKeyboard; });
        // The second-row labels of fields 1 to 4. Their numbers follow no pattern, so they are
        // looked up by n - 1 and not computed: field 3 has Label10.
        static const char *const modeLabels[] = {"Label5", "Label8", "Label10", "Label14"};
        int checked = 0;
        for (const TCaption &c : CaptionTable()) {
            if (qstrcmp(c.form, "Format") != 0)
                continue;
            QString object = QString::fromLatin1(c.object);
            QString state;
            // A table object may carry a state after a hash sign: "Label5#length" becomes object
            // "Label5" and state "length". The state tells which division must be chosen before
            // the caption is read.
            if (const qsizetype hash = object.indexOf(QLatin1Char('#')); hash >= 0) {
                state = object.mid(hash + 1);
                object.truncate(hash);
            }
            // Objects that exist once per field. The table names them for field 1, and the loop
            // below visits all four; any other object is checked once.
            static const QStringList fieldControls{
                QStringLiteral("GroupBox2"), QStringLiteral("devide1"), QStringLiteral("f1cklen"),
                QStringLiteral("f1ckstr"),   QStringLiteral("Label5"),  QStringLiteral("f1include")};
            const bool numbered = fieldControls.contains(object);
            for (int n = 1; n <= (numbered ? 4 : 1); ++n) {
                QString name = object;
                // Works out field n's control from field 1's. For n = 3, Label5 becomes Label10,
                // GroupBox2 becomes GroupBox4, since group numbers run one ahead of fields, and
                // f1cklen becomes f3cklen.
                if (object == QLatin1String("Label5"))
                    name = QLatin1String(modeLabels[n - 1]);
                else if (object == QLatin1String("GroupBox2"))
                    name = QStringLiteral("GroupBox%1").arg(n + 1);
                else if (numbered)
                    name.replace(QLatin1Char('1'), QString::number(n));
                QString expected = QString::fromLatin1(c.text);
                // Every digit 1 in the caption becomes n, so a numbered caption can hold a 1 only
                // as its field number.
                if (numbered)
                    expected.replace(QLatin1Char('1'), QString::number(n));
                if (!state.isEmpty()) {
                    // The same label shows different text for each division, so the field's own
                    // radio button is clicked first. click() also emits clicked, which
                    // setChecked() would not, so the dialog reacts as it does to a user.
                    auto *radio = dialog.findChild<QAbstractButton *>(
                        QString::fromLatin1(state == QLatin1String("length") ? "f%1cklen" : "f%1ckstr")
                            .arg(n));
                    QVERIFY(radio);
                    radio->click();
                }
                const auto *control = dialog.findChild<QWidget *>(name);
                QVERIFY2(control, qPrintable(name));
                QCOMPARE(TextOf(control), expected);
                ++checked;
            }
        }
        QVERIFY(checked > 20);
    }

    // Every setting of the table, both formats' fields included, against the
    // control that edits it and the widget that carries its caption.
    void everySettingHasItsControlAndCaption()
    {
        testutil::WorkFolder work;
        QVERIFY(work.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        const auto w = testutil::StartMain(sim);
        QVERIFY(w);
        TFmtWork fmt_work;
        TCodeArea area;
        TNameTables tables;
        BuildNameTables(tables);
        TFormat dialog(fmt_work, area, tables, [] { return cmKeyboard; });
        int checked = 0;
        for (const TSettingDef &s : SettingsTable()) {
            // Unused settings have no control. They must name neither an object nor a caption, and
            // they do not count as checked.
            if (s.kind == TSettingKind::Unused) {
                QVERIFY(s.object.isEmpty() && s.caption.isEmpty());
                continue;
            }
            // A form other than "Main" falls to the dialog here; the check that follows then
            // rejects a name that is neither of the two.
            QWidget *form = s.form == QLatin1String("Main") ? static_cast<QWidget *>(w.get())
                                                           : static_cast<QWidget *>(&dialog);
            QVERIFY2(s.form == QLatin1String("Main") || s.form == QLatin1String("Format"),
                     qPrintable(s.key));
            auto *control = form->findChild<QWidget *>(s.object);
            QVERIFY2(control, qPrintable(s.key + QLatin1Char(' ') + s.object));
            // A field's second row is captioned by its division.
            if (s.key.endsWith(QLatin1String(".length")) ||
                s.key.endsWith(QLatin1String(".terminating_string"))) {
                // The radio button shares the field prefix of the setting's object. With an object
                // starting "f2", a ".length" key gives f2cklen and a ".terminating_string" key
                // gives f2ckstr. The click must come before the caption is read below.
                const QString radio = s.object.left(2) + (s.key.endsWith(QLatin1String(".length"))
                                                              ? QStringLiteral("cklen")
                                                              : QStringLiteral("ckstr"));
                auto *button = dialog.findChild<QAbstractButton *>(radio);
                QVERIFY2(button, qPrintable(radio));
                button->click();
            }
            // The caption may sit on another widget than the control, such as a label beside a
            // spin box, so it has its own lookup on the same form.
            auto *captioned = form->findChild<QWidget *>(s.captionObject);
            QVERIFY2(captioned, qPrintable(s.key + QLatin1Char(' ') + s.captionObject));
            QCOMPARE(TextOf(captioned), s.caption);
            // Checks the control's real class against the kind the table states, and then the
            // choices or limits where that kind has them.
            switch (s.control) {
            case TControl::CheckBox:
                QVERIFY2(qobject_cast<QCheckBox *>(control), qPrintable(s.key));
                break;
            case TControl::DropDown: {
                auto *box = qobject_cast<QComboBox *>(control);
                QVERIFY2(box, qPrintable(s.key));
                QStringList items;
                for (int i = 0; i < box->count(); ++i)
                    items << box->itemText(i);
                QCOMPARE(items, s.choices);
                break;
            }
            case TControl::SpinEdit: {
                auto *spin = qobject_cast<QSpinBox *>(control);
                QVERIFY2(spin, qPrintable(s.key));
                QCOMPARE(spin->minimum(), int(s.minimum));
                QCOMPARE(spin->maximum(), int(s.maximum));
                break;
            }
            case TControl::CodeField:
                QVERIFY2(qobject_cast<TCodeField *>(control), qPrintable(s.key));
                break;
            // A division is a pair of radio buttons. The table names the length button, and its
            // partner's name comes from swapping cklen for ckstr. The choices list the string
            // button first, so the order here matters.
            case TControl::Division: {
                auto *byLength = qobject_cast<QRadioButton *>(control);
                auto *byString = dialog.findChild<QRadioButton *>(
                    QString(s.object).replace(QLatin1String("cklen"), QLatin1String("ckstr")));
                QVERIFY2(byLength && byString, qPrintable(s.key));
                QCOMPARE((QStringList{byString->text(), byLength->text()}), s.choices);
                break;
            }
            case TControl::TransmitLine:
                QVERIFY2(qobject_cast<QListWidget *>(control), qPrintable(s.key));
                break;
            // Only unused settings may be without a control, and those were skipped above.
            case TControl::None:
                QFAIL(qPrintable(s.key));
            }
            ++checked;
        }
        QVERIFY(checked > 70);
        // Group captions belong to no setting, so the loop above does not reach them.
        for (const TWindowCaption &c : GroupCaptions()) {
            QWidget *form = c.form == QLatin1String("Main") ? static_cast<QWidget *>(w.get())
                                                           : static_cast<QWidget *>(&dialog);
            auto *control = form->findChild<QWidget *>(c.object);
            QVERIFY2(control, qPrintable(c.object));
            QCOMPARE(TextOf(control), c.text);
        }
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCaptions)
#include "tst_captions.moc"
