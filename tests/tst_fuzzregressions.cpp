// Every stored fuzz input (the seed corpus and each input that once broke the
// code) replayed through the setup-file reader, the reply judges and the
// text-setup reader, with the properties the fuzz targets check.
#include "fuzz/fuzzchecks.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

class FuzzRegressionsTest : public QObject
{
    Q_OBJECT

private slots:
    void storedInputsKeepTheirProperties_data()
    {
        QTest::addColumn<QString>("path");
        const QDir root(QStringLiteral(KDX_TEST_DATA "/../fuzz"));
        int found = 0;
        for (const char *kind : {"corpus", "regressions"}) {
            QDirIterator it(root.filePath(QLatin1String(kind)), QDir::Files | QDir::Hidden,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(root.relativeFilePath(path))) << path;
                ++found;
            }
        }
        QVERIFY2(found > 0, "no stored fuzz inputs under tests/fuzz");
    }

    void storedInputsKeepTheirProperties()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Each input is both kinds of outside text: the properties hold for any bytes.
        const QString setup
            = fuzzchecks::CheckSetupText(bytes, dir.filePath(QStringLiteral("input.kdx")));
        QVERIFY2(setup.isEmpty(), qPrintable(setup));
        const QString reply = fuzzchecks::CheckReply(bytes);
        QVERIFY2(reply.isEmpty(), qPrintable(reply));
        const QString text = fuzzchecks::CheckTextSetup(bytes);
        QVERIFY2(text.isEmpty(), qPrintable(text));
    }

    // The checks themselves must catch what they are there for.
    void checksRejectWrongResults()
    {
        QCOMPARE(fuzzchecks::ReferenceParse("1 12abc").result.error,
            QStringLiteral("Invalid numeric input"));
        QCOMPARE(fuzzchecks::ReferenceParse("300 -1 $FF -$FF 2147483647").image[0], quint8(44));
        QVERIFY(!fuzzchecks::ReferenceParse("2147483648").result.ok);
        QVERIFY(fuzzchecks::ReferenceParse("-2147483648").result.ok);
        QVERIFY(!fuzzchecks::ReferenceParse("$100000000").result.ok);
        QVERIFY(fuzzchecks::ReferenceParse(QByteArray(79, '1').replace('1', " 1") + " 7 bad")
                    .result.ok);
        QVERIFY(fuzzchecks::ReferenceParse("\x1A").closed);
        QVERIFY(!fuzzchecks::ReferenceParse("1 2").closed);
        const TConfigImage wrong = fuzzchecks::Sentinel();
        QVERIFY(!fuzzchecks::CompareParse(
            "x", "5", TFileResult {}, wrong, fuzzchecks::ReferenceParse("5"))
                     .isEmpty());
    }
};

QTEST_GUILESS_MAIN(FuzzRegressionsTest)
#include "tst_fuzzregressions.moc"
