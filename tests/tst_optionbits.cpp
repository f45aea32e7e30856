// Each option check box shows its own bit of the image. The images here set
// the bits of bytes 1 and 14 in patterns such that any two bits differ in at
// least one of them, so a box showing another box's bit is caught; they come
// in through Open and through Upload.
#include "ui/mainf.h"
#include "simreader.h"
#include "testutil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

using namespace testutil;

class OptionBitsTest : public QObject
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

    void checkMarksShowTheirBits_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("pattern");
        // Bit i is set in pattern k when bit k of i is; with the complements
        // every bit is seen both set and clear.
        for (const bool upload : {false, true})
            for (const int pattern : {0xAA, 0xCC, 0xF0, 0x55, 0x33, 0x0F})
                QTest::addRow("%s 0x%02X", upload ? "Upload" : "Open", pattern)
                    << upload << pattern;
    }
    void checkMarksShowTheirBits()
    {
        QFETCH(bool, upload);
        QFETCH(int, pattern);
        TConfigImage image{};
        image[0] = 9;
        image[1] = quint8(pattern);
        image[14] = quint8(pattern ^ 0x0F); // another arrangement for byte 14
        auto w = StartMain(*sim);
        QVERIFY(w);
        if (upload) {
            sim->setImage(image);
            MessageLog messages;
            w->uploadClick();
            QVERIFY(WaitTransfer(*w));
            QCOMPARE(messages.seen.size(), 1);
            QCOMPARE(messages.seen[0].text, QStringLiteral("Upload Complete!"));
        } else {
            const QString path = dir.filePath(QStringLiteral("bits.KDX"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(SetupText(image));
            f.close();
            whenModal([&](QWidget *d) {
                auto edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (!edit) {
                    static_cast<QDialog *>(d)->reject();
                    return;
                }
                edit->setText(path);
                QTest::keyClick(edit, Qt::Key_Return);
            });
            w->OpenItem->trigger();
            QCOMPARE(w->file_name, path);
        }
        QCOMPARE(w->cur_image, image);
        const quint8 b1 = image[1], b14 = image[14];
        const std::tuple<const char *, quint8, int> boxes[] = {
            {"auto_cap", b1, 0},   {"stsp", b1, 1},    {"rev_track", b1, 2}, {"no_read", b1, 3},
            {"scan_code", b1, 6},  {"decode_jis", b1, 7}, {"x_edit", b14, 0}, {"edit1", b14, 1},
            {"edit2", b14, 2},     {"Track_1", b14, 4},  {"Track_2", b14, 5}, {"Track_3", b14, 6},
            {"Driver", b14, 7}};
        for (const auto &[name, byte, bit] : boxes) {
            auto box = w->findChild<QCheckBox *>(QLatin1String(name));
            QVERIFY2(box, name);
            QVERIFY2(box->isChecked() == BitOf(byte, bit), name);
        }
        QCOMPARE(w->volume->currentIndex(), (b1 >> 4) & 3);
        QCOMPARE(w->delay->value(), 9);
    }
};

QTEST_MAIN(OptionBitsTest)
#include "tst_optionbits.moc"
