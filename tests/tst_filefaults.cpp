// Setup files under bad input and faults of the disk: each gives its message,
// and neither the image nor an existing file loses anything.
#include "ui/mainf.h"
#include "oddnodes.h"
#include "scratchmount.h"
#include "simreader.h"
#include "testutil.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// These are the texts as the reader and writer return them. The message box shows them with a full
// stop added, so the window checks append one.
const QString kInvalid = QStringLiteral("Invalid numeric input");
const QString kAccessDenied = QStringLiteral("File access denied");
const QString kDiskFull = QStringLiteral("Disk full");

bool RunningAsRoot() { return ::geteuid() == 0; }

// Fills an image with bytes that depend on the step, so that images of different steps can be told
// apart. Values wrap at 256: with step 9, byte 30 is 30 * 9 + 1 = 271, stored as 15.
TConfigImage Pattern(int step)
{
    TConfigImage image;
    for (int i = 0; i < kImageSize; ++i)
        image[i] = quint8(i * step + 1);
    image[0] = 20; // within the delay field's range, so Save keeps it
    return image;
}

// Replaces the file's contents, and counts a short write as a failure.
bool WriteRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a marker text, so it is not mistaken for an empty one in a
// comparison.
QByteArray ReadRaw(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A field of /proc/self/status in KiB, -1 when it cannot be read.
qint64 StatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // The colon is part of the key, so a field whose name merely begins with the same letters does
    // not match.
    const QByteArray key = QByteArray(field) + ':';
    // The file is read in one go because files in /proc report a size of 0. A line such as "VmRSS:
    // 1234 kB" is cut after the key, trimmed and split, which leaves 1234.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Title and text are those of the last box; the count covers all the boxes seen, so a second
// message cannot slip by.
struct MessageSeen {
    QString title, text;
    int count = 0;
};

} // namespace

// Each test or data row gets a new simulated reader from init(), and the main window is started on
// it. The window is a local of the test, so it is gone before cleanup() takes the reader away.
class FileFaultsTest : public QObject
{
    Q_OBJECT

private:
    testutil::WorkFolder home;
    std::unique_ptr<TSimReader> sim;

    std::unique_ptr<TMain> startMain() { return testutil::StartMain(*sim); }

