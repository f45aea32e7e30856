// The setup as text (TOML and JSON) that kdxctl export writes and write,
// apply, verify and diff read back: exact round trips of any image, golden
// files, the values as the window shows them, setups that name only some
// settings, one error line with the place and what was expected, texts far
// beyond any setup refused unread, and a setup that names no setting refused
// by every kdxctl command before any port opens.

#include "core/textsetup.h"
#include "ctlutil.h"
#include "fixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// No slash at the end: Load and Golden add it.
const QString kData = QStringLiteral(KDX_TEST_DATA);

// Ends the whole run on a bad fixture. QVERIFY is no help here, as it returns without a value, and
// some calls come from _data functions, before any test body runs.
TConfigImage Load(const QString &name)
{
    TConfigImage image{};
    const TFileResult r = ReadSetupFile(kData + QLatin1Char('/') + name, image);
    if (!r.ok)
        qFatal("fixture %s: %s", qPrintable(name), qPrintable(r.error));
    return image;
}

// Only warns when the file is missing: the empty text returned then fails the comparison with the
// export.
QByteArray Golden(const QString &name)
{
    QFile f(kData + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        qWarning("golden file %s missing", qPrintable(name));
    return f.readAll();
}

// An image whose bytes are often 0 and small, so that code sequences end early
// (bytes after the ending zero), fields are divided both ways and transmission
// slots are empty in the middle.
TConfigImage MixedImage(QRandomGenerator &random)
{
    // The image starts uninitialised and the loop sets each byte. About a quarter become 0, a
    // quarter 1 to 15 (the upper bound of bounded() is excluded) and half any value. A byte of 1
    // to 15 also leaves the high half zero, which makes an empty transmission slot.
    TConfigImage image;
    for (quint8 &b : image) {
        switch (random.bounded(4)) {
        case 0:
            b = 0;
            break;
        case 1:
            b = quint8(random.bounded(1, 16));
            break;
        default:
            b = quint8(random.bounded(256));
        }
    }
    return image;
}

// A caller that passes `error` expects a fault and checks it; for the others the fault goes to the
// test's log, as they only see an empty result. The source is called "t.toml" for JSON too, since
// the format is told by content, and messages begin with that name.
std::optional<TTextSetup> Parse(const QByteArray &text, TTextError *error = nullptr,
                                TInterface iface = TInterface::KbdWedge)
{
    TTextError e;
    std::optional<TTextSetup> s = ParseTextSetup(text, QStringLiteral("t.toml"), iface, &e);
    if (error)
        *error = e;
    else if (!s)
        qWarning("%s", qPrintable(e.text()));
    return s;
}

// `part` `count` times, `between` between them.
QByteArray Repeated(const QByteArray &part, int count, const QByteArray &between = {})
{
    // Repeated("a", 3, ".") gives "a.a.a": the separator goes before each part but the first. The
    // space reserved is one separator more than needed; for 50,000 parts it saves growing the
    // array again and again.
    QByteArray out;
    out.reserve((part.size() + between.size()) * count);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += between;
        out += part;
    }
    return out;
}

// Returns the path even if the write fails, with a warning in the log; the file is closed by then.
QString WriteText(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qWarning("cannot write %s", qPrintable(f.fileName()));
    return f.fileName();
}

// Fills the whole image first and then sets the listed addresses, so Bytes({{1, 0x20}}) is all
// zero but byte 1. Addresses are not checked and must be below 80.
TConfigImage Bytes(std::initializer_list<std::pair<int, int>> values, quint8 fill = 0)
{
    TConfigImage image;
    image.fill(fill);
    for (const auto &[a, v] : values)
        image[a] = quint8(v);
    return image;
}

} // namespace

