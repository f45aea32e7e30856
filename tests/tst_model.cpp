/*
 * Checks how an 80-byte image is turned into text, parsed back, and read from and written to disk,
 * and which error text and cause each failure reports. The helpers at the top build images, byte
 * arrays and raw files without going through the code under test, so a test can compare its result
 * with something made independently. Qt Test runs the private slots of TstModel in turn, feeding a
 * test that has a matching _data slot one row at a time. Tests that touch the disk make their own
 * temporary folder, so they share no files. On failure the tests check two things together: the
 * returned TFileResult, and that the caller's image or the old file is unchanged.
 */
#include "core/setupfile.h"
#include "core/textsetup.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Expected error texts, compared character for character with what the code under test returns.
// Changing a message there means changing it here too.
const QString kInvalid = QStringLiteral("Invalid numeric input");
const QString kAccessDenied = QStringLiteral("File access denied");
const QString kNotFound = QStringLiteral("File not found");

QByteArray Bytes(const TConfigImage &image)
{
    // The constructor with a length copies the bytes, so the result stays valid when `image` is a
    // temporary, as in Bytes(Ascending()).
    return QByteArray(reinterpret_cast<const char *>(image.data()), kImageSize);
}

// 80 bytes: `values` first, zeros after.
QByteArray Values(std::initializer_list<int> values)
{
    // Takes at most kImageSize values, since the loop does no bounds check of its own. Each value
    // is cut to its low 8 bits, so 255 and 0xAB are stored as those byte values even where char is
    // signed.
    QByteArray bytes(kImageSize, 0);
    int i = 0;
    for (int v : values)
        bytes[i++] = char(v);
    return bytes;
}

// Byte i holds i, so no two bytes are equal and a value that is lost, doubled or moved shows up in
// a comparison.
TConfigImage Ascending()
{
    TConfigImage image{};
    for (int i = 0; i < kImageSize; ++i)
        image[i] = quint8(i);
    return image;
}

// Tests fill an image with 0xEE before a read, so bytes the reader forgot to set, or set despite a
// failure, can be seen.
TConfigImage Filled(quint8 value)
{
    TConfigImage image;
    image.fill(value);
    return image;
}

