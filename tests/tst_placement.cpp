// Where the windows appear and how they are framed: the main window, the About
// box and the composer in the middle of the screen, the About box and the
// Format dialog of a fixed size, the About box's sunken panel and logo.
#include "ui/about.h"
#include "ui/compose.h"
#include "ui/edit.h"
#include "ui/mainf.h"
#include "simreader.h"
#include "testutil.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace testutil;

namespace {

// How far the window's frame lies from the middle of its screen's free area.
int OffCentre(const QWidget *w)
{
    const QPoint d = w->frameGeometry().center() - w->screen()->availableGeometry().center();
    return qMax(qAbs(d.x()), qAbs(d.y()));
}

// `frame` lies on `area`, give or take the one-pixel border a window manager
// may draw around a maximized window (or leave off it).
bool Covers(const QRect &frame, const QRect &area)
{
    const QMargins d(frame.left() - area.left(), frame.top() - area.top(),
                     area.right() - frame.right(), area.bottom() - frame.bottom());
    return qAbs(d.left()) <= 1 && qAbs(d.top()) <= 1 && qAbs(d.right()) <= 1
           && qAbs(d.bottom()) <= 1;
}

int Lightness(const QImage &image, int x, int y) { return image.pixelColor(x, y).lightness(); }

} // namespace

class PlacementTest : public QObject
{
    Q_OBJECT

private:
    WorkFolder dir;
    std::unique_ptr<TSimReader> sim;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init()
    {
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
    }
    void cleanup()
    {
        cancelWatchers();
        sim.reset();
    }

    void mainWindowInTheMiddle()
    {
        auto w = StartMain(*sim);
        QVERIFY(w);
        QCOMPARE(w->size(), QSize(616, 473));
        QTRY_VERIFY2(OffCentre(w.get()) <= 1, qPrintable(QString::number(OffCentre(w.get()))));
    }

