// The program on a Linux desktop: where default.kdx comes from, the command
// lines of the three programs, the icons of the tool buttons, and the file
// dialogs.
#include "core/places.h"
#include "testutil.h"
#include "ui/icons.h"
#include "ui/options.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QListView>
#include <QProcess>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

using namespace testutil;

namespace {

// A setup whose byte 10 tells where it came from.
TConfigImage Marked(quint8 mark)
{
    // The braces zero the remaining bytes, so two images with different marks differ in byte 10
    // alone and a comparison of whole images tells which folder was read.
    TConfigImage image{};
    image[1] = 0x20;
    image[10] = mark;
    image[14] = 0x70;
    return image;
}

// Creates the folder if needed and replaces a setup already there. A failed mkpath is not tested
// by itself: it shows up as a failed open, and a short write as a byte count other than
// text.size().
bool WriteSetup(const QString &folder, const TConfigImage &image)
{
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(kDefaultSetupName));
    const QByteArray text = SetupText(image);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Programs are looked for one folder above the test binary: with the test in /b/tests, "kdxcfg"
// gives /b/kdxcfg once cleanPath has folded the "..".
QString Built(const QString &program)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../") +
                           program);
}

// The status is the exit code of a normal end, -2 after a crash, and stays -1 if the program did
// not start or ran past the time limit. No row of the table expects a negative status, so either
// failure shows in the comparison.
struct Run {
    int status = -1;
    QString out, err;
};

// Runs one of the built programs to its end with no display at all.
Run RunBuilt(const QString &program, const QStringList &args)
{
    QProcess p;
    // Starts from the full environment so that library paths and the like still reach the program;
    // just the display settings are changed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Qt's xcb platform needs an X display, and none is named here. A program that created its GUI
    // application before answering --help or a bad option would fail to start instead of printing
    // its answer.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    p.start(Built(program), args);
    Run r;
    // False for a failed start as well as for a timeout. The program is then killed and waited
    // for, and the Run goes back with its initial -1 and empty texts.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means something after a normal exit alone, so a crash gets a value of its own.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Saturation of the most colourful opaque pixel.
int MaxSaturation(const QImage &image)
{
    // Saturation runs from 0 to 255 and is 0 for greys, so an all-grey image, an empty one, or one
    // with no pixel above alpha 128 gives 0. Faint edge pixels are left out because their colour,
    // recovered from few alpha levels, can be far off.
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() > 128)
                most = std::max(most, c.hsvSaturation());
    return most;
}

} // namespace