// The tests share no state: each builds its own images and texts, and the kdxctl runs have their
// own folder and simulated reader. Most tests are driven by tables, so a new case is usually one
// more row.
class TestTextSetup : public QObject
{
    Q_OBJECT

private slots:
    void tellsTheFormatsApartByContent_data()
    {
        // The rows fix the rule by the first character that is not blank: a digit, a sign or "$"
        // means .KDX, "{" means JSON, and a letter, "#" or "[" means TOML. A text with nothing in
        // it counts as .KDX, and a byte order mark is skipped.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("format");
        QTest::newRow("kdx") << QByteArray(" 10 34 65\r\n") << int(TSetupFormat::Kdx);
        QTest::newRow("kdx hex") << QByteArray("$FF 1") << int(TSetupFormat::Kdx);
        QTest::newRow("kdx signed") << QByteArray("\t-1 2") << int(TSetupFormat::Kdx);
        QTest::newRow("empty kdx") << QByteArray() << int(TSetupFormat::Kdx);
        QTest::newRow("blank kdx") << QByteArray(" \r\n\t ") << int(TSetupFormat::Kdx);
        QTest::newRow("toml") << QByteArray("buzzer_volume = \"Off\"\n") << int(TSetupFormat::Toml);
        QTest::newRow("toml comment") << QByteArray("# x\n") << int(TSetupFormat::Toml);
        QTest::newRow("toml table") << QByteArray("\n[format1]\n") << int(TSetupFormat::Toml);
        QTest::newRow("json") << QByteArray("  {\"buzzer_volume\": \"Off\"}")
                              << int(TSetupFormat::Json);
        QTest::newRow("json after bom") << QByteArray("\xEF\xBB\xBF{}") << int(TSetupFormat::Json);
    }
    void tellsTheFormatsApartByContent()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, format);
        QCOMPARE(int(SniffSetupFormat(text)), format);
    }

    // Any 80 bytes, written as TOML or JSON in either interface's names, read
    // back as the same 80 bytes, and the text names every bit.
    void roundTripsEveryImage_data()
    {
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<bool>("json");
        QTest::newRow("toml kbd") << false << false;
        QTest::newRow("toml rs232") << true << false;
        QTest::newRow("json kbd") << false << true;
        QTest::newRow("json rs232") << true << true;
    }
    void roundTripsEveryImage()
    {
        QFETCH(bool, rs232);
        QFETCH(bool, json);
        const TInterface iface = rs232 ? TInterface::Rs232 : TInterface::KbdWedge;
        // The seed is fixed, so each run goes through the same images and the number in a failure
        // message leads back to the same one.
        QRandomGenerator random(20261222);
        for (int n = 0; n < 1500; ++n) {
            // Odd rounds take evenly random bytes, even rounds the images with many zeros; evenly
            // random bytes alone would seldom end a code sequence early.
            const TConfigImage image =
                n % 2 ? fixtures::RandomImage(random) : MixedImage(random);
            const QByteArray text =
                json ? QJsonDocument(ExportJsonSettings(image, iface)).toJson()
                     : ExportToml(image, iface, QStringLiteral("test"));
            TTextError e;
            // Read with the other interface as the fallback: the text's own
            // "interface" must decide.
            const std::optional<TTextSetup> s = Parse(
                text, &e, rs232 ? TInterface::KbdWedge : TInterface::Rs232);
            QVERIFY2(s, qPrintable(QStringLiteral("image %1: %2\n%3")
                                       .arg(n)
                                       .arg(e.text(), QString::fromUtf8(text))));
            // A bit that no key of the text names would make the setup incomplete, even where its
            // value happened to come out right.
            QVERIFY2(s->complete(), qPrintable(QString::number(n)));
            QVERIFY2(s->image() == image, qPrintable(QString::fromUtf8(text)));
            // Put on any other image, a whole setup gives the same bytes.
            TConfigImage other = fixtures::RandomImage(random);
            // The target is random, so a bit that putOn leaves alone would very likely differ from
            // the image in one of the rounds.
            s->putOn(other);
            QVERIFY(other == image);
        }
    }

    void roundTripsTheEdges_data()
    {
        QTest::addColumn<TConfigImage>("image");
        QTest::newRow("all zero") << TConfigImage{};
        QTest::newRow("all 0xFF") << Bytes({}, 0xFF);
        // The prefix takes bytes 2 to 5. The sequence ends at the 0 in byte 3, and 0x42 and 0x43
        // behind it must come back all the same.
        QTest::newRow("bytes after the end") << Bytes({{2, 0x41}, {3, 0}, {4, 0x42}, {5, 0x43}});
        // The ending 0 is the first byte, so the sequence is empty while byte 5 still holds a 7
        // that has to be kept.
        QTest::newRow("empty prefix with bytes after") << Bytes({{2, 0}, {5, 7}});
        // A name that stands for two codes cannot be read back to the right one, so such codes
        // have to be written as numbers.
        QTest::newRow("names two codes share") << Bytes({{2, 10}, {3, 30}, {4, 31}});
        QTest::newRow("codes outside the mode") << Bytes({{6, 0xA0}, {7, 0xFF}});
        // The window shows at most 200, but the text has to carry the byte as it is.
        QTest::newRow("delay above 200") << Bytes({{0, 230}});
        // Bit 3 of byte 14 and bits 4 and 5 of byte 79 belong to no setting of the window; the
        // [unused] table keeps them.
        QTest::newRow("unused bits") << Bytes({{14, 0x08}, {79, 0x30}});
        // The low seven bits are the length and 0x80 is the include flag: 0x80 is length 0 with
        // the flag, 0x05 length 5 without it, 0xFF length 127 with it.
        QTest::newRow("length 0 with include") << Bytes({{25, 0x80}, {28, 0x05}, {31, 0xFF}});
        // Each byte holds two slots, the high half first: 1, 0, 2, 9, 15, 0. The empty slot
        // between used ones must not end the sequence.
        QTest::newRow("transmission gap") << Bytes({{46, 0x10}, {47, 0x29}, {48, 0xF0}});
        // 0x1F and 0x60 lie just below 0x20 and just above 0x5F.
        QTest::newRow("card chars outside") << Bytes({{17, 0x1F}, {18, 0x60}, {26, 0x41}});
        QTest::newRow("ascending") << Load(QStringLiteral("ascending.kdx"));
    }
    void roundTripsTheEdges()
    {
        QFETCH(TConfigImage, image);
        // Parse is given no interface and falls back to KBD Wedge, so the RS232 round also depends
        // on the "interface" line of the text.
        for (TInterface iface : {TInterface::KbdWedge, TInterface::Rs232}) {
            const QByteArray text = ExportToml(image, iface, QStringLiteral("edge"));
            const std::optional<TTextSetup> s = Parse(text);
            QVERIFY2(s && s->complete() && s->image() == image, text.constData());
        }
    }

    // The golden files were checked by hand against the window: the shop's
    // setup in KBD Wedge names, and an image full of odd bytes in RS232.
    void writesTheGoldenFiles_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<QString>("golden");
        QTest::newRow("shop") << "shop.kdx" << false << "shop.toml";
        QTest::newRow("ascending rs232") << "ascending.kdx" << true << "ascending-rs232.toml";
    }
    void writesTheGoldenFiles()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, rs232);
        QFETCH(QString, golden);
        const TConfigImage image = Load(fixture);
        const QByteArray text = ExportToml(image, rs232 ? TInterface::Rs232 : TInterface::KbdWedge,
                                           fixture);
        // The whole text has to agree, comments and spacing included, so a change in the layout of
        // the export means new golden files.
        QCOMPARE(QString::fromUtf8(text), QString::fromUtf8(Golden(golden)));
        // Reads the golden file itself. The RS232 one comes out right only if its own "interface"
        // line overrides the KBD Wedge fallback.
        const std::optional<TTextSetup> s = Parse(Golden(golden));
        QVERIFY(s && s->complete());
        QCOMPARE(s->image(), image);
    }

    // Values as the window shows them; code sequences in the stated mode.
    void writesValuesAsTheWindowShowsThem_data()
    {
        QTest::addColumn<TConfigImage>("image");
        QTest::addColumn<bool>("rs232");
        QTest::addColumn<QString>("line");
        // Lets the rows give the line as a plain literal. `line` is only the beginning of the
        // expected line: a row can leave out the comment behind the value or include it to check
        // that too.
        auto row = [](const char *name, TConfigImage image, bool rs232, const char *line) {
            QTest::newRow(name) << image << rs232 << QString::fromUtf8(line);
        };
        row("interface", TConfigImage{}, false, "interface = \"KBD Wedge\"");
        row("interface rs232", TConfigImage{}, true, "interface = \"RS232\"");
        // 0x20 is 2 in bits 4 and 5, the third of the choices "Off", "Minimum", "Medium" and
        // "Maximum".
        row("volume", Bytes({{1, 0x20}}), false,
            "buzzer_volume = \"Medium\"                 # Buzzer Volume :");
        row("volume max", Bytes({{1, 0x30}}), false, "buzzer_volume = \"Maximum\"");
        row("delay", Bytes({{0, 10}}), false,
            "inter_character_delay = 10               # Inter-Character Delay :");
        // The value written is the byte's own 250, with the window's limit only in the comment;
        // writing 200 would lose it on the way back.
        row("delay beyond", Bytes({{0, 250}}), false,
            "inter_character_delay = 250              # Inter-Character Delay : (the window "
            "shows 200)");
        row("check box", Bytes({{1, 0x02}}), false,
            "transmit_start_stop_characters = \"On\"    # Transmit Start/Stop Characters");
        // 0xFD is each bit but 0x02, so "Off" here shows that the neighbouring bits have no say.
        row("check box off", Bytes({{1, 0xFD}}), false,
            "transmit_start_stop_characters = \"Off\"");
        row("track", Bytes({{14, 0x40}}), false, "enable_track3_reading = \"On\"");
        row("prefix ascii", Bytes({{2, 0x02}, {3, 0x41}, {4, 0x03}}), true,
            "prefix_code = \"[STX] [A] [ETX] \"         # Prefix Code :");
        // Key names where the row above has ASCII names, and a prefix that fills its four bytes
        // and so has no ending 0.
        row("prefix keys", Bytes({{2, 0x0D}, {3, 0x80}, {4, 0x7F}, {5, 0x20}}), false,
            "prefix_code = \"[Enter] [Ctrl-@] [Delay] [Space] \"");
        // Bit 0x40 of byte 1 turns direct scan codes on, and the codes are then written as two
        // hexadecimal digits instead of key names.
        row("scan codes", Bytes({{1, 0x40}, {6, 0x0D}, {7, 0xAB}}), false,
            "interfix_code = \"[0D] [AB] \"");
        row("empty", TConfigImage{}, false, "postfix_code = \"\"");
        // Inside a TOML string a quote and a backslash need a backslash before them, which doubles
        // the escapes in this literal.
        row("quote and backslash", Bytes({{10, '"'}, {11, '\\'}}), true,
            "postfix_code = \"[\\\"] [\\\\] \"");
        // One code without a name of its own turns the whole sequence into numbers, so 65 is
        // written as such although [A] would do.
        row("codes two names share", Bytes({{2, 30}, {3, 65}}), false, "prefix_code = [30, 65]");
        // 0x80 is [Ctrl-@] among the key names but has no name in RS232.
        row("code outside the mode", Bytes({{2, 0x80}}), true, "prefix_code = [128]");
        // The 0 in byte 11 ends the postfix after one code, and the bytes left over, 12 and 13,
        // get a line of their own.
        row("bytes after the end", Bytes({{10, 0x0D}, {11, 0}, {12, 0x42}, {13, 0x43}}), false,
            "postfix_code = [66, 67]                  # Postfix Code: bytes 12 to 13, after the "
            "ending 0");
        row("format table", Bytes({{79, 0x01}}), false, "[format1]");
        row("format track", Bytes({{79, 0x01}}), false, "single_track = \"On\"");
        row("field table", TConfigImage{}, false, "[format2.field4]");
        // 0x85 is the include flag 0x80 plus length 5. A length above 0 means the field is divided
        // by length, so this one byte gives the three keys checked here and in the next two rows.
        row("division length", Bytes({{28, 0x85}}), false,
            "divide = \"Length\"                        # Devide Field by :");
        row("field length", Bytes({{28, 0x85}}), false, "length = 5");
        row("include", Bytes({{28, 0x85}}), false, "include_terminating_string = \"On\"");
        // The same byte with length 0: the field now ends at its terminating string.
        row("division string", Bytes({{28, 0x80}}), false, "divide = \"Terminating String\"");
        row("matching string", Bytes({{17, '%'}, {18, 'B'}}), false,
            "matching_string = \"[%] [B] \"");
        row("card char space", Bytes({{26, 0x20}}), false,
            "terminating_string = \"[Space] \"");
        row("additional field", Bytes({{37, 0x09}}), false, "additional_field1 = \"[Tab] \"");
        // 0x12 and 0x60 are the slots 1, 2, 6 and 0. 1 and 2 are [F1] and [F2], 6 is [AF1], and
        // the empty slots at the end are not written.
        row("transmission", Bytes({{46, 0x12}, {47, 0x60}}), false,
            "transmission_sequence = \"[F1] [F2] [AF1] \"");
        // Slot 10 has no name, so the sequence is written as numbers, as with the codes.
        row("transmission numbers", Bytes({{46, 0x1A}}), false,
            "transmission_sequence = [1, 10]");
        row("unused table", TConfigImage{}, false, "[unused]");
        // A bit that no setting uses is named by its byte and bit and written as a number, not
        // "On" or "Off".
        row("unused bit", Bytes({{14, 0x08}}), false,
            "byte14_bit3 = 1                          # byte 14 bit 3");
    }
    void writesValuesAsTheWindowShowsThem()
    {
        QFETCH(TConfigImage, image);
        QFETCH(bool, rs232);
        QFETCH(QString, line);
        const QString text = QString::fromUtf8(
            ExportToml(image, rs232 ? TInterface::Rs232 : TInterface::KbdWedge, "x.KDX"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        bool found = false;
        for (const QString &l : lines)
            found = found || l.startsWith(line);
        // A failure shows the whole text, as the line looked for may differ only in its spacing.
        QVERIFY2(found, qPrintable(line + QStringLiteral("\n---\n") + text));
    }

    // The TOML text and the JSON object carry the same keys and values.
    void jsonHoldsTheSameKeys()
    {
        const TConfigImage image = Load(QStringLiteral("shop.kdx"));
        const QJsonObject o = ExportJsonSettings(image, TInterface::KbdWedge);
        QCOMPARE(o.value(QStringLiteral("interface")).toString(), QStringLiteral("KBD Wedge"));
        QCOMPARE(o.value(QStringLiteral("buzzer_volume")).toString(), QStringLiteral("Medium"));
        QCOMPARE(o.value(QStringLiteral("inter_character_delay")).toInt(), 10);
        QCOMPARE(o.value(QStringLiteral("prefix_code")).toString(), QStringLiteral("[A] "));
        // Byte 28 of the shop's image is 0: length 0, and so division at the terminating string.
        QCOMPARE(o.value(QStringLiteral("format1.field2.length")).toInt(), 0);
        QCOMPARE(o.value(QStringLiteral("format1.field2.divide")).toString(),
                 QStringLiteral("Terminating String"));
        QCOMPARE(o.value(QStringLiteral("unused.byte79_bit4")).toInt(), 0);
        // Every key of the TOML text, and no other.
        const std::optional<TTextSetup> fromToml =
            Parse(ExportToml(image, TInterface::KbdWedge, "shop"));
        QVERIFY(fromToml);
        // The two lists come in different orders, so both are sorted before they are compared.
        // "interface" has to be among the keys of the TOML text, since the JSON object holds it.
        QStringList keys = fromToml->keys();
        keys.sort();
        QStringList jsonKeys = o.keys();
        jsonKeys.sort();
        QCOMPARE(jsonKeys, keys);
    }

    // JSON as the Ansible module passes it: flat dotted keys, nested objects,
    // or what export --json printed.
    void readsJsonInEveryForm_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("flat") << QByteArray(
            R"({"buzzer_volume": "Maximum", "format1.field2.length": 5})");
        QTest::newRow("nested") << QByteArray(
            R"({"buzzer_volume": "Maximum", "format1": {"field2": {"length": 5}}})");
        // The settings are taken from the "settings" object, and the members around it are not
        // treated as unknown keys. The output of an export can thus be fed back unedited.
        QTest::newRow("export output") << QByteArray(
            R"({"command": "export", "exit_status": 0, "source": "x",
                "settings": {"buzzer_volume": "Maximum", "format1.field2.length": 5}})");
        QTest::newRow("toml") << QByteArray("buzzer_volume = \"Maximum\"\n"
                                            "[format1.field2]\nlength = 5\n");
        // "maximum" in small letters must be accepted: choices are matched without regard to case.
        QTest::newRow("toml dotted") << QByteArray("buzzer_volume = \"maximum\"\n"
                                                   "format1.field2.length = 5\n");
    }
    void readsJsonInEveryForm()
    {
        QFETCH(QByteArray, text);
        const std::optional<TTextSetup> s = Parse(text);
        QVERIFY(s);
        QVERIFY(!s->complete());
        TConfigImage image = Bytes({}, 0x00);
        image[28] = 0x80; // include the terminating string, divided at it
        s->putOn(image);
        // The length owns the low seven bits of byte 28 only, so the include flag set above stays:
        // 0x80 and 5 make 0x85. "Maximum" is 3 in bits 4 and 5, 0x30.
        TConfigImage expected{};
        expected[1] = 0x30;
        expected[28] = 0x85;
        QCOMPARE(image, expected);
    }

    // A setup that names some settings changes only their bits.
    void partialSetupChangesOnlyItsBits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<QList<int>>("masks");
        QTest::addColumn<QList<int>>("values");
        // The three lists run in parallel: the byte at a[k] may change only in the bits of m[k],
        // and those must become v[k].
        auto row = [](const char *name, const char *text, QList<int> a, QList<int> m,
                      QList<int> v) { QTest::newRow(name) << QByteArray(text) << a << m << v; };
        row("volume", "buzzer_volume = \"Minimum\"", {1}, {0x30}, {0x10});
        row("check box", "reverse_track_alignment = \"On\"", {1}, {0x04}, {0x04});
        row("check box bool", "reverse_track_alignment = false", {1}, {0x04}, {0x00});
        row("track 1", "enable_track1_reading = \"Off\"", {14}, {0x10}, {0x00});
        row("driver", "decode_usa_driver_license = \"On\"", {14}, {0x80}, {0x80});
        row("delay", "inter_character_delay = 255", {0}, {0xFF}, {255});
        // Naming a sequence takes all its four bytes: the codes, the ending 0, and 0 in the rest,
        // so nothing of the old sequence stays behind.
        row("prefix rs232", "interface = \"RS232\"\nprefix_code = \"[STX][A]\"", {2, 3, 4, 5},
            {0xFF, 0xFF, 0xFF, 0xFF}, {2, 0x41, 0, 0});
        row("prefix numbers", "prefix_code = [13, 10]", {2, 3, 4, 5}, {0xFF, 0xFF, 0xFF, 0xFF},
            {13, 10, 0, 0});
        // 13 and its ending 0 fill bytes 2 and 3, so the bytes after the end go to 4 and 5.
        row("prefix and bytes after", "prefix_code = [13]\nafter_end.prefix_code = [7, 8]",
            {2, 3, 4, 5}, {0xFF, 0xFF, 0xFF, 0xFF}, {13, 0, 7, 8});
        // What a code name means depends on the scan code setting, so a text that uses names in
        // KBD Wedge states it, and bit 0x40 of byte 1 changes along with the codes.
        row("key names with scan code off",
            "direct_scan_code = \"Off\"\npostfix_code = \"[Enter] \"", {1, 10, 11, 12, 13},
            {0x40, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 13, 0, 0, 0});
        row("scan codes", "direct_scan_code = \"On\"\ninterfix_code = \"[E0] [4A] \"",
            {1, 6, 7, 8, 9}, {0x40, 0xFF, 0xFF, 0xFF, 0xFF}, {0x40, 0xE0, 0x4A, 0, 0});
        row("format 2 min", "[format2]\nmin_length = 12", {20}, {0xFF}, {12});
        // Byte 79 serves both formats: this bit is 0x80 for format 2, while the next row's is 0x02
        // for format 1.
        row("format 2 three track", "format2.three_track = \"On\"", {79}, {0x80}, {0x80});
        row("format 1 dual track", "format1.dual_track = \"On\"", {79}, {0x02}, {0x02});
        // Division at the string is stored as length 0, so the old length goes; the mask 0x7F
        // leaves the include flag out.
        row("division string clears the length",
            "format1.field3.divide = \"Terminating String\"", {31}, {0x7F}, {0});
        row("division with length", "[format1.field3]\ndivide = \"Length\"\nlength = 9", {31},
            {0x7F}, {9});
        row("include", "format2.field1.include_terminating_string = \"On\"", {51}, {0x80},
            {0x80});
        row("terminating string", "format2.field4.terminating_string = \"[;]\"", {61, 62},
            {0xFF, 0xFF}, {';', 0});
        // [F4] [AF3] [F1] are the slots 4, 8 and 1, packed as 0x48 and 0x10. The remaining three
        // bytes are cleared too.
        row("transmission", "format1.transmission_sequence = \"[F4] [AF3] [F1] \"",
            {46, 47, 48, 49, 50}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x48, 0x10, 0, 0, 0});
        // A 0 is allowed here, unlike in a list of codes, and leaves a slot empty: 1, 0 and 9
        // become 0x10 and 0x90.
        row("transmission numbers", "format2.transmission_sequence = [1, 0, 9]",
            {72, 73, 74, 75, 76}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x10, 0x90, 0, 0, 0});
        row("additional field rs232", "interface = \"RS232\"\nformat1.additional_field3 = \"[CR]\"",
            {43, 44, 45}, {0xFF, 0xFF, 0xFF}, {13, 0, 0});
        row("unused bit", "unused.byte79_bit5 = 1", {79}, {0x20}, {0x20});
    }
    void partialSetupChangesOnlyItsBits()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, addresses);
        QFETCH(QList<int>, masks);
        QFETCH(QList<int>, values);
        const std::optional<TTextSetup> s = Parse(text);
        QVERIFY(s);
        QVERIFY(!s->complete());
        QRandomGenerator random(7);
        // Many different images are needed because a wrongly written bit goes unnoticed wherever
        // the old image had the same value.
        for (int n = 0; n < 200; ++n) {
            const TConfigImage before = fixtures::RandomImage(random);
            TConfigImage after = before;
            s->putOn(after);
            for (int a = 0; a < kImageSize; ++a) {
                // An address that is not listed keeps mask 0: the first comparison then covers the
                // whole byte and the second compares 0 with 0.
                int mask = 0, value = 0;
                for (qsizetype k = 0; k < addresses.size(); ++k)
                    if (addresses[k] == a) {
                        mask = masks[k];
                        value = values[k];
                    }
                QCOMPARE(after[a] & ~mask & 0xFF, before[a] & ~mask & 0xFF);
                QCOMPARE(after[a] & mask, value);
            }
        }
    }

    // One fault, with its place (line, column) and what was expected.
    void reportsTheFaultWithItsPlace_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("says");
        // Lines and columns count from 1. A wrong key is placed at the key's last part, a wrong
        // value at the value: in "buzzer_volume = 2" that is column 17.
        auto row = [](const char *name, const char *text, int line, int column,
                      QStringList says) {
            QTest::newRow(name) << QByteArray(text) << line << column << says;
        };
        row("unknown key", "\nbuzer_volume = \"Medium\"\n", 2, 1,
            {"buzer_volume: unknown key", "did you mean \"buzzer_volume\"?"});
        row("unknown key in a table", "[format1.field2]\nlenght = 5\n", 2, 1,
            {"format1.field2.lenght: unknown key", "\"format1.field2.length\""});
        row("unknown table", "[format3]\nmin_length = 1\n", 2, 1,
            {"format3.min_length", "\"format1.min_length\""});
        row("choice", "buzzer_volume = \"Loud\"", 1, 17,
            {"buzzer_volume:", "\"Off\"", "\"Minimum\"", "\"Medium\"", "\"Maximum\"", "Loud"});
        row("choice as a number", "buzzer_volume = 2", 1, 17, {"buzzer_volume:", "\"Medium\""});
        row("on off", "direct_scan_code = \"yes\"", 1, 20, {"direct_scan_code:", "On", "Off"});
        row("delay out of range", "inter_character_delay = 256", 1, 25,
            {"inter_character_delay:", "0 to 255"});
        row("negative", "[format1]\nmax_length = -1", 2, 14, {"format1.max_length:", "0 to 255"});
        // Only seven bits hold a field's length, since the eighth is the include flag; hence 127
        // and not 255.
        row("field length out of range", "format2.field1.length = 128", 1, 25,
            {"format2.field1.length:", "0 to 127"});
        row("fraction", "inter_character_delay = 1.5", 1, 25,
            {"inter_character_delay:", "a number with a fraction"});
        row("code name not in rs232", "interface = \"RS232\"\nprefix_code = \"[Enter] \"", 2, 15,
            {"prefix_code:", "[Enter]"});
        row("code name not in kbd", "direct_scan_code = \"Off\"\nprefix_code = \"[STX]\"", 2, 15,
            {"prefix_code:", "[STX]"});
        row("card char", "format1.matching_string = \"[a]\"", 1, 27,
            {"format1.matching_string:", "[a]"});
        // A sequence has four bytes, and five codes must be refused, not cut short.
        row("too many codes", "interface = \"RS232\"\npostfix_code = \"[A][B][C][D][E]\"", 2, 16,
            {"postfix_code:", "4"});
        // The same name could stand for a key or not be valid at all, depending on
        // direct_scan_code. The text does not state it, so it has to, or give the codes as
        // numbers.
        row("names without the scan code setting", "prefix_code = \"[Enter] \"", 1, 15,
            {"prefix_code:", "direct_scan_code", "numbers"});
        // A 0 would end the sequence there and then. The message points to after_end, where bytes
        // behind the end belong; column 20 is the 0 itself, not the list.
        row("code number 0", "prefix_code = [65, 0, 66]", 1, 20,
            {"prefix_code:", "1 to 255", "after_end"});
        row("code number too big", "prefix_code = [256]", 1, 16, {"prefix_code:", "1 to 255"});
        row("list of strings", "prefix_code = [\"[A]\"]", 1, 16,
            {"prefix_code:", "whole number"});
        row("first bad element of a list", "prefix_code = [65, \"x\", \"y\"]", 1, 20,
            {"prefix_code:", "whole number"});
        // "after_end." takes ten characters, and the place is that of the last part of the key,
        // column 11. Without the sequence it is unknown where its end lies.
        row("bytes after without the sequence", "after_end.prefix_code = [1]", 1, 11,
            {"after_end.prefix_code:", "prefix_code"});
        // Two codes and the ending 0 use three of the four bytes, which leaves room for one.
        row("too many bytes after", "prefix_code = [1, 2]\nafter_end.prefix_code = [3, 4]", 2, 25,
            {"after_end.prefix_code:", "at most 1"});
        row("interface", "interface = \"USB\"", 1, 13,
            {"interface:", "\"KBD Wedge\"", "\"RS232\""});
        // Length 0 stands for the terminating string in the image, so "Length" means nothing
        // without a length.
        row("division length without length", "format1.field1.divide = \"Length\"", 1, 25,
            {"format1.field1.divide:", "format1.field1.length"});
        // The two lines contradict each other; the fault is placed at the value of divide, not at
        // the length.
        row("division against length",
            "[format1.field1]\ndivide = \"Terminating String\"\nlength = 4", 2, 10,
            {"format1.field1.divide:", "format1.field1.length"});
        row("transmission name", "format1.transmission_sequence = \"[F6]\"", 1, 33,
            {"format1.transmission_sequence:"});
        // A slot is half a byte, so 15 is the highest number.
        row("transmission code", "format1.transmission_sequence = [1, 16]", 1, 37,
            {"format1.transmission_sequence:", "0 to 15"});
        row("a table for a value", "buzzer_volume = {x = 1}", 1, 18,
            {"buzzer_volume: expected a value, not a table"});
        row("toml syntax", "buzzer_volume = \n", 1, 17, {"not valid TOML", "expected value"});
        row("key twice", "buzzer_volume = \"Off\"\nbuzzer_volume = \"Off\"", 2, 17,
            {"not valid TOML", "buzzer_volume"});
        row("json syntax", "{\"buzzer_volume\": }", 1, 20, {"not valid JSON"});
        row("json unknown key", "{\n  \"buzzer_volume\": \"Off\",\n  \"delay\": 3\n}", 3, 3,
            {"delay: unknown key", "inter_character_delay"});
        row("json value", "{\"format1\": {\"min_length\": 300}}", 1, 28,
            {"format1.min_length:", "0 to 255"});
        // The column is that of the second key: a repeated key must not silently override the
        // first.
        row("json key twice", "{\"buzzer_volume\": \"Off\", \"buzzer_volume\": \"Medium\"}", 1, 26,
            {"buzzer_volume: given twice"});
        // The two spellings of a key name one setting, so they count as given twice even though no
        // JSON object repeats a key.
        row("json flat and nested", "{\"format1.min_length\": 1, \"format1\": {\"min_length\": 2}}",
            1, 39, {"format1.min_length: given twice"});
        row("json null", "{\"buzzer_volume\": null}", 1, 19, {"buzzer_volume:", "null"});
        // The C++ escape puts a real line break into the value. The message has to show it as
        // \x0a, or the error would run over two lines.
        row("control character in a value", "{\"buzzer_volume\": \"Lo\nud\"}", 1, 19,
            {"buzzer_volume:", "Lo\\x0aud"});
        row("control character in a key", "\"buzzer\\tvolume\" = 1", 1, 1,
            {"buzzer\\x09volume: unknown key"});
        row("non-ascii after a key", "buzzer_volume\xC5\x8F = 1", 1, 14, {"not valid TOML"});
        // The characters on which the TOML library would have met undefined
        // behaviour, at the ends of their ranges.
        row("U+0499 after a key", "buzzer_volume\xD2\x99 = 1", 1, 14, {"not valid TOML"});
        row("U+2C5E after a key", "buzzer_volume\xE2\xB1\x9E = 1", 1, 14, {"not valid TOML"});
        row("U+2FFF after a key", "buzzer_volume\xE2\xBF\xBF = 1", 1, 14, {"not valid TOML"});
        row("U+3001 after a key", "buzzer_volume\xE3\x80\x81 = 1", 1, 14, {"not valid TOML"});
        row("U+3057 after a key", "buzzer_volume\xE3\x81\x97 = 1", 1, 14, {"not valid TOML"});
        row("U+FB26 after a key", "buzzer_volume\xEF\xAC\xA6 = 1", 1, 14, {"not valid TOML"});
        // U+FEFE shares its first two bytes with the byte order mark (EF BB BF) and must not be
        // taken for one.
        row("U+FEFE on a line", "buzzer_volume = 1\n\xEF\xBB\xBEleg\n", 2, 1, {"not valid TOML"});
        // A byte that begins no character is the TOML library's to refuse,
        // not read as another character.
        row("a byte of no character in a comment", "buzzer_volume = 7 # \xFF\n", 1, 20,
            {"not valid TOML", "invalid utf-8"});
        // The literal is split after \xA9 because the "d" that follows is a hexadecimal digit and
        // would be read as part of the escape.
        row("non-ascii in a value", "# caf\xC3\xA9\nbuzzer_volume = \"M\xC3\xA9" "dium\"", 2, 17,
            {"buzzer_volume:", "\"M"});
        row("json after a byte order mark", "\xEF\xBB\xBF{\n \"buzzer_volume\": 7}", 2, 19,
            {"buzzer_volume:"});
        row("toml after a byte order mark", "\xEF\xBB\xBF\r\nbuzzer_volume = 7\r\n", 2, 17,
            {"buzzer_volume:"});
    }
    void reportsTheFaultWithItsPlace()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QStringList, says);
        TTextError e;
        const std::optional<TTextSetup> s = Parse(text, &e);
        QVERIFY(!s);
        const QString message = e.text();
        // kdxctl promises one error line, and texts with line breaks in their keys or values must
        // not break that.
        QVERIFY2(!message.contains(QLatin1Char('\n')), qPrintable(message));
        QVERIFY2(message.startsWith(QStringLiteral("t.toml:%1:%2: ").arg(line).arg(column)),
                 qPrintable(message));
        for (const QString &word : says)
            QVERIFY2(message.contains(word), qPrintable(word + QStringLiteral(" in: ") + message));
    }

    // Keys of many parts, long keys and deep nesting (made here, up to the
    // 100 KB of a key of 50,000 parts) are refused before the libraries read
    // them, with the place; texts just inside the bounds are read on.
    void refusesTextsFarBeyondAnySetup_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("says");
        const QString parts = QStringLiteral("key of more than 16 parts");
        const QString length = QStringLiteral("key longer than 256 characters");
        const QString tomlDeep = QStringLiteral("lists and inline tables nested more than 16 deep");
        const QString jsonDeep = QStringLiteral("objects and lists nested more than 16 deep");
        const QString choice = QStringLiteral("buzzer_volume: expected one of");
        const QString unknown = QStringLiteral("unknown key");
        // The place of a key with too many parts is its beginning. The last rows of this table and
        // the ones with "unknown key" or "expected one of" show what still gets read.
        QTest::newRow("toml 50000 parts") << Repeated("a", 50000, ".") + " = 1\n" << 1 << 1 << parts;
        QTest::newRow("toml 20000 parts, no value") << Repeated("a", 20000, ".") << 1 << 1 << parts;
        QTest::newRow("toml 17 parts")
            << "buzzer_volume = \"Off\"\n  " + Repeated("a", 17, ".") + " = 1" << 2 << 3 << parts;
        // Sixteen parts are still allowed, so the key gets as far as the check of its name. That
        // places it at the last part: fifteen times "a." is 30 characters, hence column 31.
        QTest::newRow("toml 16 parts") << Repeated("a", 16, ".") + " = 1" << 1 << 31 << unknown;
        QTest::newRow("toml quoted parts") << Repeated("\"a\"", 17, " . ") + " = 1" << 1 << 1 << parts;
        // To TOML this is one part, but the dots inside the quotes count as well, so it is refused
        // as a key of 40.
        QTest::newRow("toml dots in a quoted part")
            << "\"" + Repeated("a", 40, ".") + "\" = 1" << 1 << 1 << parts;
        QTest::newRow("toml table header")
            << "\n[" + Repeated("a", 17, ".") + "]\nb = 1" << 2 << 2 << parts;
        QTest::newRow("toml array of tables")
            << "[[" + Repeated("a", 30000, ".") + "]]\nb = 1" << 1 << 3 << parts;
        QTest::newRow("toml key in an inline table")
            << "x = {b = 1, " + Repeated("a", 17, ".") + " = 1}" << 1 << 13 << parts;
        // The parts of the table header count too: 15 and "b" make 16, and "c", in column 3, is
        // the one too many.
        QTest::newRow("toml table's and own parts")
            << "[" + Repeated("a", 15, ".") + "]\nb.c = 1" << 2 << 3 << parts;
        QTest::newRow("toml long key") << QByteArray(100000, 'k') + " = 1" << 1 << 1 << length;
        QTest::newRow("toml long quoted key")
            << "\"" + QByteArray(300, 'k') + "\" = 1" << 1 << 1 << length;
        // Exactly at the limit, so only the name is at fault.
        QTest::newRow("toml 256 characters") << QByteArray(256, 'k') + " = 1" << 1 << 1 << unknown;
        // The bound is on keys alone; a value of any length is read and then refused for what it
        // says.
        QTest::newRow("toml long string value")
            << "buzzer_volume = \"" + QByteArray(100000, 'x') + "\"" << 1 << 17 << choice;
        // The 17th bracket is the place: four characters of "x = " and 17 brackets give column 21.
        QTest::newRow("toml 50000 lists")
            << "x = " + QByteArray(50000, '[') + QByteArray(50000, ']') << 1 << 21 << tomlDeep;
        // Inline tables count towards the same depth as lists. Each "{a = " is five characters, so
        // the 17th brace is in column 4 + 16 * 5 + 1 = 85.
        QTest::newRow("toml 17 inline tables")
            << "x = " + Repeated("{a = ", 17) + "1" + QByteArray(17, '}') << 1 << 85 << tomlDeep;
        QTest::newRow("toml lists over lines") << "x = [\n" + Repeated("[", 20, "\n") << 17 << 1
                                               << tomlDeep;
        // Brackets inside strings, and in the comment of a later row, open nothing and must not
        // count.
        QTest::newRow("toml brackets in a string")
            << "buzzer_volume = \"" + QByteArray(100, '[') + "\"" << 1 << 17 << choice;
        QTest::newRow("toml brackets in a multi-line string")
            << "buzzer_volume = '''\n" + QByteArray(100, '{') + "\n'''" << 1 << 17 << choice;
        QTest::newRow("toml brackets and dots in a comment")
            << "# " + QByteArray(100, '[') + Repeated("a", 40, ".") + "\nbuzzer_volume = 9" << 2
            << 17 << choice;
        QTest::newRow("json 50000 parts")
            << "{\"" + Repeated("a", 50000, ".") + "\": 1}" << 1 << 2 << parts;
        QTest::newRow("json long key")
            << "{\n \"" + QByteArray(100000, 'k') + "\": 1}" << 2 << 2 << length;
        // The outer object is the first level, so the 16th bracket is already one too many: 6 + 16
        // = 22.
        QTest::newRow("json 50000 lists")
            << "{\"a\": " + QByteArray(50000, '[') + QByteArray(50000, ']') + "}" << 1 << 22
            << jsonDeep;
        QTest::newRow("json 17 objects")
            << Repeated("{\"a\": ", 17) + "1" + QByteArray(17, '}') << 1 << 97 << jsonDeep;
        // Nested keys add up as if written with dots: four levels of four parts are 16, and the
        // fifth key, in column 50, goes beyond.
        QTest::newRow("json nested keys of many parts")
            << Repeated("{\"a.a.a.a\": ", 5) + "1" + QByteArray(5, '}') << 1 << 50 << parts;
        QTest::newRow("json long string value")
            << "{\"buzzer_volume\": \"" + QByteArray(100000, '[') + "\"}" << 1 << 19 << choice;
    }
    void refusesTextsFarBeyondAnySetup()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, says);
        TTextError e;
        QVERIFY(!Parse(text, &e));
        const QString message = e.text();
        QVERIFY2(message.startsWith(QStringLiteral("t.toml:%1:%2: ").arg(line).arg(column)),
                 qPrintable(message));
        // The message is cut to 300 characters in case it does repeat a text of 100 KB.
        QVERIFY2(message.contains(says), qPrintable(message.left(300)));
        // The refusals unread are the whole message: no key or value of the
        // text is repeated in it.
        if (!says.contains(QLatin1Char(':')) && says != QLatin1String("unknown key"))
            QCOMPARE(message, QStringLiteral("t.toml:%1:%2: ").arg(line).arg(column) + says);
    }

    // A text that names no setting would be taken as the reader's own setup.
    void refusesASetupThatNamesNoSetting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("comments only") << QByteArray("# the till's reader\n\n# nothing yet\n");
        QTest::newRow("tables only") << QByteArray("[format1]\n[format1.field2]\n[after_end]\n");
        // "interface" only tells how names are to be read and is stored in no byte of the image,
        // so it does not count as a setting.
        QTest::newRow("interface only") << QByteArray("interface = \"RS232\"\n");
        QTest::newRow("json {}") << QByteArray("{}");
        QTest::newRow("json empty objects") << QByteArray("{\"format1\": {\"field1\": {}}}");
        QTest::newRow("json interface only") << QByteArray(" {\"interface\": \"KBD Wedge\"}\n");
        QTest::newRow("json export of no settings")
            << QByteArray("{\"command\": \"export\", \"settings\": {}}");
    }
    void refusesASetupThatNamesNoSetting()
    {
        QFETCH(QByteArray, text);
        TTextError e;
        QVERIFY(!Parse(text, &e));
        // There is no line or column here, since the fault is in the text as a whole.
        QCOMPARE(e.text(), QStringLiteral("t.toml: names no setting; give at least one (kdxctl "
                                          "export writes them all)"));
    }

    // kdxctl: every command that reads a setup refuses one that names no
    // setting, and one far beyond any setup, with status 5 and one line, and
    // no byte reaches the reader.
    void everyCommandRefusesTheseSetups_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("says");
        // %1 is the file as given on the command line, without a folder, because kdxctl is run
        // inside the folder that holds it.
        const QString none = QStringLiteral(
            "kdxctl: %1: names no setting; give at least one (kdxctl export writes them all)");
        const QByteArray comments = "# the till's reader\n";
        const QByteArray deep = Repeated("a", 50000, ".") + " = 1\n";
        const QString deepSays = QStringLiteral("kdxctl: %1:1:1: key of more than 16 parts");
        for (const char *command : {"write", "verify", "apply", "diff", "show", "export"}) {
            QStringList args{QLatin1String(command)};
            // diff needs something to compare the file with; here that is the reader.
            if (args[0] == QLatin1String("diff"))
                args << QStringLiteral("--reader");
            QTest::addRow("%s comments only", command)
                << args << QStringLiteral("till.toml") << comments << none.arg(u"till.toml");
            QTest::addRow("%s json {}", command)
                << args << QStringLiteral("till.json") << QByteArray("{}") << none.arg(u"till.json");
            QTest::addRow("%s 50000 parts", command)
                << args << QStringLiteral("deep.toml") << deep << deepSays.arg(u"deep.toml");
        }
        // "-": the setup on standard input.
        for (const char *command : {"write", "apply"})
            QTest::addRow("%s standard input {}", command)
                << QStringList{QLatin1String(command)} << QStringLiteral("-") << QByteArray("{ }")
                << none.arg(u"standard input");
    }
    void everyCommandRefusesTheseSetups()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const bool input = file == QLatin1String("-");
        if (!input)
            WriteText(dir, file, text);
        ctlutil::Sims sims;
        QVERIFY(sims.start(1));
        // show and export take a port only with --reader.
        const bool port = args[0] != QLatin1String("show") && args[0] != QLatin1String("export");
        // The file goes straight after the command, before options: "diff till.toml --reader",
        // then the port and -q.
        args.insert(1, file);
        args += port ? sims.portArgs() : QStringList();
        args << QStringLiteral("-q");
        // Standard input is empty unless the row uses "-", so a command that read it by mistake
        // would not find the text there.
        const ctlutil::TRun r = ctlutil::CtlWithInput(args, input ? text : QByteArray(), dir.path());
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, 5);
        // The comparison is with a list of one, so a second line of any kind on the error output
        // fails the test.
        QCOMPARE(r.errLines(), QStringList{says});
        QVERIFY(r.out.isEmpty());
        // The reader is running and would have logged what it received, so the empty log shows
        // that the refusal came before any exchange.
        QVERIFY(sims[0].log().isEmpty());
    }
};

// Nothing here has a window, so the program runs on QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestTextSetup)
#include "tst_textsetup.moc"
