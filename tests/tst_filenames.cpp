// Names given as bytes: a setup file or a trace named on the command line in
// bytes that are not UTF-8 is the file of those bytes (opened, saved, traced
// into), shown with U+FFFD for them; and a trace that could not be written in
// full is said at the end, with an exit status other than 0.
#include "scratchmount.h"
#include "testutil.h"
#include "ui/filenames.h"
#include "ui/options.h"

#include <QProcess>
#include <QSpinBox>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace testutil;

namespace {

QString Built(const QString &program)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../") +
                           program);
}

bool WriteFile(const QByteArray &path, const QByteArray &text)
{
    QFile f;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 && f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
           f.write(text) == text.size();
}

QByteArray ReadAll(const QByteArray &path)
{
    QFile f;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QByteArray("<no such file>");
    return f.readAll();
}

bool Exists(const QByteArray &path) { return ::access(path.constData(), F_OK) == 0; }

// The lines of standard error that the program itself wrote (Qt adds its own).
QStringList OwnLines(const QByteArray &err)
{
    QStringList own;
    for (const QString &line : QString::fromUtf8(err).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("kdxcfg")))
            own << line;
    return own;
}

// kdxcfg-demo --quit-after-start run in `folder` with `arguments`; one with a
// backslash is a printf(1) format, so that it reaches it as the bytes it
// stands for (\377).
struct Run {
    int status = -1;
    QString out;
    QStringList err;
};
Run RunDemo(const QString &folder, const QStringList &formats)
{
    QString script = QStringLiteral("cd \"$1\" && shift && exec \"$0\" --quit-after-start");
    for (const QString &f : formats)
        script += f.contains(QLatin1Char('\\')) ? QStringLiteral(" \"$(printf '%1')\"").arg(f)
                                                  : QStringLiteral(" '%1'").arg(f);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), script, Built(QStringLiteral("kdxcfg-demo")), folder});
    Run run;
    if (!p.waitForFinished(30000))
        return run;
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = OwnLines(p.readAllStandardError());
    return run;
}

const QString kTitle = QStringLiteral("KDX 7704 Configuration Program - ");
const QChar kReplacement(0xFFFD);

} // namespace

class FileNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { cancelWatchers(); }

    // Bytes and names both ways: UTF-8 as it is, every other byte kept.
    void keptBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("till.KDX") << false << "till.KDX";
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.KDX") << false << "caf\u00e9.KDX";
        QTest::newRow("a Latin-1 byte") << QByteArray("bad\xff.KDX") << true << "bad\ufffd.KDX";
        QTest::newRow("a sequence cut short") << QByteArray("a\xc3") << true << "a\ufffd";
        QTest::newRow("an overlong slash") << QByteArray("x\xc0\xafy") << true << "x\ufffd\ufffdy";
        QTest::newRow("an encoded surrogate")
            << QByteArray("\xed\xa0\x80") << true << "\ufffd\ufffd\ufffd";
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80!") << false << "\U0001F600!";
    }
    void keptBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, kept);
        QFETCH(QString, shown);
        const QString name = KeptName(bytes);
        QCOMPARE(HasKeptBytes(name), kept);
        QCOMPARE(NameBytes(name), bytes);
        QCOMPARE(ShownName(name), shown);
        if (!kept)
            QCOMPARE(name, QString::fromUtf8(bytes));
    }

    // The window opens the file of the bytes given, shows the name with
    // U+FFFD, and Save writes to those bytes again.
    void windowOpensAndSavesTheBytes()
    {
        WorkFolder work;
        QVERIFY(work.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        const QByteArray folder = QFile::encodeName(work.path());
        const QByteArray bad = folder + "/bad\xff.KDX";
        const QByteArray lossy = folder + "/bad\xef\xbf\xbd.KDX";
        QVERIFY(WriteFile(bad, " 77 32 33 0 0 0 0 0\r\n"));
        auto w = StartMain(sim);
        QVERIFY(w);
        MessageLog log;
        w->openSetupFile(KeptName(bad));
        QTest::qWait(20);
        QCOMPARE(log.seen.size(), 0);
        TConfigImage expected{};
        expected[0] = 77;
        expected[1] = 32;
        expected[2] = 33;
        QCOMPARE(w->cur_image, expected);
        const QString shown = work.path() + QStringLiteral("/bad") + kReplacement + ".KDX";
        QCOMPARE(w->file_name, shown);
        QCOMPARE(w->windowTitle(), kTitle + shown);

        w->delay->setValue(55);
        w->SaveItem->trigger();
        QTest::qWait(20);
        QCOMPARE(log.seen.size(), 0);
        QVERIFY(ReadAll(bad).startsWith(" 55 32 33 0 0 0 0 0\r\n"));
        QVERIFY(!Exists(lossy));

        // A name chosen in the dialog replaces it: Save no longer goes there.
        w->file_name = work.filePath(QStringLiteral("plain.KDX"));
        w->file_kept.clear();
        w->delay->setValue(56);
        w->SaveItem->trigger();
        QVERIFY(ReadAll(bad).startsWith(" 55 "));
        QVERIFY(ReadAll(QFile::encodeName(w->file_name)).startsWith(" 56 "));

        // A name of bytes that names nothing: File, Open's own message.
        w->openSetupFile(KeptName(folder + "/gone\xfe.KDX"));
        QTRY_COMPARE(log.seen.size(), 1);
        QCOMPARE(log.seen[0].text, QStringLiteral("File not found."));
        QCOMPARE(w->file_name, work.filePath(QStringLiteral("plain.KDX")));
    }

    // The programs take the bytes of their arguments: the setup file, and the
    // trace's name.
    void demoTakesTheBytes()
    {
        WorkFolder work;
        QVERIFY(work.isValid());
        const QByteArray folder = QFile::encodeName(work.path());
        QVERIFY(WriteFile(folder + "/bad\xff.KDX", " 77 32 33 0 0 0 0 0\r\n"));
        const Run run = RunDemo(work.path(), {QStringLiteral("--trace"), QStringLiteral("tr\\377.log"),
                                              QStringLiteral("bad\\377.KDX")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QStringList{});
        QCOMPARE(run.out, QStringLiteral("kdxcfg-demo: main window shown: ") + kTitle + work.path() +
                              QStringLiteral("/bad") + kReplacement + QStringLiteral(".KDX\n"));
        const QByteArray trace = ReadAll(folder + "/tr\xff.log");
        QVERIFY2(trace.startsWith("# times in ms since the start"), trace.constData());
        QVERIFY(trace.contains("> <CR>"));
        QVERIFY(!Exists(folder + "/tr\xef\xbf\xbd.log"));
    }

    // A trace that cannot be written in full (a full disk) is said on
    // standard error, and the run ends with status 3; a trace that was
    // written ends with 0.
    void traceThatFailsIsSaid()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system takes root");
        WorkFolder work;
        QVERIFY(work.isValid());
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("small")));
        TScratchMount small(work.filePath(QStringLiteral("small")), "size=64k");
        QVERIFY2(small.mounted, qPrintable(small.why));
        const Run fine = RunDemo(work.path(), {QStringLiteral("--trace"), QStringLiteral("small/fine.log")});
        QCOMPARE(fine.status, 0);
        QCOMPARE(fine.err, QStringList{});
        QVERIFY(FillUp(work.filePath(QStringLiteral("small"))) > 0);
        const Run full = RunDemo(work.path(), {QStringLiteral("--trace"), QStringLiteral("small/full.log")});
        QCOMPARE(full.status, 3);
        QCOMPARE(full.err, QStringList{QStringLiteral("kdxcfg-demo: the trace small/full.log is not "
                                                      "complete: No space left on device")});
        QVERIFY(full.out.startsWith(QLatin1String("kdxcfg-demo: main window shown: ")));
    }
};

QTEST_MAIN(FileNamesTest)
#include "tst_filenames.moc"
