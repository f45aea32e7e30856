// The setup in words (what kdxctl show and diff print): the window's names,
// the values as the window shows them, every bit of the image covered by a
// setting, and where default.kdx is looked for.

#include "bytemap.h"
#include "core/places.h"
#include "core/words.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks how a setup image is put into words and compared. ShowLines() turns an image and an
// interface into lines of text, DiffImages() lists the settings in which two images differ, and
// SettingsAt() names those stored at an address. Images come from files through Load(), from a few
// bytes through Bytes(), or from the shared fixtures. The byte map and the golden texts are held
// against the program's own table, so that a wrong entry there cannot confirm itself. The last
// test looks for default.kdx, and for that changes the current folder and the environment of the
// process.
TConfigImage Load(const QString &name)
{
    TConfigImage image{};
    // default.kdx is the one the program ships.
    const QString folder = name == QLatin1String("default.kdx")
                               ? QStringLiteral(KDX_TEST_DATA "/../../data/")
                               : QStringLiteral(KDX_TEST_DATA "/");
    const TFileResult r = ReadSetupFile(folder + name, image);
    // Ends the whole run, as a test on an unread fixture would only compare zeros or a partly
    // filled image.
    if (!r.ok)
        qFatal("fixture %s: %s", qPrintable(name), qPrintable(r.error));
    return image;
}

// Takes pairs of address and value. Bytes not named stay 0, which also ends a code sequence: {2,
// 0x0D}, {3, 0x1B} gives a prefix of two codes.
TConfigImage Bytes(std::initializer_list<std::pair<int, int>> values)
{
    TConfigImage image{};
    for (const auto &[a, v] : values)
        image[a] = quint8(v);
    return image;
}

} // namespace

