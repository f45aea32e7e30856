// The tool buttons' pictures: each has a picture, and its disabled state
// looks different from its enabled one (Upload and Download are disabled
// while a transfer runs, and the user must see it).
#include "ui/mainf.h"
#include "simreader.h"
#include "testutil.h"

#include <QImage>
#include <QToolButton>
#include <QtTest>

using namespace testutil;

class ToolIconsTest : public QObject
{
    Q_OBJECT

private:
    WorkFolder dir;
    std::unique_ptr<TSimReader> sim;
    std::unique_ptr<TMain> main;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
        main = StartMain(*sim);
        QVERIFY(main);
    }
    void cleanupTestCase()
    {
        main.reset();
        sim.reset();
    }

    void enabledAndDisabledDiffer_data()
    {
        QTest::addColumn<QString>("button");
        for (const char *name : {"OpenBtn", "SaveBtn", "ExitBtn", "default", "upload", "download"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void enabledAndDisabledDiffer()
    {
        QFETCH(QString, button);
        auto b = main->findChild<QToolButton *>(button);
        QVERIFY(b);
        const QIcon icon = b->icon();
        QVERIFY(!icon.isNull());
        const QSize size = b->iconSize();
        const QImage normal = icon.pixmap(size, 1.0, QIcon::Normal).toImage();
        const QImage disabled = icon.pixmap(size, 1.0, QIcon::Disabled).toImage();
        QVERIFY(!normal.isNull() && !disabled.isNull());
        // Something is drawn at all.
        int opaque = 0;
        for (int y = 0; y < normal.height(); ++y)
            for (int x = 0; x < normal.width(); ++x)
                opaque += qAlpha(normal.pixel(x, y)) > 0;
        QVERIFY2(opaque > size.width(), qPrintable(QString::number(opaque)));
        QVERIFY(normal.convertToFormat(QImage::Format_ARGB32)
                != disabled.convertToFormat(QImage::Format_ARGB32));
    }
};

QTEST_MAIN(ToolIconsTest)
#include "tst_toolicons.moc"