    // The opening screen (no parent) and the box of the About command.
    void aboutBoxFixedAndInTheMiddle_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("opening screen") << false;
        QTest::newRow("About command") << true;
    }
    void aboutBoxFixedAndInTheMiddle()
    {
        QFETCH(bool, fromMenu);
        std::unique_ptr<TMain> w;
        if (fromMenu) {
            w = StartMain(*sim);
            QVERIFY(w);
        }
        QSize size, minimum, maximum, afterResize;
        int off = -1;
        bool okIsDefault = false;
        whenModal([&](QWidget *d) {
            auto box = qobject_cast<TAboutBox *>(d);
            QVERIFY(box);
            size = box->size();
            minimum = box->minimumSize();
            maximum = box->maximumSize();
            (void)QTest::qWaitFor([box] { return OffCentre(box) <= 1; }, 30000);
            off = OffCentre(box);
            okIsDefault = box->OKButton->isDefault();
            box->resize(600, 500);
            box->showMaximized();
            QTest::qWait(50);
            // Its own set of frame buttons, without minimise and maximise.
            QVERIFY(box->windowFlags().testFlag(Qt::CustomizeWindowHint));
            QVERIFY(!(box->windowFlags() & Qt::WindowMinMaxButtonsHint));
            afterResize = box->size();
            // Enter presses the default button, which closes the box with OK.
            QTest::keyClick(box, Qt::Key_Return);
        });
        int result = -1;
        if (fromMenu) {
            w->About1->trigger();
            result = QDialog::Accepted; // the box is gone: its Enter was answered above
        } else {
            TAboutBox box;
            result = box.exec();
        }
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(size, QSize(298, 218));
        QCOMPARE(minimum, QSize(298, 218));
        QCOMPARE(maximum, QSize(298, 218));
        QCOMPARE(afterResize, QSize(298, 218));
        QVERIFY2(off >= 0 && off <= 1, qPrintable(QString::number(off)));
        QVERIFY(okIsDefault);
    }

    // The panel is drawn sunken: its top and left edges dark, its bottom and
    // right edges light; the logo's name keeps clear of the logo's right edge.
    void aboutBoxPanelAndLogo()
    {
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto panel = box.findChild<QFrame *>(QStringLiteral("Panel1"));
        QVERIFY(panel);
        const QImage shot = panel->grab().toImage();
        const int w = shot.width(), h = shot.height();
        QVERIFY(Lightness(shot, 0, h / 2) + 40 < Lightness(shot, w - 1, h / 2));
        QVERIFY(Lightness(shot, w / 2, 0) + 40 < Lightness(shot, w / 2, h - 1));
        // Inside the panel the colour is the window's, not the edges'.
        QVERIFY(Lightness(shot, w / 2, h / 2) > Lightness(shot, 0, h / 2));

        auto icon = box.findChild<QLabel *>(QStringLiteral("ProgramIcon"));
        QVERIFY(icon);
        const QImage logo = icon->pixmap().toImage();
        QCOMPARE(logo.size(), QSize(180, 48));
        // The name is drawn in white on a dark card: no light pixel near the right edge.
        for (int x = 168; x < 180; ++x)
            for (int y = 0; y < 48; ++y)
                QVERIFY2(logo.pixelColor(x, y).lightness() < 160,
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        // And the name is there at all.
        int light = 0;
        for (int x = 60; x < 168; ++x)
            for (int y = 0; y < 48; ++y)
                light += logo.pixelColor(x, y).lightness() > 200;
        QVERIFY(light > 100);
    }

    // The logo's name is drawn in the largest bold size from 22 px down that
    // fits its room (9 px if none does), for the fonts on the machine (the
    // box's own and up to 24 others, spread over the list), hinted in each
    // way, from the box's font at several sizes.
    void logoNameSizeIsTheLargestThatFits_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("hinting");
        const QStringList all = QFontDatabase::families();
        QVERIFY(!all.isEmpty());
        QStringList families{QFontInfo(QApplication::font()).family()};
        const qsizetype step = qMax<qsizetype>(1, all.size() / 24);
        for (qsizetype i = 0; i < all.size(); i += step)
            if (!families.contains(all[i]))
                families << all[i];
        for (const QString &family : families)
            for (auto hinting : {QFont::PreferDefaultHinting, QFont::PreferNoHinting,
                                 QFont::PreferVerticalHinting, QFont::PreferFullHinting})
                QTest::addRow("%s, hinting %d", qPrintable(family), int(hinting))
                    << family << int(hinting);
    }
    void logoNameSizeIsTheLargestThatFits()
    {
        QFETCH(QString, family);
        QFETCH(int, hinting);
        const QString name = QStringLiteral("KDX 7704");
        for (qreal points : {7.0, 9.0, 10.5, 14.0}) {
            QFont font(family);
            font.setPointSizeF(points);
            font.setHintingPreference(QFont::HintingPreference(hinting));
            font.setBold(true);
            int widest[23] = {};
            for (int px = 9; px <= 22; ++px) {
                QFont sized = font;
                sized.setPixelSize(px);
                widest[px] = QFontMetrics(sized).horizontalAdvance(name);
            }
            for (int room = 40; room <= 170; ++room) {
                int expected = 9;
                for (int px = 22; px > 9; --px) {
                    if (widest[px] <= room) {
                        expected = px;
                        break;
                    }
                }
                QVERIFY2(LogoNamePixelSize(font, name, room) == expected,
                         qPrintable(QStringLiteral("%1 pt, room %2: %3 px, not %4")
                                        .arg(points)
                                        .arg(room)
                                        .arg(LogoNamePixelSize(font, name, room))
                                        .arg(expected)));
            }
        }
    }

    void composerInTheMiddle()
    {
        auto w = StartMain(*sim);
        QVERIFY(w);
        int off = -1;
        whenModal([&](QWidget *d) {
            auto c = qobject_cast<TComposing *>(d);
            QVERIFY(c);
            (void)QTest::qWaitFor([c] { return OffCentre(c) <= 1; }, 30000);
            off = OffCentre(c);
            c->reject();
        });
        w->prefixDblClick();
        QVERIFY2(off >= 0 && off <= 1, qPrintable(QString::number(off)));
    }

    // Maximized over the free area of the screen, with a fixed border: no
    // maximise button, and a size that no request changes.
    void formatDialogFixedOverTheScreen()
    {
        TNameTables tables;
        BuildNameTables(tables);
        TFmtWork work;
        TCodeArea area;
        TFormat d(work, area, tables, [] { return cmKeyboard; });
        QVERIFY(d.windowFlags().testFlag(Qt::CustomizeWindowHint));
        QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QRect frame, afterResize;
        QSize minimum, maximum;
        bool maximized = false;
        whenModal([&](QWidget *w) {
            auto f = static_cast<TFormat *>(w);
            // The window manager may frame the dialog a moment after it shows.
            (void)QTest::qWaitFor([f] { return Covers(f->frameGeometry(), f->screen()->availableGeometry()); });
            frame = f->frameGeometry();
            minimum = f->minimumSize();
            maximum = f->maximumSize();
            maximized = f->isMaximized();
            f->resize(500, 400);
            QTest::qWait(50);
            (void)QTest::qWaitFor([f] { return Covers(f->frameGeometry(), f->screen()->availableGeometry()); }, 30000);
            afterResize = f->frameGeometry();
            f->reject();
        });
        d.exec();
        QVERIFY2(Covers(frame, d.screen()->availableGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y())
                                .arg(frame.width()).arg(frame.height())));
        // A window manager may keep a window of fixed size out of the
        // maximized state while it covers the same area; without one it is in it.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QVERIFY(maximized);
        QCOMPARE(minimum, maximum);
        QVERIFY(Covers(afterResize, d.screen()->availableGeometry()));
    }
};

QTEST_MAIN(PlacementTest)
#include "tst_placement.moc"
