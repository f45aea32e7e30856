// The names kdxctl gives the settings are the window's own: every entry of
// the core's caption table against the text of the real control it names, in
// the main window and in the Format dialog, so the two cannot drift apart.

#include "core/words.h"
#include "testutil.h"
#include "ui/edit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

namespace {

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
        int checked = 0;
        for (const TCaption &c : CaptionTable()) {
            if (qstrcmp(c.form, "Main") != 0)
                continue;
            const auto *control = w->findChild<QWidget *>(QLatin1String(c.object));
            QVERIFY2(control, c.object);
            QCOMPARE(TextOf(control), QString::fromLatin1(c.text));
            ++checked;
        }
        QVERIFY(checked > 0);
        QStringList items;
        for (int i = 0; i < w->volume->count(); ++i)
            items << w->volume->itemText(i);
        QCOMPARE(items, VolumeNames());
    }

    // The Format dialog's captions are given for field 1; fields 2 to 4 are
    // numbered alike.
    void formatDialogCaptions()
    {
        TFmtWork fmt_work;
        TCodeArea area;
        TNameTables tables;
        BuildNameTables(tables);
        TFormat dialog(fmt_work, area, tables, [] { return cmKeyboard; });
        static const char *const modeLabels[] = {"Label5", "Label8", "Label10", "Label14"};
        int checked = 0;
        for (const TCaption &c : CaptionTable()) {
            if (qstrcmp(c.form, "Format") != 0)
                continue;
            QString object = QString::fromLatin1(c.object);
            QString state;
            if (const qsizetype hash = object.indexOf(QLatin1Char('#')); hash >= 0) {
                state = object.mid(hash + 1);
                object.truncate(hash);
            }
            static const QStringList fieldControls{
                QStringLiteral("GroupBox2"), QStringLiteral("devide1"), QStringLiteral("f1cklen"),
                QStringLiteral("f1ckstr"),   QStringLiteral("Label5"),  QStringLiteral("f1include")};
            const bool numbered = fieldControls.contains(object);
            for (int n = 1; n <= (numbered ? 4 : 1); ++n) {
                QString name = object;
                if (object == QLatin1String("Label5"))
                    name = QLatin1String(modeLabels[n - 1]);
                else if (object == QLatin1String("GroupBox2"))
                    name = QStringLiteral("GroupBox%1").arg(n + 1);
                else if (numbered)
                    name.replace(QLatin1Char('1'), QString::number(n));
                QString expected = QString::fromLatin1(c.text);
                if (numbered)
                    expected.replace(QLatin1Char('1'), QString::number(n));
                if (!state.isEmpty()) {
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
};

QTEST_MAIN(TestCaptions)
#include "tst_captions.moc"