class TestWords : public QObject
{
    Q_OBJECT

private slots:
    // The interface is not read from the file: shop.kdx appears with both. It also decides how
    // codes are named, so the postfix of default.kdx is [Enter] for the keyboard and [CR] for
    // RS232.
    void showsSettingsAsTheWindowNamesThem_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<QString>("line");
        auto row = [](const char *name, const char *fixture, bool rs232, const char *line) {
            QTest::newRow(name) << QString::fromLatin1(fixture) << rs232 << QString::fromUtf8(line);
        };
        row("interface", "shop.kdx", false, "Interface Type : KBD Wedge");
        row("interface rs232", "shop.kdx", true, "Interface Type : RS232");
        row("volume", "default.kdx", false, "Buzzer Volume : Medium");
        row("delay 0", "default.kdx", false, "Inter-Character Delay : 0");
        row("delay 10", "shop.kdx", false, "Inter-Character Delay : 10");
        row("check box on", "shop.kdx", false, "Transmit Start/Stop Characters : On");
        row("check box off", "shop.kdx", false, "Capital Lock Auto-Detection : Off");
        row("track", "default.kdx", false, "Enable Track 3 Reading : On");
        row("postfix key", "default.kdx", false, "Postfix Code : [Enter]");
        row("postfix ascii", "default.kdx", true, "Postfix Code : [CR]");
        row("empty prefix", "default.kdx", false, "Prefix Code : (none)");
        row("interfix key", "shop.kdx", false, "Interfix Code : [Tab]");
        row("interfix ascii", "shop.kdx", true, "Interfix Code : [HT]");
        row("format enabled", "shop.kdx", false, "Enable Editing Format 1 : On");
        row("track condition", "shop.kdx", false, "Format 1 Single Track : On");
        row("max length", "shop.kdx", false, "Format 1 Max Length : 40");
        row("min length", "shop.kdx", false, "Format 1 Min Length : 10");
        row("matching string", "shop.kdx", false, "Format 1 Matching String : [;]");
        row("by length", "shop.kdx", false, "Format 1 Field 1 Devide Field by : Length");
        row("length", "shop.kdx", false, "Format 1 Field 1 Field Length : 5");
        row("include", "shop.kdx", false, "Format 1 Field 1 Include Terminating String : On");
        row("by string", "shop.kdx", false,
            "Format 1 Field 2 Devide Field by : Terminating String");
        row("terminating string", "shop.kdx", false,
            "Format 1 Field 2 Field Terminating String : [=]");
        row("additional field", "shop.kdx", false, "Format 1 Additional field 1 : [X]");
        row("sequence", "shop.kdx", false,
            "Format 1 Field Transmission Sequence : [F1] [F2] [AF1]");
        row("format 2 empty sequence", "shop.kdx", false,
            "Format 2 Field Transmission Sequence : (none)");
    }
    void showsSettingsAsTheWindowNamesThem()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, rs232);
        QFETCH(QString, line);
        const QStringList lines =
            ShowLines(Load(fixture), rs232 ? TInterface::Rs232 : TInterface::KbdWedge);
        // Looks for the whole line, so a right name with a wrong value fails, and then prints
        // every line there was.
        QVERIFY2(lines.contains(line), qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // everybit.kdx: option bits on and off side by side in every byte,
    // codes after a sequence's ending zero, numbers of every size.
    void showMatchesTheGoldenText_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<QString>("golden");
        QTest::newRow("shop") << "shop.kdx" << false << "shop-show.txt";
        QTest::newRow("every bit") << "everybit.kdx" << false << "everybit-show.txt";
        QTest::newRow("every bit rs232") << "everybit.kdx" << true << "everybit-show-rs232.txt";
    }
    void showMatchesTheGoldenText()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, rs232);
        QFETCH(QString, golden);
        QFile file(QStringLiteral(KDX_TEST_DATA "/") + golden);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        // Drops the empty piece after a final newline, and any blank line with it. The lists are
        // compared in full, so order and count matter as well as wording.
        const QStringList expected =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(ShowLines(Load(fixture), rs232 ? TInterface::Rs232 : TInterface::KbdWedge),
                 expected);
    }

    // Each bit of the byte map, flipped in everybit.kdx and in its inverse
    // (between them every bit is set once), is a difference in the setting
    // that the byte map puts there, and in no other: two settings swapped
    // in the program's table fail here.
    void everyBitIsADifferenceInItsOwnSetting_data()
    {
        QTest::addColumn<bool>("inverted");
        QTest::newRow("everybit.kdx") << false;
        QTest::newRow("everybit.kdx inverted") << true;
    }
    void everyBitIsADifferenceInItsOwnSetting()
    {
        QFETCH(bool, inverted);
        const TConfigImage fixture = Load(QStringLiteral("everybit.kdx"));
        const TConfigImage base = inverted ? fixtures::Inverted(fixture) : fixture;
        // The mask counts only for a row of one byte; a longer row owns every bit of its bytes. A
        // one-byte row with mask 0x30 owns bits 4 and 5, while a row of length 4 at address 2 owns
        // all of bytes 2 to 5.
        auto owns = [](const bytemap::TRow &r, int address, int bit) {
            const int mask = r.length == 1 ? r.mask : 0xFF;
            return address >= r.address && address < r.address + r.length && ((mask >> bit) & 1);
        };
        int flipped = 0;
        for (int a = 0; a < kImageSize; ++a) {
            for (int b = 0; b < 8; ++b) {
                // Names in owners may be reported, the one in must has to be. A field length going
                // from 5 to 4 changes the length alone; going from 1 to 0 it changes the division
                // too.
                QStringList owners, must;
                for (const bytemap::TRow &r : bytemap::Rows())
                    if (owns(r, a, b)) {
                        owners << QString::fromUtf8(r.name);
                        // A field's division changes only with the length's zero.
                        if (r.kind != 'd')
                            must << QString::fromUtf8(r.name);
                    }
                const QString where = QStringLiteral("byte %1 bit %2").arg(a).arg(b);
                // Exactly one row has to answer for each bit. With none, must.front() below would
                // have no element; two would mean that the map itself overlaps.
                QVERIFY2(must.size() == 1, qPrintable(where));
                TConfigImage other = base;
                other[a] ^= quint8(1 << b);
                QStringList named;
                for (const TSettingDiff &d : DiffImages(base, other, TInterface::KbdWedge))
                    named << d.name;
                QVERIFY2(named.contains(must.front()),
                         qPrintable(where + QStringLiteral(": ") + named.join(QStringLiteral(", "))));
                for (const QString &n : named)
                    QVERIFY2(owners.contains(n), qPrintable(where + QStringLiteral(": ") + n));
                ++flipped;
            }
        }
        // 80 bytes of 8 bits: the count shows that the loops really went through the whole image.
        QCOMPARE(flipped, 640);
    }

    // The same bytes, 0x0D and 0x1B, are worded in three ways. Bit 6 of byte 1 (0x40) is Direct
    // Scan Code: for the keyboard it turns key names into hex codes, while for RS232 the codes are
    // still named as characters.
    void codeModeFollowsDirectScanCodeAndInterface_data()
    {
        QTest::addColumn<int>("byte1");
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("keys") << 0x00 << false << "Prefix Code : [Enter] [Esc]";
        QTest::newRow("scan codes") << 0x40 << false << "Prefix Code : [0D] [1B]";
        QTest::newRow("rs232 ignores scan bit") << 0x40 << true << "Prefix Code : [CR] [ESC]";
    }
    void codeModeFollowsDirectScanCodeAndInterface()
    {
        QFETCH(int, byte1);
        QFETCH(bool, rs232);
        QFETCH(QString, prefix);
        const TConfigImage image = Bytes({{1, byte1}, {2, 0x0D}, {3, 0x1B}});
        QVERIFY(ShowLines(image, rs232 ? TInterface::Rs232 : TInterface::KbdWedge).contains(prefix));
    }

    // 250 fits the byte but not the window's field, which ends at 200, so the line has to give
    // both numbers.
    void delayAboveTheFieldsRangeIsShownAsStored()
    {
        const QStringList lines = ShowLines(Bytes({{0, 250}}), TInterface::KbdWedge);
        QVERIFY(lines.contains(QStringLiteral("Inter-Character Delay : 250 (the window shows 200)")));
    }

    void equalImagesHaveNoDifference()
    {
        const TConfigImage image = fixtures::RandomImage(7);
        QVERIFY(DiffImages(image, image, TInterface::KbdWedge).isEmpty());
    }

    // Every bit of the image is some setting's: flipping any one is a difference.
    void everyBitIsOneSettingsDifference()
    {
        const TConfigImage base = fixtures::RandomImage(11);
        for (int a = 0; a < kImageSize; ++a) {
            for (int b = 0; b < 8; ++b) {
                TConfigImage other = base;
                other[a] ^= quint8(1 << b);
                const QList<TSettingDiff> d = DiffImages(base, other, TInterface::KbdWedge);
                QVERIFY2(!d.isEmpty(), qPrintable(QStringLiteral("byte %1 bit %2").arg(a).arg(b)));
                // Holds DiffImages() against SettingsAt() instead of the byte map: a setting
                // reported for a changed byte must be among the names given for its address.
                for (const TSettingDiff &s : d)
                    QVERIFY2(SettingsAt(a).contains(s.name), qPrintable(s.name));
            }
        }
    }

    // Each value replaces a whole byte of default.kdx and yet may change one setting only, so the
    // other bits must equal the file's. A new row or a changed default.kdx has to keep to this, or
    // the count of differences is no longer 1.
    void diffNamesTheSettingWithBothValues_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("volume") << 1 << 0x30 << "Buzzer Volume" << "Medium" << "Maximum";
        QTest::newRow("delay") << 0 << 7 << "Inter-Character Delay" << "0" << "7";
        QTest::newRow("postfix") << 10 << 0x09 << "Postfix Code" << "[Enter]" << "[Tab]";
        QTest::newRow("track") << 14 << 0x60 << "Enable Track 1 Reading" << "On" << "Off";
        QTest::newRow("format 2 min") << 20 << 3 << "Format 2 Min Length" << "0" << "3";
        QTest::newRow("format 2 three track")
            << 79 << 0x80 << "Format 2 Three Track" << "Off" << "On";
    }
    void diffNamesTheSettingWithBothValues()
    {
        QFETCH(int, address);
        QFETCH(int, value);
        QFETCH(QString, name);
        QFETCH(QString, a);
        QFETCH(QString, b);
        const TConfigImage base = Load(QStringLiteral("default.kdx"));
        TConfigImage other = base;
        other[address] = quint8(value);
        const QList<TSettingDiff> d = DiffImages(base, other, TInterface::KbdWedge);
        QCOMPARE(d.size(), 1);
        // The extra parentheses make the braces one macro argument; without them the preprocessor
        // would split at the commas.
        QCOMPARE(d.front(), (TSettingDiff{name, a, b}));
    }

    // The sequence ends at the zero in byte 3, so both prefixes read [A] (0x41) and would look
    // alike although byte 4 differs. The four bytes from 2 to 5 are therefore added in hex.
    void hiddenBytesAfterTheEndingZeroShowAsBytes()
    {
        const TConfigImage a = Bytes({{2, 0x41}, {3, 0x00}, {4, 0x42}});
        const TConfigImage b = Bytes({{2, 0x41}, {3, 0x00}, {4, 0x43}});
        const QList<TSettingDiff> d = DiffImages(a, b, TInterface::KbdWedge);
        QCOMPARE(d.size(), 1);
        QCOMPARE(d.front().name, QStringLiteral("Prefix Code"));
        QCOMPARE(d.front().a, QStringLiteral("[A] (bytes 41 00 42 00)"));
        QCOMPARE(d.front().b, QStringLiteral("[A] (bytes 41 00 43 00)"));
    }

    // The prefix would be worded [Enter] for one image and [0D] for the other. Sequences must be
    // compared by their stored bytes, or this one change would be reported twice.
    void modeChangeAloneIsNotASequenceDifference()
    {
        // Only "Direct Scan Code" differs; the prefix bytes are the same.
        const TConfigImage a = Bytes({{2, 0x0D}});
        const TConfigImage b = Bytes({{1, 0x40}, {2, 0x0D}});
        const QList<TSettingDiff> d = DiffImages(a, b, TInterface::KbdWedge);
        QCOMPARE(d.size(), 1);
        QCOMPARE(d.front().name, QStringLiteral("Direct Scan Code"));
    }

    // One byte can belong to several settings: byte 54 holds a field's length and its include
    // option, and the division follows from the length. Unused bits have a name as well, so a
    // change in them can be reported.
    void settingsAtAnAddress()
    {
        QCOMPARE(SettingsAt(0), QStringList{QStringLiteral("Inter-Character Delay")});
        QVERIFY(SettingsAt(1).contains(QStringLiteral("Buzzer Volume")));
        QVERIFY(SettingsAt(1).contains(QStringLiteral("Decode JIS II Magnetic Card")));
        QCOMPARE(SettingsAt(54),
                 (QStringList{QStringLiteral("Format 2 Field 2 Devide Field by"),
                              QStringLiteral("Format 2 Field 2 Field Length"),
                              QStringLiteral("Format 2 Field 2 Include Terminating String")}));
        QVERIFY(SettingsAt(79).contains(QStringLiteral("Unused Bits")));
    }

    void defaultSetupIsFoundAsTheWindowFindsIt()
    {
        QTemporaryDir home, work;
        QVERIFY(home.isValid() && work.isValid());
        // Must be set before the folders are asked for; otherwise the user's own configuration
        // folder would be searched.
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        auto write = [](const QString &path) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(WriteSetupFile(path, TConfigImage{}).ok);
        };
        const QString inConfig = home.path() + QStringLiteral("/kdxcfg/default.kdx");
        const QStringList folders = DefaultSetupFolders();
        // value() gives an empty string past the end, so a list that is too short fails the
        // comparison and does not stop the program.
        QCOMPARE(folders.value(0), work.path());
        QCOMPARE(folders.value(1), home.path() + QStringLiteral("/kdxcfg"));
        QVERIFY(folders.size() > 2);

        // Written while the current folder is still empty, so the search has to go on to the
        // second folder; the later file then has to win over this one.
        write(inConfig);
        QCOMPARE(FindDefaultSetup(), inConfig);
        // The current folder comes first.
        write(work.filePath(QStringLiteral("default.kdx")));
        // Compared as canonical paths, because the same file can be reached by differently written
        // paths, for instance through a symbolic link.
        QCOMPARE(QFileInfo(FindDefaultSetup()).canonicalFilePath(),
                 QFileInfo(work.filePath(QStringLiteral("default.kdx"))).canonicalFilePath());
        // Leaves the temporary folder before work goes out of scope and removes it.
        QVERIFY(QDir::setCurrent(old));
        qunsetenv("XDG_CONFIG_HOME");
    }
};

QTEST_GUILESS_MAIN(TestWords)
#include "tst_words.moc"
