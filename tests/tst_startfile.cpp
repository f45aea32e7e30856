// The window programs' start: a setup file named on the command line opened
// once the main window shows, a default.kdx that is not a regular file passed
// over, and the opening About box with the program's icon.
#include "core/places.h"
#include "testutil.h"
#include "ui/about.h"
#include "ui/options.h"

#include <QPainter>
#include <QProcess>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testutil;

namespace {

QString Built(const QString &program)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../") +
                           program);
}

// A setup whose delay and prefix tell it from the default one.
TConfigImage Marked()
{
    TConfigImage image{};
    image[0] = 77;
    image[1] = 0x20;
    image[2] = 0x21;
    image[14] = 0x70;
    return image;
}

// The lines of standard error that the program itself wrote (Qt adds its own).
QStringList OwnLines(const QByteArray &err)
{
    QStringList own;
    for (const QString &line : QString::fromLocal8Bit(err).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("kdxcfg")))
            own << line;
    return own;
}

bool WriteFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// What the main window held once it showed after RunProgram's start.
struct Shown {
    int status = -1;
    QString title;
    TConfigImage image{};
    QStringList messages;
    bool aboutFirst = false;
};

// Runs the program's whole start in this process (start-up, About box, main
// window, then `file` opened) and ends it once the main window has shown.
Shown RunWith(const TSimReader &sim, const QString &file)
{
    Shown shown;
    bool about = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            if (auto box = qobject_cast<QMessageBox *>(modal)) {
                shown.messages << box->text();
                box->accept();
            } else if (auto a = qobject_cast<TAboutBox *>(modal)) {
                about = true;
                a->accept();
            }
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto main = qobject_cast<TMain *>(w); main && main->isVisible()) {
                shown.aboutFirst = about;
                shown.title = main->windowTitle();
                shown.image = main->cur_image;
                main->close();
                QCoreApplication::exit(0);
                return;
            }
        }
    });
    timer.start(10);
    shown.status = RunProgram({sim.portName()}, file);
    return shown;
}

} // namespace

class StartFileTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { cancelWatchers(); }

    void fileArgument_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status"); // -1: the program goes on
        QTest::addColumn<QString>("file");
        QTest::newRow("none") << QStringList{} << -1 << QString();
        QTest::newRow("one file") << QStringList{"till.KDX"} << -1 << "till.KDX";
        QTest::newRow("after --port") << QStringList{"--port", "/dev/pts/77", "a.kdx"} << -1
                                      << "a.kdx";
        QTest::newRow("two files") << QStringList{"a.KDX", "b.KDX"} << 2 << QString();
    }
    void fileArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, file);
        for (const TProgram program : {TProgram::Config, TProgram::Demo}) {
            QStringList a = args;
            if (program == TProgram::Demo)
                a.removeAll(QStringLiteral("--port")), a.removeAll(QStringLiteral("/dev/pts/77"));
            a.prepend(QStringLiteral("kdxcfg"));
            int exitStatus = 12345;
            const auto options = ParseProgramOptions(program, a, exitStatus);
            SetApplicationNames();
            QCOMPARE(bool(options), status < 0);
            if (options)
                QCOMPARE(options->file, file);
            else
                QCOMPARE(exitStatus, status);
        }
    }

    void helpNamesTheFile_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("kdxcfg") << "kdxcfg";
        QTest::newRow("kdxcfg-demo") << "kdxcfg-demo";
    }
    void helpNamesTheFile()
    {
        QFETCH(QString, program);
        QProcess p;
        p.start(Built(program), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(out.section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Usage: %1 [options] [file]").arg(program));
        QVERIFY2(out.contains(QLatin1String("  file ")), qPrintable(out));
    }

    // The file is opened after the About box, once the main window shows, as
    // File, Open opens it: its values in the window, its name in the title.
    void fileOpensOnceTheWindowShows()
    {
        WorkFolder work;
        QVERIFY(work.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        QVERIFY(WriteFile(work.filePath(QStringLiteral("till.KDX")), SetupText(Marked())));
        const Shown shown = RunWith(sim, QStringLiteral("till.KDX"));
        QCOMPARE(shown.status, 0);
        QVERIFY(shown.aboutFirst);
        QCOMPARE(shown.messages, QStringList{});
        QCOMPARE(shown.title, QStringLiteral("KDX 7704 Configuration Program - ") +
                                  QDir(work.path()).absoluteFilePath(QStringLiteral("till.KDX")));
        QCOMPARE(shown.image, Marked());
        // The start-up ran as it stands: the probe, then nothing else.
        QCOMPARE(sim.log(), QStringList{QString()});
    }

    // A file that cannot be opened gives File, Open's own message, and the
    // window goes on with the default setup.
    void fileThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: no such file
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "gone.KDX" << QByteArray() << "File not found.";
        QTest::newRow("not a setup file's name")
            << "till.txt" << SetupText(Marked()) << "File to be opened is not a Setup file (*.KDX) !";
    }
    void fileThatCannotBeOpened()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        WorkFolder work;
        QVERIFY(work.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        if (!content.isNull())
            QVERIFY(WriteFile(work.filePath(name), content));
        const Shown shown = RunWith(sim, name);
        QCOMPARE(shown.status, 0);
        QCOMPARE(shown.messages, QStringList{message});
        QCOMPARE(shown.title, QStringLiteral("KDX 7704 Configuration Program - NONAME.KDX"));
        QCOMPARE(shown.image, TConfigImage{});
    }

    // The demo takes the file too, from a desktop's double-click (Exec=%f).
    void demoOpensTheFile()
    {
        WorkFolder work;
        QVERIFY(work.isValid());
        QVERIFY(WriteFile(work.filePath(QStringLiteral("shop.KDX")), SetupText(Marked())));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.path());
        p.start(Built(QStringLiteral("kdxcfg-demo")),
                {QStringLiteral("--quit-after-start"), QStringLiteral("shop.KDX")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()),
                 QStringLiteral("kdxcfg-demo: main window shown: KDX 7704 Configuration Program - %1\n")
                     .arg(QDir(work.path()).absoluteFilePath(QStringLiteral("shop.KDX"))));
        QCOMPARE(OwnLines(p.readAllStandardError()), QStringList{});
    }

    // A default.kdx that is a folder, a FIFO or a socket is passed over for
    // the next place, and said so; the next place's is used.
    void nonRegularDefaultIsPassedOver_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("socket") << "socket";
    }
    void nonRegularDefaultIsPassedOver()
    {
        QFETCH(QString, kind);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString current = root.filePath(QStringLiteral("current"));
        const QString config = root.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(current) && QDir().mkpath(config));
        const QString odd = current + QStringLiteral("/default.kdx");
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(odd));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(odd).constData(), 0644), 0);
        } else {
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(s >= 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const QByteArray p = QFile::encodeName(odd);
            QVERIFY(p.size() < int(sizeof addr.sun_path));
            std::memcpy(addr.sun_path, p.constData(), p.size());
            QCOMPARE(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            ::close(s);
        }
        QVERIFY(WriteFile(config + QStringLiteral("/default.kdx"), SetupText(Marked())));
        QStringList skipped;
        QCOMPARE(FindDefaultSetup({current, config}, &skipped),
                 config + QStringLiteral("/default.kdx"));
        QCOMPARE(skipped, QStringList{odd + QStringLiteral(" is not a regular file; passed over")});
        // Only one place, and that one not a file: none found.
        skipped.clear();
        QCOMPARE(FindDefaultSetup({current}, &skipped), QString());
        QCOMPARE(skipped.size(), 1);
    }

    // The whole program: started in a folder whose default.kdx is a folder, it
    // takes the user's own and says on standard error what it passed over.
    void programStartsWithTheNextDefault()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString current = root.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(current + QStringLiteral("/default.kdx")));
        const QString config = root.filePath(QStringLiteral("config/kdxcfg"));
        QVERIFY(QDir().mkpath(config));
        QVERIFY(WriteFile(config + QStringLiteral("/default.kdx"), SetupText(Marked())));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(current);
        p.start(Built(QStringLiteral("kdxcfg-demo")), {QStringLiteral("--quit-after-start")});
        QVERIFY(p.waitForFinished(30000));
        const QStringList err = OwnLines(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()),
                 QStringLiteral("kdxcfg-demo: main window shown: KDX 7704 Configuration Program - NONAME.KDX\n"));
        QCOMPARE(err, QStringList{QStringLiteral("kdxcfg: %1/default.kdx is not a regular file; passed over")
                                      .arg(QDir(current).canonicalPath())});
    }

    // The opening About box has the program's icon, as every later window has.
    void aboutBoxHasTheProgramsIcon()
    {
        TAboutBox about;
        QVERIFY(!about.windowIcon().isNull());
        const QImage installed(QStringLiteral(KDX_TEST_DATA "/../../data/icons/32/" KDX_APP_ID ".png"));
        QVERIFY(!installed.isNull());
        QCOMPARE(about.windowIcon().pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // The About box's icon, which reads its pictures when first asked for
    // them, answers as an icon of the six installed pictures does: its sizes
    // (a window manager is handed each), its pictures in every mode, at sizes
    // in between and above, and at twice the pixels.
    void aboutBoxIconAnswersAsItsPictures_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        for (int size : {16, 20, 32, 40, 64, 100})
            for (qreal ratio : {1.0, 2.0})
                QTest::addRow("%d px, ratio %g", size, ratio) << size << ratio;
    }
    void aboutBoxIconAnswersAsItsPictures()
    {
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        QIcon pictures;
        for (int side : {16, 22, 24, 32, 48, 64}) {
            const QImage image(QStringLiteral(KDX_TEST_DATA "/../../data/icons/%1/" KDX_APP_ID ".png")
                                   .arg(side));
            QCOMPARE(image.size(), QSize(side, side));
            pictures.addPixmap(QPixmap::fromImage(image));
        }
        TAboutBox about;
        const QIcon icon = about.windowIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
        QVERIFY(icon.availableSizes(QIcon::Disabled).isEmpty());
        const QSize asked(size, size);
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            QCOMPARE(icon.actualSize(asked, mode), pictures.actualSize(asked, mode));
            const QPixmap got = icon.pixmap(asked, ratio, mode);
            const QPixmap want = pictures.pixmap(asked, ratio, mode);
            QCOMPARE(got.size(), want.size());
            QCOMPARE(got.devicePixelRatio(), want.devicePixelRatio());
            QCOMPARE(got.toImage(), want.toImage());
        }
        // Drawn, it puts down the same pixels.
        auto draw = [&](const QIcon &which) {
            QImage image(QSize(size, size) * 2, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            which.paint(&p, QRect(QPoint(3, 5), asked));
            return image;
        };
        QCOMPARE(draw(icon), draw(pictures));
    }
};

QTEST_MAIN(StartFileTest)
#include "tst_startfile.moc"
