// The port table: which devices stand for COM1 to COM4. Only names are looked
// at; nothing is opened.

#include "core/mscomm.h"

#include <QTest>

#include <filesystem>

// Feeds made-up directory and name lists to PortTableFrom and compares the device paths that come
// back. The last test lists the real /dev itself and expects DefaultPortTable to agree with
// PortTableFrom on that list, so the ordering rules are pinned by the made-up rows alone.
class TestPortTable : public QObject
{
    Q_OBJECT
private slots:
    void ordersDeviceNames_data();
    void ordersDeviceNames();
    void defaultTableListsDev();
};

void TestPortTable::ordersDeviceNames_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");

    // USB comes before ACM and ACM before S, so the two USB and two ACM names fill the four places
    // and ttyS0 and ttyS1 drop out.
    QTest::newRow("kinds in order, first four")
        << QStringLiteral("/fake/devices")
        << QStringList{"ttyS1", "ttyACM0", "ttyUSB1", "ttyS0", "ttyUSB0", "ttyACM3"}
        << QStringList{"/fake/devices/ttyUSB0", "/fake/devices/ttyUSB1", "/fake/devices/ttyACM0",
                       "/fake/devices/ttyACM3"};
    // Numbers are compared as numbers: as text, ttyS10 would come before ttyS2.
    QTest::newRow("numeric order within a kind")
        << QStringLiteral("/fake/devices") << QStringList{"ttyS10", "ttyS2", "ttyS1", "ttyS100"}
        << QStringList{"/fake/devices/ttyS1", "/fake/devices/ttyS2", "/fake/devices/ttyS10",
                       "/fake/devices/ttyS100"};
    QTest::newRow("fewer than four")
        << QStringLiteral("/d") << QStringList{"ttyS3", "ttyUSB7"}
        << QStringList{"/d/ttyUSB7", "/d/ttyS3"};
    QTest::newRow("other names ignored")
        << QStringLiteral("/d")
        << QStringList{"tty0", "tty", "ttyS", "ttyUSB", "ttyUSBx", "ttyS1a", "console", "ptmx",
                       "ttyAMA0", "xttyS1", "ttyS5"}
        << QStringList{"/d/ttyS5"};
    // The slash already there is not doubled.
    QTest::newRow("trailing slash") << QStringLiteral("/d/") << QStringList{"ttyACM1"}
                                    << QStringList{"/d/ttyACM1"};
    QTest::newRow("nothing") << QStringLiteral("/d") << QStringList() << QStringList();
}

void TestPortTable::ordersDeviceNames()
{
    QFETCH(QString, dir);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QCOMPARE(PortTableFrom(dir, names), expected);
}

void TestPortTable::defaultTableListsDev()
{
    // Device nodes are no regular files: the listing must still see them.
    QStringList all;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/dev", error))
        all << QString::fromStdString(entry.path().filename().string());
    // A directory that cannot be opened sets the error and gives an empty loop instead of an
    // exception, so an empty list must not pass for a real one.
    QVERIFY(!error);
    QCOMPARE(DefaultPortTable(), PortTableFrom(QStringLiteral("/dev"), all));
}

QTEST_GUILESS_MAIN(TestPortTable)
#include "tst_porttable.moc"