// Qt Test runs the private slots in the order they are declared; a slot ending in _data fills the
// table for the slot of the same name, which then runs once per row. The rows share the folder
// root and the process environment, so a test that changes either has to put it back or clear it
// before use.
class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        // This test looks in a configuration folder of its own, not in the
        // one Qt's test mode gives.
        QStandardPaths::setTestModeEnabled(false);
        // QStandardPaths reads this variable at each call, so it takes effect at once, and the
        // programs started later inherit it.
        qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
        // AppConfigLocation ends in the application's name, so the names must be set before a test
        // asks for that folder.
        SetApplicationNames();
    }
    // Runs after each test function and each data row, failed ones included, so that nothing still
    // waiting carries over into the next.
    void cleanup() { cancelWatchers(); }

    void configFolderIsNamedAfterTheProgram()
    {
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
                 root.filePath(QStringLiteral("config/kdxcfg")));
        // Kept because the later tests rely on the test's own configuration folder.
        const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        const QString home = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        // Restored before the comparison: a failing QCOMPARE returns from the function at once and
        // would leave the later tests looking in the user's real configuration folder.
        qputenv("XDG_CONFIG_HOME", xdg);
        QCOMPARE(home, QDir::homePath() + QStringLiteral("/.config/kdxcfg"));
    }

    void dataFolderIsBesideTheBinaries()
    {
        // The data folder is worked out from the folder of the binaries, by going up one level and
        // into share/kdxcfg. The second case shows that the prefix is not fixed, so a moved
        // installation still finds its data.
        QCOMPARE(DataFolderFor(QStringLiteral("/usr/bin")), QStringLiteral("/usr/share/kdxcfg"));
        QCOMPARE(DataFolderFor(QStringLiteral("/opt/moved/bin")),
                 QStringLiteral("/opt/moved/share/kdxcfg"));
    }

    // The rows fix the order of the search: the current folder wins over the configuration folder,
    // which wins over the data folder. Each of the first three rows has a setup in a lower place
    // that must be passed over.
    void defaultSetupLookup_data()
    {
        QTest::addColumn<bool>("inCurrent");
        QTest::addColumn<bool>("inConfig");
        QTest::addColumn<bool>("inData");
        QTest::addColumn<QString>("found"); // current, config, data or none
        QTest::newRow("all three: the current folder's") << true << true << true << "current";
        QTest::newRow("current and data folder") << true << false << true << "current";
        QTest::newRow("configuration and data folder") << false << true << true << "config";
        QTest::newRow("configuration folder only") << false << true << false << "config";
        QTest::newRow("data folder only") << false << false << true << "data";
        QTest::newRow("none") << false << false << false << "none";
    }
    void defaultSetupLookup()
    {
        QFETCH(bool, inCurrent);
        QFETCH(bool, inConfig);
        QFETCH(bool, inData);
        QFETCH(QString, found);
        // Plays the installation prefix. Its bin folder need not exist, since just the path is
        // used to work out share/kdxcfg beside it.
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        WorkFolder work(Marked(1));
        QVERIFY(work.isValid());
        if (!inCurrent)
            QVERIFY(QFile::remove(work.filePath(kDefaultSetupName)));
        const QString config = root.filePath(QStringLiteral("config/kdxcfg"));
        // The configuration folder lies under root and outlives the row, so a setup left by an
        // earlier row must go first. The result is not checked because there may be nothing to
        // remove.
        QFile::remove(QDir(config).filePath(kDefaultSetupName));
        if (inConfig)
            QVERIFY(WriteSetup(config, Marked(2)));
        const QString data = prefix.filePath(QStringLiteral("share/kdxcfg"));
        if (inData)
            QVERIFY(WriteSetup(data, Marked(3)));

        const QStringList folders = DefaultSetupFolders(prefix.filePath(QStringLiteral("bin")));
        QCOMPARE(folders, (QStringList{work.path(), config, data}));
        // A setup in the current folder is reported by its bare name, one in another folder by its
        // full path, and no setup at all by an empty string.
        const QMap<QString, QString> paths{
            {QStringLiteral("current"), kDefaultSetupName},
            {QStringLiteral("config"), QDir(config).filePath(kDefaultSetupName)},
            {QStringLiteral("data"), QDir(data).filePath(kDefaultSetupName)},
            {QStringLiteral("none"), QString()}};
        QCOMPARE(FindDefaultSetup(folders), paths[found]);

        // The window itself: its data folder is the test's own (none there),
        // so a setup found only in the data folder is tried by the install test.
        if (found == QLatin1String("data"))
            return;
        TSimReader sim;
        QVERIFY(sim.start());
        // With no setup anywhere the window has to show exactly one message and ask to quit, so it
        // is built directly here and not through StartMain.
        if (found == QLatin1String("none")) {
            MessageLog messages;
            BoxGuard guard;
            TMain w(TPortTable{sim.portName()});
            QVERIFY(WaitStartup(w));
            QVERIFY(w.quitRequested());
            QCOMPARE(messages.seen.size(), 1);
            QCOMPARE(messages.seen[0].text, QStringLiteral("File default.kdx not Exist!"));
            return;
        }
        auto w = StartMain(sim);
        QVERIFY(w);
        // The data and none rows have returned by now, which leaves two marks: "all three" expects
        // 1, "configuration and data folder" expects 2.
        const TConfigImage expected = Marked(found == QLatin1String("current") ? 1 : 2);
        QCOMPARE(w->def_image, expected);
        QCOMPARE(w->cur_image, expected);
        // Default restores what was read from that folder.
        w->auto_cap->click();
        // 99 is none of the marks used. Without a real difference here, the last comparison would
        // pass even if defaultClick did nothing.
        w->cur_image[10] = 99;
        QVERIFY(w->cur_image != expected);
        w->defaultClick();
        QCOMPARE(w->cur_image, expected);
    }

    void windowProgramOptions_data()
    {
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status"); // -1: the program goes on
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("quitAfterStart");
        // The device need not exist: these rows test the parsing and the port table, and open
        // nothing.
        const QString pts = QStringLiteral("/dev/pts/77");
        QTest::newRow("nothing") << false << QStringList{} << -1 << QString() << false;
        QTest::newRow("--port") << false << QStringList{"--port", pts} << -1 << pts << false;
        QTest::newRow("--port=") << false << QStringList{"--port=" + pts} << -1 << pts << false;
        // The arguments go to the parser directly, before a Qt application could take out its own,
        // so the parser has to let Qt's options through.
        QTest::newRow("Qt's -platform") << false << QStringList{"-platform", "offscreen"} << -1
                                        << QString() << false;
        QTest::newRow("--help") << false << QStringList{"--help"} << 0 << QString() << false;
        QTest::newRow("-h") << false << QStringList{"-h"} << 0 << QString() << false;
        QTest::newRow("--version") << false << QStringList{"--version"} << 0 << QString() << false;
        QTest::newRow("--port without device") << false << QStringList{"--port"} << 2 << QString()
                                               << false;
        QTest::newRow("--port empty") << false << QStringList{"--port", ""} << 2 << QString()
                                      << false;
        QTest::newRow("--port twice") << false << QStringList{"--port", pts, "--port", "/dev/x"}
                                      << 2 << QString() << false;
        QTest::newRow("unknown option") << false << QStringList{"--bogus"} << 2 << QString()
                                        << false;
        QTest::newRow("two files") << false << QStringList{"a.kdx", "b.kdx"} << 2 << QString()
                                   << false;
        // Each window program refuses the other's option with status 2; the last row of the table
        // is the counterpart for the demo.
        QTest::newRow("kdxcfg has no --quit-after-start")
            << false << QStringList{"--quit-after-start"} << 2 << QString() << false;
        QTest::newRow("demo: nothing") << true << QStringList{} << -1 << QString() << false;
        QTest::newRow("demo: --quit-after-start") << true << QStringList{"--quit-after-start"}
                                                  << -1 << QString() << true;
        QTest::newRow("demo has no --port") << true << QStringList{"--port", pts} << 2 << QString()
                                            << false;
    }
    void windowProgramOptions()
    {
        QFETCH(bool, demo);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, port);
        QFETCH(bool, quitAfterStart);
        // The list is laid out as a program receives it, with its own name first, so the options
        // start at index 1.
        args.prepend(demo ? QStringLiteral("kdxcfg-demo") : QStringLiteral("kdxcfg"));
        // No row expects this value, so the check below passes only if the parser itself set the
        // status.
        int exitStatus = 12345;
        const auto options =
            ParseProgramOptions(demo ? TProgram::Demo : TProgram::Config, args, exitStatus);
        // Sets the names again after parsing and ahead of the checks, which may return early,
        // since the configuration folder used by other tests depends on them.
        SetApplicationNames();
        // An empty result means that the program must end now, be it with 0 after --help or with 2
        // after an error; the -1 rows must give options.
        QCOMPARE(bool(options), status < 0);
        if (!options) {
            QCOMPARE(exitStatus, status);
            return;
        }
        // value_or makes an absent port compare equal to the row's empty string. A port given as
        // empty is covered by its own row, which expects a refusal.
        QCOMPARE(options->port.value_or(QString()), port);
        QCOMPARE(options->quitAfterStart, quitAfterStart);
        // A port given is the whole port table: nothing else is looked for.
        if (!port.isEmpty())
            QCOMPARE(PortTableFor(*options), TPortTable{port});
    }

    void programsAnswerWithoutDisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // the first line of standard output
        QTest::addColumn<QString>("err"); // all of standard error
        const QString v = QStringLiteral(KDX_VERSION);
        // Three rows for each of three programs, so the common options must answer alike, apart
        // from the [file] in the usage line.
        for (const QString program : {"kdxcfg", "kdxcfg-demo", "kdxsim"}) {
            const QByteArray p = program.toLatin1();
            // The window programs take a setup file to open.
            const QString usage = program == QLatin1String("kdxsim")
                                      ? QStringLiteral("Usage: %1 [options]")
                                      : QStringLiteral("Usage: %1 [options] [file]");
            QTest::addRow("%s --help", p.data())
                << program << QStringList{"--help"} << 0 << usage.arg(program) << QString();
            QTest::addRow("%s --version", p.data())
                << program << QStringList{"--version"} << 0 << program + QLatin1Char(' ') + v
                << QString();
            QTest::addRow("%s --bogus", p.data())
                << program << QStringList{"--bogus"} << 2 << QString()
                << program + QStringLiteral(": Unknown option 'bogus' (see --help)\n");
        }
        QTest::newRow("kdxcfg --port without device")
            << "kdxcfg" << QStringList{"--port"} << 2 << QString()
            << "kdxcfg: Missing value after '--port' (see --help)\n";
        QTest::newRow("kdxcfg two files")
            << "kdxcfg" << QStringList{"x.kdx", "y.kdx"} << 2 << QString()
            << "kdxcfg: unexpected argument 'y.kdx': one setup file at most (see --help)\n";
    }
    void programsAnswerWithoutDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run r = RunBuilt(program, args);
        QCOMPARE(r.status, status);
        // The first line is compared alone because the help text goes on after it. An error row
        // prints nothing here, and the first section of an empty text is empty too.
        QCOMPARE(r.out.section(QLatin1Char('\n'), 0, 0), out);
        // Compared whole, so a stray warning from Qt about the missing display would fail the row
        // as well.
        QCOMPARE(r.err, err);
        if (args.constFirst() == QLatin1String("--help"))
            QVERIFY(r.out.contains(QLatin1String("--version")));
    }

    // kdxcfg --port opens the device named and probes the reader on it.
    void portOptionProbesTheNamedDevice()
    {
        WorkFolder work;
        QVERIFY(work.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the window open on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        // The current folder is the first one searched for default.kdx.
        p.setWorkingDirectory(work.path());
        p.start(Built(QStringLiteral("kdxcfg")), {QStringLiteral("--port"), sim.portName()});
        QVERIFY(p.waitForStarted());
        // The outcome is kept and checked only after the program has been ended, so that a failed
        // check does not return while it still holds the port.
        const bool probed = sim.waitForCommands(1, 20000);
        // The About box is up now: the program waits for its OK.
        QTest::qWait(300);
        const bool running = p.state() == QProcess::Running;
        p.kill();
        p.waitForFinished();
        QVERIFY(probed);
        // One entry, and that an empty string: the probe arrived, and no other command was sent
        // after it.
        QCOMPARE(sim.log(), QStringList{QString()}); // the probe: a lone CR
        QVERIFY2(running, qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
    }

    void toolIconsAreColouredAndGreyWhenDisabled_data()
    {
        // The enumerator travels as an int, a type the test table knows without registration, and
        // is cast back in the test.
        QTest::addColumn<int>("which");
        QTest::newRow("Open") << int(TToolIcon::Open);
        QTest::newRow("Save") << int(TToolIcon::Save);
        QTest::newRow("Exit") << int(TToolIcon::Exit);
        QTest::newRow("Default") << int(TToolIcon::Default);
        QTest::newRow("Upload") << int(TToolIcon::Upload);
        QTest::newRow("Download") << int(TToolIcon::Download);
    }
    void toolIconsAreColouredAndGreyWhenDisabled()
    {
        QFETCH(int, which);
        const QIcon icon = ToolIcon(TToolIcon(which));
        QVERIFY(!icon.isNull());
        for (int size : {16, 24}) {
            for (qreal dpr : {1.0, 2.0}) {
                // The size is in logical pixels: 24 at a ratio of 2.0 must give a pixmap of 48 by
                // 48 device pixels.
                const QPixmap normal = icon.pixmap(QSize(size, size), dpr);
                const QPixmap disabled = icon.pixmap(QSize(size, size), dpr, QIcon::Disabled);
                // Drawn at the device's resolution, not scaled up.
                QCOMPARE(normal.size(), QSize(size, size) * dpr);
                QCOMPARE(disabled.size(), QSize(size, size) * dpr);
                // The two limits lie well apart on the scale of 0 to 255, so an icon merely faded
                // a little passes neither as coloured nor as grey.
                QVERIFY2(MaxSaturation(normal.toImage()) > 120, "the enabled icon has colour");
                QVERIFY2(MaxSaturation(disabled.toImage()) < 60, "the disabled icon is grey");
                QVERIFY(normal.toImage() != disabled.toImage());
            }
        }
    }

    void windowUsesTheProgramsIcons()
    {
        WorkFolder work;
        QVERIFY(work.isValid());
        TSimReader sim;
        QVERIFY(sim.start());
        auto w = StartMain(sim);
        QVERIFY(w);
        const std::pair<QToolButton *, TToolIcon> buttons[] = {
            {w->OpenBtn, TToolIcon::Open},       {w->SaveBtn, TToolIcon::Save},
            {w->ExitBtn, TToolIcon::Exit},       {w->default_, TToolIcon::Default},
            {w->upload, TToolIcon::Upload},      {w->download, TToolIcon::Download}};
        // QIcon has no comparison of its own, so the rendered images are compared.
        for (auto [button, which] : buttons)
            QCOMPARE(button->icon().pixmap(24).toImage(), ToolIcon(which).pixmap(24).toImage());
        QCOMPARE(w->windowIcon().pixmap(48).toImage(), ProgramIcon().pixmap(48).toImage());
        // Two null pixmaps would also have compared equal above, so this makes sure that there is
        // a picture at all.
        QVERIFY(!ProgramIcon().pixmap(48).isNull());
    }

    // The file dialogs leave the choice to the platform (the tests ask for
    // Qt's own), and Qt's own shows its columns whole at its first opening.
    void fileDialogColumnsFitAtFirstOpening_data()
    {
        QTest::addColumn<bool>("saveAs");
        QTest::newRow("Open") << false;
        QTest::newRow("Save As") << true;
    }
    void fileDialogColumnsFitAtFirstOpening()
    {
        QFETCH(bool, saveAs);
        // The rows' folders are made in a temporary folder of the test's own,
        // with a long name in it too: a dialog that comes back to a folder
        // since removed (the row before's) shows the folder above it, and the
        // machine's own temporary folder holds whatever names other programs
        // gave their files.
        const QString tmp = root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QByteArray oldTmp = qgetenv("TMPDIR");
        // Puts TMPDIR back on every way out, including a failed check; a null value means that it
        // was not set before. Being declared ahead of work, it is destroyed after it.
        struct Restore {
            QByteArray value;
            ~Restore() { value.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", value); }
        } restore{oldTmp};
        // Must come before the WorkFolder and the window, as Qt reads TMPDIR each time it is asked
        // for the temporary folder.
        qputenv("TMPDIR", QFile::encodeName(tmp));
        WorkFolder work;
        QVERIFY(work.isValid());
        // WriteSetup serves here to make the long-named folder; the setup's content does not
        // matter. Both places get one, so the name column is put to the test whichever of the two
        // the dialog shows.
        for (const QString &folder : {work.path(), tmp})
            QVERIFY(WriteSetup(folder + QStringLiteral("/a-folder-with-a-long-name"), {}));
        TSimReader sim;
        QVERIFY(sim.start());
        auto w = StartMain(sim);
        QVERIFY(w);
        // The starting values are those of a failure, so the checks at the end also fail if the
        // handler never ran or met another kind of window.
        bool native = true, fits = false, rows = false;
        QString why;
        // Set up before the dialog opens, because the click further down does not return until the
        // dialog closes. That also keeps the locals captured by reference alive while the handler
        // runs.
        whenModal([&](QWidget *d) {
            auto dlg = qobject_cast<QFileDialog *>(d);
            if (!dlg)
                return;
            native = !dlg->testOption(QFileDialog::DontUseNativeDialog);
            auto tree = dlg->findChild<QTreeView *>(QStringLiteral("treeView"));
            if (tree) {
                // Qt's file model reads folders in the background, so the rows come in some time
                // after the dialog shows. Column widths measured on an empty list would prove
                // nothing.
                rows = QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) >= 2; },
                                       60000);
                QTest::qWait(200);
                fits = true;
                QHeaderView *header = tree->header();
                for (int c = 0; c < header->count(); ++c) {
                    // QTreeView makes sizeHintForColumn protected while its base class has it
                    // public, hence the cast. The need is the wider of contents and heading:
                    // contents of 180 under a heading of 60 need 180, so a column of 150 is
                    // reported as "150 < 180".
                    const int need = std::max(static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(c),
                                              header->sectionSizeHint(c));
                    // A hidden column has a width of 0 and would otherwise count as too narrow.
                    if (!header->isSectionHidden(c) && header->sectionSize(c) < need) {
                        fits = false;
                        why += QStringLiteral("column %1: %2 < %3; ")
                                   .arg(c).arg(header->sectionSize(c)).arg(need);
                    }
                }
            }
            // The list of places is measured if it is shown; a dialog without it does not fail for
            // that.
            auto sidebar = dlg->findChild<QListView *>(QStringLiteral("sidebar"));
            if (sidebar && sidebar->isVisible() &&
                sidebar->viewport()->width() < sidebar->sizeHintForColumn(0)) {
                fits = false;
                why += QStringLiteral("places: %1 < %2")
                           .arg(sidebar->viewport()->width())
                           .arg(sidebar->sizeHintForColumn(0));
            }
            // Closes the dialog with no file chosen, which lets the click that opened it return.
            dlg->reject();
        });
        saveAs ? w->SaveAs1Click() : w->OpenItemClick();
        QVERIFY2(native, "the dialog must not refuse the desktop's own");
        QVERIFY(rows);
        QVERIFY2(fits, qPrintable(why));
    }

private:
    // Holds the configuration folder and the temporary folder of the tests; it is deleted with its
    // contents when the test object goes.
    QTemporaryDir root;
};

// Creates the application object that the widgets need and runs the slots. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