// The expected file form of Ascending(), taken from the test data folder that the build passes in
// as KDX_TEST_DATA. An unopenable file gives an empty array, which the startsWith check in
// writesGoldenForm turns into a failure.
QByteArray Golden()
{
    QFile file(QStringLiteral(KDX_TEST_DATA "/ascending.kdx"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The values 0..79 as text with `separators` used in turn before each value.
QByteArray Spread(const QList<QByteArray> &separators)
{
    // `separators` must not be empty, because its size is the divisor. With two separators A and B
    // the text runs A0B1A2B3 and so on, and closes with A, so the last value is also followed by a
    // separator.
    QByteArray text;
    for (int i = 0; i < kImageSize; ++i)
        text += separators[i % separators.size()] + QByteArray::number(i);
    return text + separators.first();
}

// True only when every byte was accepted; callers wrap it in QVERIFY so that a broken setup is not
// mistaken for a failure of the code under test.
bool WriteRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadRaw(const QString &path)
{
    QFile file(path);
    // The marker text keeps an unopenable file apart from an empty one, so a comparison fails with
    // a telling value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The effective user id is the one that matters here: root passes the permission checks that two
// of the tests depend on.
bool RunningAsRoot() { return ::geteuid() == 0; }

} // namespace

// A slot named x_data fills the table for the slot named x, so the two names must be kept in step.
// QVERIFY and QCOMPARE return from the slot when they fail, which is why cleanup that must happen
// is placed before them in some tests.
class TstModel : public QObject
{
    Q_OBJECT

private slots:
    void writesGoldenForm();
    void writesAllZeroImageIn180Bytes();
    void writeReplacesLongerOldFile();
    void roundTripsRandomImages();

    void readsByLenientRules_data();
    void readsByLenientRules();
    void readsValueAcrossChunkBoundary();
    void failedReadLeavesImageUntouched();
    void nonRegularFilesAreRefused_data();
    void nonRegularFilesAreRefused();
    void swappedInFifoIsNeverOpened_data();
    void swappedInFifoIsNeverOpened();
    void readFailuresNameTheCause_data();
    void readFailuresNameTheCause();
    void unreadableFileIsAccessDenied();

    void writeToFolderFails();
    void writeIntoMissingFolderFails();
    void failedWriteKeepsOldFile();
    void readOnlyFolder();

    void fileErrorTexts_data();
    void fileErrorTexts();
};

void TstModel::writesGoldenForm()
{
    const QByteArray golden = Golden();
    // The bytes spell " 0 1 2 3 4 5 6 7" and CR LF: a space before each value, eight values to a
    // line. Checking this first guards against a golden file that is missing or had its line ends
    // converted.
    QVERIFY(golden.startsWith(QByteArray::fromHex("20302031203220332034203520362037" "0D0A")));
    QCOMPARE(SetupText(Ascending()), golden);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ascending.kdx"));
    QCOMPARE(WriteSetupFile(path, Ascending()), TFileResult{});
    QCOMPARE(ReadRaw(path), golden);
}

void TstModel::writesAllZeroImageIn180Bytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zero.kdx"));
    QCOMPARE(WriteSetupFile(path, TConfigImage{}), TFileResult{});
    const QByteArray text = ReadRaw(path);
    // Each value takes two bytes, a space and a digit, so 80 values make 160, and ten CR LF pairs
    // add 20.
    QCOMPARE(text.size(), 180);
    QCOMPARE(text, QByteArray(" 0 0 0 0 0 0 0 0\r\n").repeated(10));
}

void TstModel::writeReplacesLongerOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.kdx"));
    // The old content is longer than the new text, so any tail left over from it would make the
    // comparison with Golden() fail.
    QVERIFY(WriteRaw(path, QByteArray(1000, '9')));
    QCOMPARE(WriteSetupFile(path, Ascending()), TFileResult{});
    QCOMPARE(ReadRaw(path), Golden());
    // The listing shows that no other visible file, such as a temporary one, stays beside the
    // target.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.kdx")});
}

void TstModel::roundTripsRandomImages()
{
    // The fixed seed gives the same images on each run, so a failure can be repeated.
    QRandomGenerator random(7704);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("random.kdx"));
    for (int round = 0; round < 200; ++round) {
        TConfigImage image;
        for (quint8 &b : image)
            b = quint8(random.bounded(256));
        TConfigImage back = Filled(0xEE);
        QCOMPARE(ParseSetupText(SetupText(image), back), TFileResult{});
        QCOMPARE(back, image);
        // Every 20th round, ten of the 200, also goes through the disk. They share one path, so
        // all but the first replace an existing file.
        if (round % 20 == 0) {
            back = Filled(0xEE);
            QCOMPARE(WriteSetupFile(path, image), TFileResult{});
            QCOMPARE(ReadSetupFile(path, back), TFileResult{});
            QCOMPARE(back, image);
        }
    }
}

