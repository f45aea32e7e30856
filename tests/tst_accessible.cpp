// What a screen reader says: every control of the main window, the composer
// and the Format dialog has an accessible name, and it is the control's own
// caption or the text of its label.
#include "testutil.h"
#include "ui/about.h"
#include "ui/accessible.h"
#include "ui/compose.h"
#include "ui/edit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

using namespace testutil;

namespace {

// Opens the main window, the composer, the Format dialog and the About box on a simulated reader
// or on bare tables, and compares what Qt's accessibility layer reports with what is drawn. Two
// helpers do the broad checking: Unnamed walks the accessibility tree for interactive controls
// without a name, and WrongNames walks the widget tree and compares names with captions and
// labels. Both return lists of descriptions, so one failure shows the offenders together. The
// remaining tests look at single properties: shortcut marks, field descriptions, the logo and grid
// cell headers. Accessibility is switched on once, before the tests query interfaces.
bool Interactive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Slider:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
        return true;
    default:
        return false;
    }
}

QString Describe(QAccessibleInterface *iface)
{
    // An accessible element need not have a QObject behind it (a table cell, for instance), so the
    // object is tested before its name and class are read; the role is printed in hexadecimal, so
    // a push button shows as 0x2b.
    QObject *o = iface->object();
    return QStringLiteral("%1 (%2, role 0x%3)")
        .arg(o ? o->objectName() : QStringLiteral("?"),
             o ? QLatin1String(o->metaObject()->className()) : QLatin1String("-"))
        .arg(int(iface->role()), 0, 16);
}

// The interactive, visible controls below `iface` that have no name.
void Unnamed(QAccessibleInterface *iface, QStringList &missing, int depth = 0)
{
    // The depth limit ends the recursion even if the tree should loop back on itself; the null
    // test covers children for which Qt returns no interface, and a window without one.
    if (!iface || depth > 40)
        return;
    // An invisible element ends the walk for its whole subtree, so controls on hidden panels are
    // not reported until they are shown.
    if (iface->state().invisible)
        return;
    // A name of blanks alone counts as missing. The walk goes on into the children either way,
    // since an unnamed list or table can hold further controls.
    if (Interactive(iface->role()) && iface->text(QAccessible::Name).trimmed().isEmpty())
        missing << Describe(iface);
    for (int i = 0; i < iface->childCount(); ++i)
        Unnamed(iface->child(i), missing, depth + 1);
}

QString Plain(QString text)
{
    // Removes an "&" only when another does not follow it. In "Save && E&xit" the first "&" stays,
    // the second is followed by a space and goes, and so does the one before "x", which leaves
    // "Save & Exit".
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

QString NameOf(QWidget *w)
{
    // Without an interface the name is empty, which WrongNames then reports as a mismatch against
    // a caption that is not empty.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

bool LabelledBy(QWidget *w, QLabel *label)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return false;
    // Each relation pairs an interface with its relation flags; the interface can be null, hence
    // the test before its object is compared with the label.
    const auto relations = iface->relations(QAccessible::Label);
    return std::any_of(relations.begin(), relations.end(),
                       [label](const auto &r) { return r.first && r.first->object() == label; });
}

// Each button says its caption (or, without one, its tool tip); each labelled
// control says its label.
QStringList WrongNames(QWidget *window)
{
    QStringList wrong;
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        // isVisibleTo asks whether the button would show once the window does, so buttons hidden
        // on purpose are skipped. Names beginning with "qt_" belong to Qt's own internal buttons.
        if (!b->isVisibleTo(window) || b->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // A tool tip is compared as it stands, because shortcut marks are stripped from captions
        // only.
        const QString want = b->text().isEmpty() ? b->toolTip() : Plain(b->text());
        if (NameOf(b) != want)
            wrong << QStringLiteral("%1 says '%2', not '%3'").arg(b->objectName(), NameOf(b), want);
    }
    for (QLabel *l : window->findChildren<QLabel *>()) {
        // Labels without a buddy are plain text and name no control.
        QWidget *buddy = l->buddy();
        if (!buddy)
            continue;
        // On Linux Qt names a drop-down list by its current item and ties its
        // label to it as "labelled by", which a screen reader says first.
        if (qobject_cast<QComboBox *>(buddy) && LabelledBy(buddy, l))
            continue;
        if (NameOf(buddy) != Plain(l->text()))
            wrong << QStringLiteral("%1 says '%2', not '%3'")
                         .arg(buddy->objectName(), NameOf(buddy), Plain(l->text()));
    }
    return wrong;
}

} // namespace

class AccessibleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QAccessible::setActive(true); }
    void cleanup() { cancelWatchers(); }

    // A control named from its label or its group box is named without the
    // caption's shortcut marks: each "&" goes, but "&&" stands for one "&".
    void namesLeaveOutShortcutMarks_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << QStringLiteral("Prefix Code :") << QStringLiteral("Prefix Code :");
        QTest::newRow("first letter") << QStringLiteral("&Delay") << QStringLiteral("Delay");
        QTest::newRow("inside") << QStringLiteral("Inter-&Character") << QStringLiteral("Inter-Character");
        QTest::newRow("doubled") << QStringLiteral("Save && E&xit") << QStringLiteral("Save & Exit");
        QTest::newRow("tripled") << QStringLiteral("a&&&b") << QStringLiteral("a&&b");
        QTest::newRow("last") << QStringLiteral("Track&") << QStringLiteral("Track");
    }
    void namesLeaveOutShortcutMarks()
    {
        QFETCH(QString, caption);
        QFETCH(QString, name);
        QWidget window;
        auto label = new QLabel(caption, &window);
        auto spin = new QSpinBox(&window);
        label->setBuddy(spin);
        auto group = new QGroupBox(caption, &window);
        auto list = new QListWidget(group);
        // Called once the buddy and the group's child are in place, since those ties are where the
        // two expected names come from.
        NameControls(&window);
        QCOMPARE(spin->accessibleName(), name);
        QCOMPARE(list->accessibleName(), name);
    }

    void everyControlHasItsCaptionAsName_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("main window") << "main";
        QTest::newRow("composer") << "composer";
        QTest::newRow("Format dialog") << "format";
        QTest::newRow("Format dialog, fields by length") << "format by length";
    }
    void everyControlHasItsCaptionAsName()
    {
        QFETCH(QString, window);
        WorkFolder folder;
        QVERIFY(folder.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        auto main = StartMain(sim);
        QVERIFY(main);

        // Declared after the main window so that it is destroyed first. The dialog is also a child
        // of that window, which would otherwise delete it and leave this pointer to delete it a
        // second time.
        std::unique_ptr<QDialog> dialog;
        if (window == QLatin1String("composer"))
            dialog = std::make_unique<TComposing>(main->code_area, main->names, main.get());
        else if (window.startsWith(QLatin1String("format")))
            dialog = std::make_unique<TFormat>(
                main->fmt_work, main->code_area, main->names,
                [&] { return main->interfaceCodeMode(); }, main.get());
        QWidget *shown = dialog ? static_cast<QWidget *>(dialog.get()) : main.get();
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        // The walk skips invisible controls, so the length fields must be brought up first; the
        // check on f1len proves that the clicks did so.
        if (window == QLatin1String("format by length")) {
            auto format = static_cast<TFormat *>(dialog.get());
            for (QRadioButton *r : {format->f1cklen, format->f2cklen, format->f3cklen, format->f4cklen})
                r->click();
            QVERIFY(format->f1len->isVisible());
        }

        QStringList missing;
        // Looks for absent names through the accessibility tree; the check after it finds names
        // that are present but differ from the caption.
        Unnamed(QAccessible::queryAccessibleInterface(shown), missing);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("without a name: ") +
                                               missing.join(QStringLiteral("; "))));
        const QStringList wrong = WrongNames(shown);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

    // The code-string fields open the key picker on a double-click or Enter;
    // a screen reader says so, as it says the check boxes' hints.
    void codeFieldsSayHowToOpenTheKeyPicker()
    {
        WorkFolder folder;
        QVERIFY(folder.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        auto main = StartMain(sim);
        QVERIFY(main);
        TFormat format(main->fmt_work, main->code_area, main->names,
                       [&] { return main->interfaceCodeMode(); }, main.get());
        format.show();
        QVERIFY(QTest::qWaitForWindowExposed(&format));
        // The main window's three fields are added by hand, because the search below the dialog
        // does not reach its parent. The count that follows keeps the loop from passing on too few
        // fields.
        QList<TCodeField *> fields{main->prefix, main->interfix, main->postfix};
        fields += format.findChildren<TCodeField *>();
        // prefix, interfix, postfix; the match string, three additional fields,
        // four field strings
        QCOMPARE(fields.size(), 3 + 8);
        for (TCodeField *f : fields) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(f);
            QVERIFY(iface);
            QCOMPARE(iface->text(QAccessible::Description),
                     QStringLiteral("Double-click or press Enter to open the key picker."));
        }
    }

    void aboutBoxLogoHasAName()
    {
        TAboutBox about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        auto logo = about.findChild<QLabel *>(QStringLiteral("ProgramIcon"));
        QVERIFY(logo);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(logo);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("KDX 7704 logo"));
    }

    // A screen reader names a cell of the composer's grid by the row and
    // column labels drawn beside it, not by Qt's hidden numbered headers.
    void composerCellsCarryTheDrawnLabels_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("rowLabel");
        QTest::addColumn<QString>("colLabel");
        // Row 15 is the low digit E and column 9 the high digit 8, as row 0 and column 0 are not
        // codes here: 80 + 0E = 8E. The card character table starts further on, so there column 4
        // stands for 50.
        QTest::newRow("keyboard: code 8E") << 1 << 15 << 9 << "0E" << "80";
        QTest::newRow("keyboard: code 01") << 1 << 2 << 1 << "01" << "00";
        QTest::newRow("ASCII: code 7E") << 2 << 15 << 8 << "0E" << "70";
        QTest::newRow("card characters: code 5E") << 4 << 15 << 4 << "0E" << "50";
        QTest::newRow("scan codes: no labels drawn") << 3 << 5 << 7 << "" << "";
    }
    void composerCellsCarryTheDrawnLabels()
    {
        QFETCH(int, mode);
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(QString, rowLabel);
        QFETCH(QString, colLabel);
        TNameTables tables;
        BuildNameTables(tables);
        TCodeArea area;
        area.code_mode = qint16(mode);
        area.code_max = 4;
        TComposing composer(area, tables);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(composer.StringGrid1);
        QVERIFY(grid && grid->tableInterface());
        QAccessibleInterface *cell = grid->tableInterface()->cellAt(row, col);
        QVERIFY(cell && cell->tableCellInterface());
        auto labels = [](const QList<QAccessibleInterface *> &headers) {
            QStringList texts;
            for (QAccessibleInterface *h : headers)
                texts << h->text(QAccessible::Name);
            // Joining with a bar makes a surplus header visible as "0E|0F", while no headers give
            // the empty text that the scan code row expects.
            return texts.join(QLatin1Char('|'));
        };
        QCOMPARE(labels(cell->tableCellInterface()->rowHeaderCells()), rowLabel);
        QCOMPARE(labels(cell->tableCellInterface()->columnHeaderCells()), colLabel);
    }
};

// Supplies main() with the application object and runs the private slots; the moc file is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(AccessibleTest)
#include "tst_accessible.moc"