    // Runs `command` with `path` chosen in the file dialog it shows, and
    // returns the message boxes that followed.
    static MessageSeen chooseAndRun(QAction *command, const QString &path)
    {
        MessageSeen seen;
        // trigger() does not return while a modal dialog is open, so the answers have to come from
        // a timer that runs inside the dialog's own event loop. The timer is declared after the
        // result it writes to and is therefore destroyed first.
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&]() {
            QWidget *modal = QApplication::activeModalWidget();
            // No dialog is up yet, or it is not shown yet: the next tick looks again.
            if (!modal || !modal->isVisible())
                return;
            // The name field is found by the object name that Qt's own file dialog gives it.
            // accept() is called through QDialog because QFileDialog makes it protected.
            if (auto dialog = qobject_cast<QFileDialog *>(modal)) {
                // The full name typed into the dialog's name field, then
                // confirmed, as a user would.
                auto name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (name)
                    name->setText(path);
                else
                    dialog->selectFile(path);
                // Confirmed from the event loop, so that a question the
                // dialog asks is answered by this same timer.
                QTimer::singleShot(
                    0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
            } else if (auto box = qobject_cast<QMessageBox *>(modal)) {
                // The parent tells the boxes apart: one that belongs to the file dialog is the
                // dialog's question and is not counted, the others are messages of the command.
                if (qobject_cast<QFileDialog *>(box->parentWidget())) {
                    // The dialog's own question before replacing a file.
                    if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                        yes->click();
                    else
                        box->accept();
                    return;
                }
                seen.title = box->windowTitle();
                seen.text = box->text();
                ++seen.count;
                box->accept();
            }
        });
        // The timer has to run before the command starts, or nobody would answer the first dialog.
        answerer.start(10);
        command->trigger();
        // A few more ticks, so that a box opened just after the command returned is also counted
        // and closed.
        QTest::qWait(30);
        return seen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // The message boxes are checked for this name as their title.
        QCoreApplication::setApplicationName(QStringLiteral("kdxcfg"));
    }
    void init()
    {
        sim = std::make_unique<TSimReader>();
        QVERIFY(sim->start());
    }
    void cleanup() { sim.reset(); }

    void hugeFileInBoundedMemory_data()
    {
        QTest::addColumn<QByteArray>("head"); // before the 100 MB
        QTest::addColumn<QByteArray>("block"); // repeated to 100 MB
        QTest::addColumn<QByteArray>("tail"); // after it
        QTest::addColumn<QString>("error");
        QByteArray values;
        // Eight values to a line, 0, 3, 6 and so on. The last is 79 * 3 = 237, so all of them fit
        // in a byte.
        for (int i = 0; i < kImageSize; ++i)
            values += QByteArray::number(i * 3) + (i % 8 == 7 ? "\r\n" : " ");
        // The read ends after 80 values: the bad token at the end is never met.
        QTest::newRow("80 values, then 100 MB of digits and spaces")
            << values << QByteArray("7 123456 ") << QByteArray(" 12abc") << QString();
        // The blanks have to be skipped without being collected, and the values after them still
        // be found.
        QTest::newRow("100 MB of blanks, then 80 values")
            << QByteArray() << QByteArray(" \t\r\n") << values << QString();
        // The token is a 1 followed by digits without a break. It has to be refused without first
        // being gathered whole in memory.
        QTest::newRow("one token of 100 MB of digits")
            << QByteArray("1") << QByteArray("0123456789") << QByteArray(" 5") << kInvalid;
    }
    void hugeFileInBoundedMemory()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, tail);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge.KDX"));
        {
            // The inner block closes the file, so all the data is written out before the size is
            // checked and the reading starts.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(head) == head.size());
            // One repetition more than fits, then cut to exactly 1 MiB. Ten digits are repeated
            // 104858 times, which gives 1048580 bytes, of which the last 4 go.
            const QByteArray mega
                = block.repeated(1024 * 1024 / block.size() + 1).left(1024 * 1024);
            for (int i = 0; i < 100; ++i)
                QVERIFY(file.write(mega) == mega.size());
            QVERIFY(file.write(tail) == tail.size());
        }
        QVERIFY(QFileInfo(path).size() > 100 * 1024 * 1024);

        // Peak resident size since a reset of the peak (or since start, when
        // the reset is not allowed).
        const bool peakReset = WriteRaw(QStringLiteral("/proc/self/clear_refs"), "5");
        rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        const qint64 rssBefore = StatusKiB("VmRSS");
        QElapsedTimer clock;
        clock.start();
        // A known pattern rather than zeros, so that a failed read can be shown to have left the
        // image alone.
        TConfigImage image = Pattern(9);
        const TFileResult result = ReadSetupFile(path, image);
        const qint64 ms = clock.elapsed();
        rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        // With the peak reset, growth is the new peak less the size just before the read.
        // Otherwise it is the rise of the peak as getrusage tells it. Both count in KiB on Linux.
        const qint64 growth
            = peakReset ? StatusKiB("VmHWM") - rssBefore : after.ru_maxrss - before.ru_maxrss;
        qInfo("read in %lld ms, peak memory growth %lld KiB (%s)", ms, growth,
            peakReset ? "VmHWM after a reset" : "ru_maxrss");

        QCOMPARE(result.error, error);
        if (error.isEmpty()) {
            for (int i = 0; i < kImageSize; ++i)
                QCOMPARE(int(image[i]), (i * 3) & 0xFF);
        } else {
            QCOMPARE(image, Pattern(9));
        }
        // The limit is 32 MiB, under a third of the file, so a reader that loads the whole file
        // goes over it.
        QVERIFY2(growth < 32 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
    }

    // The kinds differ in why the file is bad: wrong contents give the numeric message, while a
    // thing that cannot be opened or is no regular file gives the access message. The row with the
    // leading zeros is the one that has to succeed.
    void badFileKeepsImageAndCaption_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // empty: read fine
        QTest::newRow("binary file") << "binary" << kInvalid;
        QTest::newRow("token of 10000 digits") << "digits" << kInvalid;
        QTest::newRow("10000 leading zeros") << "zeros" << QString();
        QTest::newRow("folder chosen as the file") << "folder" << kAccessDenied;
        QTest::newRow("no read permission") << "unreadable" << kAccessDenied;
        QTest::newRow("FIFO") << "fifo" << kAccessDenied;
        QTest::newRow("link to /dev/zero") << "zero" << kAccessDenied;
    }
    void badFileKeepsImageAndCaption()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        if (kind == QLatin1String("unreadable") && RunningAsRoot())
            QSKIP("running as root: permission bits do not stop root from reading");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.KDX"));
        QByteArray content;
        if (kind == QLatin1String("binary")) {
            // This program itself: an ELF file, far from setup text.
            content = ReadRaw(QCoreApplication::applicationFilePath());
            // The literal is in two parts because E is a hex digit and would otherwise be read as
            // part of the escape.
            QVERIFY(content.startsWith("\x7f"
                                       "ELF"));
        } else if (kind == QLatin1String("digits")) {
            // Two good values stand before the bad one. They must not reach the image, so the
            // reader may hand over its values only once the text has proved good.
            content = "1 2 " + QByteArray(10000, '9') + " 4";
        } else if (kind == QLatin1String("zeros")) {
            // Leading zeros do not change a value: the long token is 3. Its length alone is no
            // reason to refuse it.
            content = "1 2 " + QByteArray(10000, '0') + "3 4";
        } else if (kind == QLatin1String("unreadable")) {
            // A valid setup, so that the missing permission is the one thing that can make the
            // read fail.
            content = SetupText(Pattern(1));
        }
        // Held open for reading and writing with a whole setup in it, so that
        // a program that read the FIFO would get values instead of hanging.
        int fifoKeeper = -1;
        // The guard runs on every way out, a failed check included. It captures by reference and
        // so sees the descriptor that is opened further down.
        auto closeKeeper = qScopeGuard([&] {
            if (fifoKeeper >= 0)
                ::close(fifoKeeper);
        });
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bad.KDX")));
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            // On Linux a FIFO opened for both reading and writing does not wait for another party,
            // and its writing end stays open as long as the test holds it.
            fifoKeeper = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
            QVERIFY(fifoKeeper >= 0);
            const QByteArray text = SetupText(Pattern(1));
            QCOMPARE(::write(fifoKeeper, text.constData(), size_t(text.size())),
                     ssize_t(text.size()));
        } else if (kind == QLatin1String("zero")) {
            // The device delivers zero bytes without end, so a program that read until the end of
            // the file would not come back.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            QVERIFY(WriteRaw(path, content));
        }
        // The permission goes last, since the contents had to be written first.
        if (kind == QLatin1String("unreadable"))
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));

        TConfigImage direct = Pattern(3);
        const TFileResult result = ReadSetupFile(path, direct);
        QCOMPARE(result.error, error);
        if (error.isEmpty()) {
            // Four values and then the end of the text: the remaining bytes become 0 and do not
            // keep what Pattern(3) had there.
            TConfigImage expected {};
            expected[0] = 1, expected[1] = 2, expected[2] = 3, expected[3] = 4;
            QCOMPARE(direct, expected);
            // The file that reads well is done here; the window part below is about messages.
            return;
        }
        QCOMPARE(direct, Pattern(3));

        // Through the main window: the standard error box, nothing changed.
        auto w = startMain();
        QVERIFY(w);
        w->cur_image = Pattern(5);
        // The image was set directly, so the window's fields have to be brought in line with it
        // before a command runs.
        w->RefreshControls();
        const QString caption = w->windowTitle();
        MessageSeen seen;
        if (kind == QLatin1String("folder")) {
            // The file dialog enters a folder rather than choose it; a
            // folder made under the name of the current file meets Save.
            QCOMPARE(WriteSetupFile(path, Pattern(5)).error, kAccessDenied);
            w->file_name = path;
            seen = chooseAndRun(w->SaveItem, QString());
            QVERIFY(QFileInfo(path).isDir());
        } else {
            seen = chooseAndRun(w->OpenItem, path);
            QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));
            QCOMPARE(w->windowTitle(), caption);
        }
        QCOMPARE(seen.count, 1);
        QCOMPARE(seen.title, QStringLiteral("kdxcfg"));
        QCOMPARE(seen.text, error + QLatin1Char('.'));
        QCOMPARE(w->cur_image, Pattern(5));
        // The folder, the FIFO and the link have no contents of their own to compare, and the
        // unreadable file cannot be read back.
        if (!content.isEmpty() && kind != QLatin1String("unreadable"))
            QCOMPARE(ReadRaw(path), content);
    }

    // The Save As dialog wants a folder that exists: it says so itself and
    // stays open; the command writes nothing and shows no error of its own.
    void saveAsRefusesMissingFolder()
    {
        auto w = startMain();
        QVERIFY(w);
        const QString caption = w->windowTitle();
        const QString target = home.filePath(QStringLiteral("no/such/folder/x.KDX"));
        QString warning;
        int warnings = 0;
        bool dialogStayed = false;
        MessageSeen after;
        // This case needs an answerer of its own: chooseAndRun would type and confirm the same
        // path again after each warning and so never get out of the dialog.
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&]() {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            if (auto dialog = qobject_cast<QFileDialog *>(modal)) {
                // The first round types the path and presses Return. If the dialog is still there
                // once the warning has been counted, it has stayed open, and it is then cancelled.
                if (warnings == 0) {
                    auto name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                    QVERIFY(name);
                    name->setText(target);
                    QTimer::singleShot(0, dialog, [name] { QTest::keyClick(name, Qt::Key_Return); });
                } else {
                    dialogStayed = true;
                    dialog->reject();
                }
            } else if (auto box = qobject_cast<QMessageBox *>(modal)) {
                if (qobject_cast<QFileDialog *>(box->parentWidget())) {
                    warning = box->text();
                    ++warnings;
                } else {
                    after.text = box->text();
                    ++after.count;
                }
                box->accept();
            }
        });
        answerer.start(10);
        w->SaveAs1->trigger();
        QTest::qWait(30);
        QCOMPARE(warnings, 1);
        QVERIFY2(warning.contains(QLatin1String("Path does not exist")), qPrintable(warning));
        QVERIFY(dialogStayed);
        QCOMPARE(after.count, 0);
        QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));
        QCOMPARE(w->windowTitle(), caption);
        // Not even the first folder of the path may have been made.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("no"))));
    }

    void saveAsIntoReadOnlyFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("ro"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ro")));
        // Declared after the temporary folder and so destroyed before it, which lets the mount go
        // before its folder is removed.
        std::unique_ptr<TScratchMount> mount;
        if (RunningAsRoot()) {
            // Permission bits do not stop root; a read-only file system does.
            mount = std::make_unique<TScratchMount>(folder, "size=1m");
            if (!mount->mounted)
                QSKIP(qPrintable(QStringLiteral("running as root and cannot mount a tmpfs: %1")
                                     .arg(mount->why)));
        }
        const QString existing = folder + QStringLiteral("/old.KDX");
        const QByteArray old = SetupText(Pattern(7));
        // The old file has to be in place before the folder is made read-only below.
        QVERIFY(WriteRaw(existing, old));
        if (mount)
            QVERIFY(mount->remountReadOnly());
        else
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        auto w = startMain();
        QVERIFY(w);
        w->cur_image = Pattern(2);
        w->RefreshControls();
        const QString caption = w->windowTitle();
        const QString fresh = folder + QStringLiteral("/new.KDX");
        const MessageSeen refused = chooseAndRun(w->SaveAs1, fresh);
        QCOMPARE(refused.count, 1);
        QCOMPARE(refused.text, kAccessDenied + QLatin1Char('.'));
        QVERIFY(!QFile::exists(fresh));
        QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));
        QCOMPARE(w->windowTitle(), caption);
        // A refused save leaves the edited image as it was, so the user can still save it
        // elsewhere.
        QCOMPARE(w->cur_image, Pattern(2));

        // This holds for the read-only file system alone. In the other case the bits of the folder
        // are changed but not those of old.KDX, which its owner may still write.
        if (mount) {
            // Over a file of a read-only file system: refused, the file whole.
            const MessageSeen over = chooseAndRun(w->SaveAs1, existing);
            QCOMPARE(over.count, 1);
            QCOMPARE(over.text, kAccessDenied + QLatin1Char('.'));
            QCOMPARE(ReadRaw(existing), old);
            QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));
        }
        // Hidden entries are listed too, so a temporary file left by the refused save would show.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList {QStringLiteral("old.KDX")});
        // Without the write permission QTemporaryDir could not delete the file inside when it
        // cleans up.
        if (!mount)
            QVERIFY(QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    // Save As and Save write only to a new name or over a regular file: a
    // device, a FIFO, a socket, a terminal or a link to one is refused with
    // the failed write's message, and stays exactly what it was.
    void saveAsRefusesWhatIsNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("character device") << "device";
        QTest::newRow("FIFO with a reader") << "fifo";
        // Opening such a FIFO for writing normally waits until a reader comes, so a save that
        // simply opened it would hang.
        QTest::newRow("FIFO without a reader") << "lonely fifo";
        QTest::newRow("socket") << "socket";
        QTest::newRow("pseudo-terminal") << "terminal";
        QTest::newRow("link to a character device") << "link to device";
        QTest::newRow("link to a FIFO") << "link to fifo";
        QTest::newRow("link to a socket") << "link to socket";
        QTest::newRow("link to the own pseudo-terminal") << "link to own terminal";
    }
    void saveAsRefusesWhatIsNotAFile()
    {
        QFETCH(QString, kind);
        // Matches part of the word, so the rows for links to a device or terminal are skipped as
        // well.
        if ((kind.contains(QLatin1String("device")) || kind.contains(QLatin1String("terminal")))
            && !RunningAsRoot())
            QSKIP("not root: cannot make a device node");
        oddnodes::TOddNodes nodes;
        QVERIFY(nodes.isValid());
        const QString path = nodes.make(kind, QStringLiteral("odd.KDX"));
        QVERIFY2(!path.isEmpty(), qPrintable(nodes.why));
        // The state before the saves: the folder's listing and, separately, the node of the
        // pseudo-terminal. Both are compared at the end to show that nothing was replaced or
        // changed.
        const QStringList before = nodes.listing();
        const QString terminal = oddnodes::NodeOf(nodes.pty.path);

        auto w = startMain();
        QVERIFY(w);
        w->cur_image = Pattern(2);
        w->RefreshControls();
        const QString caption = w->windowTitle();
        const MessageSeen saveAs = chooseAndRun(w->SaveAs1, path);
        QCOMPARE(saveAs.count, 1);
        QCOMPARE(saveAs.title, QStringLiteral("kdxcfg"));
        QCOMPARE(saveAs.text, kAccessDenied + QLatin1Char('.'));
        QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));
        QCOMPARE(w->windowTitle(), caption);
        // Save to it, as when such a node was put under the current file's name.
        w->file_name = path;
        // The window already has a file name, so no file dialog is expected and the path is left
        // empty.
        const MessageSeen save = chooseAndRun(w->SaveItem, QString());
        QCOMPARE(save.count, 1);
        QCOMPARE(save.text, kAccessDenied + QLatin1Char('.'));
        QCOMPARE(w->cur_image, Pattern(2));
        QCOMPARE(nodes.listing(), before);
        QCOMPARE(oddnodes::NodeOf(nodes.pty.path), terminal);
        // No byte may have come through either, even though both commands were tried.
        QCOMPARE(nodes.arrived(), QByteArray());
    }

    // A link to a regular file: Save As replaces that file, the link stays.
    void saveAsThroughALinkReplacesItsFile()
    {
        oddnodes::TOddNodes nodes;
        QVERIFY(nodes.isValid());
        const QString link = nodes.make(QStringLiteral("link to file"), QStringLiteral("a.KDX"));
        QVERIFY2(!link.isEmpty(), qPrintable(nodes.why));
        const QString linkNode = oddnodes::NodeOf(link);
        auto w = startMain();
        QVERIFY(w);
        w->cur_image = Pattern(2);
        w->RefreshControls();
        const MessageSeen saveAs = chooseAndRun(w->SaveAs1, link);
        // Success shows no box at all.
        QCOMPARE(saveAs.count, 0);
        QCOMPARE(w->file_name, link);
        QCOMPARE(oddnodes::NodeOf(link), linkNode);
        QCOMPARE(ReadRaw(nodes.dir.filePath(QStringLiteral("target-a.KDX"))), SetupText(Pattern(2)));
        // The link and its target are the whole folder: no temporary file is left and none was put
        // in place of the link.
        QCOMPARE(nodes.listing().size(), 2);
    }

    void fullDiskKeepsExistingFile()
    {
        if (!RunningAsRoot())
            QSKIP("not root: cannot mount a small tmpfs to fill up");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("disk")));
        TScratchMount mount(folder, "size=64k");
        if (!mount.mounted)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: %1").arg(mount.why)));

        const QString existing = folder + QStringLiteral("/old.KDX");
        const QByteArray old = SetupText(Pattern(7));
        // The old file goes in first, since there is no room for it after the filling.
        QVERIFY(WriteRaw(existing, old));
        QVERIFY(FillUp(folder) > 0);

        // Straight through the writer: a new file and an existing one.
        const QString fresh = folder + QStringLiteral("/new.KDX");
        QCOMPARE(WriteSetupFile(fresh, Pattern(2)), (TFileResult {false, kDiskFull}));
        // An overwrite fails too, and with the old contents intact. A writer that emptied the file
        // before writing would already have lost them at this point.
        QCOMPARE(WriteSetupFile(existing, Pattern(2)), (TFileResult {false, kDiskFull}));
        QCOMPARE(ReadRaw(existing), old);
        QVERIFY(!QFile::exists(fresh));

        // Through Save As and then Save on the same full disk.
        auto w = startMain();
        QVERIFY(w);
        w->cur_image = Pattern(2);
        w->RefreshControls();
        const MessageSeen saveAs = chooseAndRun(w->SaveAs1, existing);
        QCOMPARE(saveAs.count, 1);
        QCOMPARE(saveAs.title, QStringLiteral("kdxcfg"));
        QCOMPARE(saveAs.text, kDiskFull + QLatin1Char('.'));
        // The failed Save As must not take over the name. It is set by hand next, so that Save
        // aims at the same file.
        QCOMPARE(w->file_name, QStringLiteral("NONAME.KDX"));
        w->file_name = existing;
        const MessageSeen save = chooseAndRun(w->SaveItem, QString());
        QCOMPARE(save.count, 1);
        QCOMPARE(save.text, kDiskFull + QLatin1Char('.'));
        QCOMPARE(ReadRaw(existing), old);
        QCOMPARE(w->cur_image, Pattern(2));
        // No temporary file is left behind to hold the space.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList {QStringLiteral("filler"), QStringLiteral("old.KDX")}));

        // Once there is room again, Save writes the whole file.
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
        // The file name and the image are still those of the failed attempts, so the same command
        // now succeeds with nothing typed again.
        const MessageSeen saved = chooseAndRun(w->SaveItem, QString());
        QCOMPARE(saved.count, 0);
        QCOMPARE(ReadRaw(existing), SetupText(Pattern(2)));
    }
};

// The dialogs and the main window are widgets, so this test needs the main function that creates a
// QApplication.
QTEST_MAIN(FileFaultsTest)
#include "tst_filefaults.moc"