void TstModel::readsByLenientRules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected"); // 80 bytes; unused on error
    // An empty error means the row must succeed; readsByLenientRules derives the wanted result
    // from it.
    QTest::addColumn<QString>("error");

    const QByteArray ascending = Bytes(Ascending());
    const QByteArray zeros(kImageSize, 0);
    // Holds 0 to 78, so a token added after it is the 80th value, the last one that counts.
    QByteArray seventyNine;
    for (int i = 0; i < 79; ++i)
        seventyNine += ' ' + QByteArray::number(i);

    QTest::newRow("written form") << Golden() << ascending << QString();
    // Eight separators take turns, so each comes before ten of the values. The NUL needs an
    // explicit length, because a plain C string would end at it and give an empty separator.
    QTest::newRow("tabs and line breaks")
        << Spread({"\t", "\n", "\r\n", "\r", " \t\n ", QByteArray("\0", 1), "\x01", "\x1F"})
        << ascending << QString();
    QTest::newRow("several spaces") << QByteArray("     1   2          3 ") << Values({1, 2, 3}) << QString();
    // The bad token 12abc follows the 80th value and must be ignored, while in the row "80th value
    // bad" the same token is an error.
    QTest::newRow("more than 80 values") << Golden() + " 1 2 3 12abc" << ascending << QString();
    QTest::newRow("empty") << QByteArray() << zeros << QString();
    QTest::newRow("separators only") << QByteArray(" \r\n\t ") << zeros << QString();
    // Cuts the text just before " 50", leaving 0 to 49; the 30 values that are missing must come
    // back as zero.
    QTest::newRow("50 values") << Spread({" "}).left(Spread({" "}).indexOf(" 50"))
                               << Bytes(Ascending()).left(50) + QByteArray(30, 0) << QString();
    // Decimal or $ hexadecimal, with an optional sign, and only the low byte is kept: 300 is 256 +
    // 44 and gives 44, -$FF is -255 and gives 1, and 256 gives 0.
    QTest::newRow("low 8 bits") << QByteArray("300 -1 $FF $ff +7 -$FF $aB -0 +$10 256")
                                << Values({44, 255, 255, 255, 7, 1, 0xAB, 0, 16, 0}) << QString();
    // The outermost values still accepted. -2147483648 is 0x80000000, low byte 0; 2147483647 is
    // 0x7FFFFFFF, low byte 255; -2147483647 is 0x80000001, low byte 1. Hexadecimal may use all 32
    // bits, and leading zeros do not count as overflow.
    QTest::newRow("32-bit limits")
        << QByteArray("-2147483648 2147483647 $FFFFFFFF -2147483647 -$FFFFFFFF $00000000000000000101")
        << Values({0, 255, 255, 1, 1, 1}) << QString();
    // The length of a token is no reason to refuse it: 10000 zeros and a 1 are still 1. The last
    // row puts the 1 in front of the zeros, which overflows and must fail.
    QTest::newRow("long run of leading zeros") << QByteArray(10000, '0') + "1 7" << Values({1, 7}) << QString();
    QTest::newRow("end mark") << QByteArray("1 2 \x1A 3 4") << Values({1, 2}) << QString();
    // The literal is split because a hex escape takes every hex digit after it: "\x1A6" would be
    // read as one escape, not as the end mark and a 6.
    QTest::newRow("end mark right after a value") << QByteArray("5\x1A" "6") << Values({5}) << QString();
    QTest::newRow("end mark first") << QByteArray("\x1A" "1 2") << zeros << QString();
    QTest::newRow("end mark hides a bad token") << QByteArray("1\x1A" "12abc") << Values({1}) << QString();

    QTest::newRow("80th value bad") << seventyNine + " 12abc" << QByteArray() << kInvalid;
    QTest::newRow("bad after good values") << QByteArray("5 6 12abc 7") << QByteArray() << kInvalid;
    // Signs or $ without digits, doubled or misplaced signs, foreign digits, and values one past
    // the limits: 2147483648 is too big in decimal though $80000000 would fit. The bytes 0x80 and
    // 0x7F are not separators, unlike the control characters used above.
    const char *const bad[] = {"12abc", "abc", "$", "-", "+", "-$", "$G1", "$1G", "1-2", "--1", "+-1",
                               "1.5", "0x10", "$-1", "2147483648", "+2147483648", "-2147483649",
                               "$100000000", "-$100000000", "99999999999999999999", "\x80", "1\x7F"};
    for (const char *token : bad)
        QTest::addRow("invalid %s", token) << QByteArray(token) << QByteArray() << kInvalid;
    QTest::newRow("invalid 1 and 10000 zeros") << "1" + QByteArray(10000, '0') << QByteArray() << kInvalid;
}

void TstModel::readsByLenientRules()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);
    // The cause is left at its default, so a parse error must come without one.
    const TFileResult wanted{error.isEmpty(), error};
    const TConfigImage before = Filled(0xEE);

    TConfigImage image = before;
    QCOMPARE(ParseSetupText(text, image), wanted);
    // On error the image must still hold 0xEE throughout; the row's `expected` is empty then and
    // is not looked at.
    QCOMPARE(Bytes(image), error.isEmpty() ? expected : Bytes(before));

    // The same text now goes through a file, so parsing from memory and reading from disk are held
    // to the same rules.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("case.kdx"));
    QVERIFY(WriteRaw(path, text));
    image = before;
    QCOMPARE(ReadSetupFile(path, image), wanted);
    QCOMPARE(Bytes(image), error.isEmpty() ? expected : Bytes(before));
}

void TstModel::readsValueAcrossChunkBoundary()
{
    // The file is read 64 KiB at a time; a value may be split between two reads.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("split.kdx"));
    // With 65533 spaces the first 64 KiB end after "123", with 65534 after "12", with 65535 after
    // "1"; with 65536 the value starts the second read. A reader that ended a value at the
    // boundary would return 123 and 45 instead of one number.
    for (int pad : {65533, 65534, 65535, 65536}) {
        QVERIFY(WriteRaw(path, QByteArray(pad, ' ') + "12345 $1c -9"));
        TConfigImage image = Filled(0xEE);
        QCOMPARE(ReadSetupFile(path, image), TFileResult{});
        // 12345 is 0x3039, so its low byte is 0x39, or 57; -9 becomes 247.
        QCOMPARE(Bytes(image), Values({12345 & 0xFF, 0x1C, 256 - 9}));
    }
}

void TstModel::failedReadLeavesImageUntouched()
{
    TConfigImage image = Ascending();
    const TFileResult result = ReadSetupFile(QStringLiteral(KDX_TEST_DATA "/bad-token.kdx"), image);
    // The extra parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments.
    QCOMPARE(result, (TFileResult{false, kInvalid}));
    QCOMPARE(image, Ascending());
}

void TstModel::nonRegularFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    QTest::newRow("FIFO with a writer") << QStringLiteral("fifo") << QStringLiteral("not a regular file (a FIFO)");
    QTest::newRow("FIFO without a writer") << QStringLiteral("lonely fifo")
                                           << QStringLiteral("not a regular file (a FIFO)");
    QTest::newRow("link to /dev/zero") << QStringLiteral("zero")
                                       << QStringLiteral("not a regular file (a character device)");
}

// Only a regular file is read: a FIFO would block the open (or the read, for
// ever), /dev/zero would never end. Each is refused before anything is read.
void TstModel::nonRegularFilesAreRefused()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd.kdx"));
    const QByteArray name = QFile::encodeName(path);
    int keep = -1;
    // Matches "lonely fifo" as well; only the exact kind "fifo" gets a writer, and `keep` stays -1
    // for the other kinds.
    if (kind.contains(QLatin1String("fifo"))) {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        if (kind == QLatin1String("fifo")) {
            // Held open for reading and writing (which never blocks) with a
            // whole setup in it: a reader that did not refuse would get its 80
            // values and return instead of hanging.
            keep = ::open(name.constData(), O_RDWR | O_NONBLOCK);
            QVERIFY(keep >= 0);
            const QByteArray text = Golden();
            QCOMPARE(::write(keep, text.constData(), size_t(text.size())), ssize_t(text.size()));
        }
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    }
    TConfigImage image = Ascending();
    // The FIFO holds the text of Ascending(), so reading it would give back the same image. The
    // changed first byte makes such a read visible.
    image[0] = 99;
    const TConfigImage before = image;
    const TFileResult result = ReadSetupFile(path, image);
    // Closed before the comparisons, because a failing one returns at once and would leave the
    // descriptor open.
    if (keep >= 0)
        ::close(keep);
    QFETCH(QString, cause);
    QCOMPARE(result, (TFileResult{false, kAccessDenied, cause}));
    QCOMPARE(image, before);
}

void TstModel::swappedInFifoIsNeverOpened_data()
{
    // Chooses the reader under test: false runs ReadSetupFile, true runs ReadFileStart.
    QTest::addColumn<bool>("text");
    QTest::newRow("setup file (.KDX)") << false;
    QTest::newRow("text setup") << true;
}

// The name of a setup is swapped, again and again, between a link to a
// setup file and a link to a FIFO (standing for a device: opening one
// changes its lines) while it is read: what is read is the setup, or a
// refusal, and the FIFO is never once opened (the kernel tells every open).
void TstModel::swappedInFifoIsNeverOpened()
{
    QFETCH(bool, text);
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.kdx"));
    QVERIFY(WriteRaw(good, Golden()));
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // The watch follows the FIFO itself and not a name, so an open through the swapped link is
    // reported too. It is set before the link exists and before any reading starts, so no open can
    // slip by.
    QVERIFY(::inotify_add_watch(watch, fifo.constData(), IN_OPEN) >= 0);
    const QString path = dir.filePath(QStringLiteral("setup.kdx"));
    const QByteArray name = QFile::encodeName(path);
    const QByteArray next = QFile::encodeName(dir.filePath(QStringLiteral("next")));
    QCOMPARE(::symlink("good.kdx", name.constData()), 0);
    std::atomic<bool> done{false};
    // The new link is made under the name `next` and then renamed over the old one. rename
    // replaces the name in one step, so the reader finds one link or the other and never a gap.
    // Even rounds point to the FIFO, odd ones to the setup file.
    std::thread swapper([&]() {
        for (int i = 0; !done; ++i) {
            (void)::unlink(next.constData());
            if (::symlink(i % 2 ? "good.kdx" : "fifo", next.constData()) == 0)
                (void)::rename(next.constData(), name.constData());
        }
    });
    // Outcomes are counted and checked after the loop: a failing check inside it would return
    // while the thread is still running, and destroying a std::thread that was not joined ends the
    // program. The name `read` hides the system call, hence ::read below.
    int read = 0, refused = 0, wrong = 0;
    for (int i = 0; i < 3000; ++i) {
        if (text) {
            QByteArray got;
            bool more = false;
            QString error;
            // A success must deliver the whole golden text; a mix, a part or an empty result
            // counts as wrong, as does any error other than the two named here.
            if (ReadFileStart(path, 4096, got, more, error))
                (got == Golden() ? read : wrong) += 1;
            else
                (error == kAccessDenied || error == kNotFound ? refused : wrong) += 1;
        } else {
            TConfigImage image{};
            const TFileResult r = ReadSetupFile(path, image);
            if (r.ok)
                (image == Ascending() ? read : wrong) += 1;
            else
                (r.error == kAccessDenied || r.error == kNotFound ? refused : wrong) += 1;
        }
    }
    done = true;
    swapper.join();
    char events[4096];
    // The descriptor is non-blocking, so with no events waiting this returns -1 instead of
    // hanging; the last check counts that as zero opens.
    const ssize_t n = ::read(watch, events, sizeof events);
    ::close(watch);
    QCOMPARE(wrong, 0);
    // Both outcomes must have occurred, or the run never met both links and proves nothing about
    // the swap.
    QVERIFY(read > 0);
    QVERIFY(refused > 0);
    QCOMPARE(n < 0 ? 0 : int(n / sizeof(inotify_event)), 0);
}

void TstModel::readFailuresNameTheCause_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("cause");
    QTest::newRow("missing file") << QStringLiteral("missing.kdx") << kNotFound << QString();
    QTest::newRow("missing folder") << QStringLiteral("nowhere/x.kdx") << kNotFound << QString();
    QTest::newRow("path is a folder") << QStringLiteral("folder") << kAccessDenied
                                      << QStringLiteral("not a regular file (a folder)");
    // 300 characters exceed the 255 bytes that common Linux file systems allow for one name, so
    // this fails as a bad name and not as a missing file.
    QTest::newRow("name too long") << QString(300, QLatin1Char('n')) << QStringLiteral("Invalid filename")
                                   << QString();
}

void TstModel::readFailuresNameTheCause()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    // Made for every row, though only "path is a folder" uses it.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    TConfigImage image = Ascending();
    QCOMPARE(ReadSetupFile(dir.filePath(name), image), (TFileResult{false, error, cause}));
    QCOMPARE(image, Ascending());
}

void TstModel::unreadableFileIsAccessDenied()
{
    if (RunningAsRoot())
        QSKIP("running as root: permission bits do not stop reading");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("secret.kdx"));
    QVERIFY(WriteRaw(path, Golden()));
    // Leaves the owner write permission alone, so opening for reading is refused although the file
    // exists and is a regular one.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    TConfigImage image{};
    QCOMPARE(ReadSetupFile(path, image), (TFileResult{false, kAccessDenied}));
    QCOMPARE(image, TConfigImage{});
}

void TstModel::writeToFolderFails()
{
    QTemporaryDir dir;
    QDir root(dir.path());
    QVERIFY(root.mkdir(QStringLiteral("target.kdx")));
    // A file inside the folder shows whether the failed write removed or replaced the folder.
    const QString inner = dir.filePath(QStringLiteral("target.kdx/keep.txt"));
    QVERIFY(WriteRaw(inner, "keep"));

    QCOMPARE(WriteSetupFile(dir.filePath(QStringLiteral("target.kdx")), Ascending()),
             (TFileResult{false, kAccessDenied, QStringLiteral("not a regular file (a folder)")}));
    QCOMPARE(ReadRaw(inner), QByteArray("keep"));
    QCOMPARE(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("target.kdx")});
}

void TstModel::writeIntoMissingFolderFails()
{
    QTemporaryDir dir;
    QCOMPARE(WriteSetupFile(dir.filePath(QStringLiteral("nowhere/x.kdx")), Ascending()),
             (TFileResult{false, kNotFound}));
    // The missing folder must not be created on the way to the error.
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TstModel::failedWriteKeepsOldFile()
{
    // A name of 250 characters is valid, but the temporary file beside it
    // needs a longer one: the write fails before the old file is touched.
    QTemporaryDir dir;
    // 246 characters and the four of ".KDX" make 250, which leaves room for only five more before
    // the limit of 255.
    const QString path = dir.filePath(QString(246, QLatin1Char('k')) + QStringLiteral(".KDX"));
    const QByteArray old(" 1 2 3\r\n");
    QVERIFY(WriteRaw(path, old));

    const TFileResult result = WriteSetupFile(path, Ascending());
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("Invalid filename"));
    QCOMPARE(ReadRaw(path), old);
    // One visible file means that the failed attempt left nothing beside the old one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

void TstModel::readOnlyFolder()
{
    if (RunningAsRoot())
        QSKIP("running as root: permission bits do not stop writing");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ro")));
    const QString locked = folder + QStringLiteral("/locked.kdx");
    const QString open = folder + QStringLiteral("/open.kdx");
    const QByteArray old(" 1 2 3\r\n");
    QVERIFY(WriteRaw(locked, old));
    QVERIFY(WriteRaw(open, old));
    // Order matters: both files are written while the folder still allows it, and the folder is
    // locked last. Execute permission stays on the folder, since without it the files inside could
    // not be reached at all.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    // A read-only file in it stays whole.
    QCOMPARE(WriteSetupFile(locked, Ascending()), (TFileResult{false, kAccessDenied}));
    QCOMPARE(ReadRaw(locked), old);
    // No new file can be made there.
    QCOMPARE(WriteSetupFile(folder + QStringLiteral("/new.kdx"), Ascending()),
             (TFileResult{false, kAccessDenied}));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/new.kdx")));
    // A writable file in it is overwritten in place.
    QCOMPARE(WriteSetupFile(open, Ascending()), TFileResult{});
    QCOMPARE(ReadRaw(open), Golden());

    // Write permission comes back so that QTemporaryDir can delete the files in the folder when it
    // goes out of scope.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Several error numbers share one text, so each gets its own row. The last two stand for codes
// without a text of their own, which are reported by number; the number is built from the same
// constant because its value depends on the platform.
void TstModel::fileErrorTexts_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("ENOENT") << ENOENT << kNotFound;
    QTest::newRow("ENOTDIR") << ENOTDIR << kNotFound;
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << QStringLiteral("Invalid filename");
    QTest::newRow("EINVAL") << EINVAL << QStringLiteral("Invalid filename");
    QTest::newRow("EMFILE") << EMFILE << QStringLiteral("Too many open files");
    QTest::newRow("ENFILE") << ENFILE << QStringLiteral("Too many open files");
    QTest::newRow("EACCES") << EACCES << kAccessDenied;
    QTest::newRow("EPERM") << EPERM << kAccessDenied;
    QTest::newRow("EROFS") << EROFS << kAccessDenied;
    QTest::newRow("EISDIR") << EISDIR << kAccessDenied;
    QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("Disk full");
    QTest::newRow("EDQUOT") << EDQUOT << QStringLiteral("Disk full");
    QTest::newRow("EIO") << EIO << QStringLiteral("I/O error %1").arg(EIO);
    QTest::newRow("EBUSY") << EBUSY << QStringLiteral("I/O error %1").arg(EBUSY);
}

void TstModel::fileErrorTexts()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(FileErrorText(error), text);
}

// Supplies a main without a GUI application, so the tests run with no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstModel)
#include "tst_model.moc"
