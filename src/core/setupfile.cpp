#include "core/setupfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kEndOfText = 0x1A;
constexpr qint64 kReadChunk = 64 * 1024;
// Magnitudes are clamped here while digits are taken in: above every limit,
// so a long run of digits cannot overflow but still reads as out of range.
constexpr quint64 kClamp = quint64(1) << 32;

TFileResult Failure(const QString &text) { return {false, text}; }

// Reads setup-file values from text that arrives in pieces: no token is ever
// held whole, a value is accumulated digit by digit.
class TSetupParser
{
public:
    // Takes the next piece; false once no more text is wanted (80 values
    // read, the end mark met, or an invalid value found).
    bool feed(const char *data, qint64 size)
    {
        for (qint64 i = 0; i < size && wanted(); ++i)
            take(quint8(data[i]));
        return wanted();
    }

    // Ends the text; a value still open at the end counts.
    TFileResult finish()
    {
        if (state_ != TState::Between && wanted())
            endValue();
        if (state_ == TState::Invalid)
            return Failure(QStringLiteral("Invalid numeric input"));
        return {};
    }

    [[nodiscard]] const TConfigImage &values() const { return values_; }
    [[nodiscard]] int count() const { return count_; }

private:
    enum class TState { Between, Sign, Dollar, Decimal, Hex, Done, Invalid };

    [[nodiscard]] bool wanted() const
    {
        return state_ != TState::Done && state_ != TState::Invalid;
    }

    void take(quint8 c)
    {
        if (c == kEndOfText) {
            if (state_ != TState::Between)
                endValue();
            if (state_ != TState::Invalid)
                state_ = TState::Done;
            return;
        }
        if (c <= 0x20) {
            if (state_ != TState::Between)
                endValue();
            return;
        }
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        switch (state_) {
        case TState::Between:
            negative_ = c == '-';
            magnitude_ = 0;
            if (c == '+' || c == '-') {
                state_ = TState::Sign;
                return;
            }
            [[fallthrough]];
        case TState::Sign:
            if (c == '$')
                state_ = TState::Dollar;
            else if (digit >= 0 && digit < 10)
                addDigit(TState::Decimal, 10, digit);
            else
                state_ = TState::Invalid;
            return;
        case TState::Decimal:
            if (digit >= 0 && digit < 10)
                addDigit(TState::Decimal, 10, digit);
            else
                state_ = TState::Invalid;
            return;
        case TState::Dollar:
        case TState::Hex:
            if (digit >= 0)
                addDigit(TState::Hex, 16, digit);
            else
                state_ = TState::Invalid;
            return;
        case TState::Done:
        case TState::Invalid:
            return;
        }
    }

    void addDigit(TState next, unsigned base, int digit)
    {
        state_ = next;
        magnitude_ = qMin(magnitude_ * base + unsigned(digit), kClamp);
    }

    // A decimal value must fit a signed 32-bit number, a hexadecimal one 32
    // bits; the image keeps the low 8 bits of the (signed) value.
    void endValue()
    {
        const quint64 limit = state_ == TState::Hex ? 0xFFFFFFFFu
                              : negative_           ? 0x80000000u
                                                    : 0x7FFFFFFFu;
        if ((state_ != TState::Decimal && state_ != TState::Hex) || magnitude_ > limit) {
            state_ = TState::Invalid;
            return;
        }
        values_[count_++] = quint8(negative_ ? 0 - magnitude_ : magnitude_);
        state_ = count_ == kImageSize ? TState::Done : TState::Between;
    }

    TConfigImage values_{};
    int count_ = 0;
    TState state_ = TState::Between;
    bool negative_ = false;
    quint64 magnitude_ = 0;
};

// errno of a failed step, or `fallback` when the step left none behind.
int ErrorNumber(int fallback) { return errno != 0 ? errno : fallback; }

TFileResult FileFailure(int errorNumber) { return Failure(FileErrorText(errorNumber)); }

// A folder, FIFO, socket or device where a setup file was wanted. The window
// says "File access denied", kdxctl what it is.
TFileResult NotRegular(mode_t mode)
{
    const char *kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                                        : "not a file";
    return {false, FileErrorText(EACCES),
            QStringLiteral("not a regular file (%1)").arg(QLatin1String(kind))};
}

// A failed look-up of `name` with `errorNumber`. Permission denied while the
// name is looked up means a folder on the way may not be searched, not that
// the file is missing or unreadable.
TFileResult LookupFailure(const QByteArray &name, int errorNumber)
{
    TFileResult r = FileFailure(errorNumber);
    struct stat st {
    };
    if (errorNumber == EACCES && ::stat(name.constData(), &st) != 0 && errno == EACCES)
        r.cause = QStringLiteral("a folder on the way may not be searched");
    return r;
}

} // namespace

QString FileErrorText(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("File not found");
    case ENAMETOOLONG:
    case EINVAL:
        return QStringLiteral("Invalid filename");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return QStringLiteral("File access denied");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Disk full");
    default:
        return QStringLiteral("I/O error %1").arg(errorNumber);
    }
}

TFileResult ParseSetupText(const QByteArray &text, TConfigImage &image)
{
    int values = 0;
    return ParseSetupText(text, image, values);
}

TFileResult ParseSetupText(const QByteArray &text, TConfigImage &image, int &values)
{
    values = 0;
    TSetupParser parser;
    parser.feed(text.constData(), text.size());
    const TFileResult result = parser.finish();
    if (result.ok) {
        image = parser.values();
        values = parser.count();
    }
    return result;
}

TFileResult CheckSetupFileSource(const QString &path, TSetupSource allowed)
{
    if (path.isEmpty())
        return FileFailure(EINVAL);
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0)
        return LookupFailure(name, errno);
    if (S_ISFIFO(st.st_mode) && allowed == TSetupSource::FileOrFifo)
        return {};
    if (!S_ISREG(st.st_mode))
        return NotRegular(st.st_mode);
    return {};
}

int OpenSetupSource(const QString &path, TSetupSource allowed, TFileResult &failure)
{
    if (path.isEmpty()) {
        failure = FileFailure(EINVAL);
        return -1;
    }
    const QByteArray name = QFile::encodeName(path);
    const int handle = ::open(name.constData(), O_PATH | O_CLOEXEC);
    if (handle < 0) {
        failure = LookupFailure(name, ErrorNumber(EACCES));
        return -1;
    }
    struct stat st {
    };
    if (::fstat(handle, &st) != 0) {
        failure = FileFailure(ErrorNumber(EIO));
        ::close(handle);
        return -1;
    }
    if (!S_ISREG(st.st_mode) && !(S_ISFIFO(st.st_mode) && allowed == TSetupSource::FileOrFifo)) {
        failure = NotRegular(st.st_mode);
        ::close(handle);
        return -1;
    }
    // The very file the handle holds, opened through it (a FIFO without
    // waiting for a writer). Without /proc, by its name once more, and
    // checked on what was opened.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
    errno = 0;
    int fd = ::open(self, flags);
    if (fd < 0 && errno == ENOENT && ::access("/proc/self/fd", X_OK) != 0)
        fd = ::open(name.constData(), flags);
    const int error = ErrorNumber(EACCES);
    ::close(handle);
    if (fd < 0) {
        failure = LookupFailure(name, error);
        return -1;
    }
    struct stat now {
    };
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        ::close(fd);
        failure = FileFailure(EACCES);
        return -1;
    }
    return fd;
}

TFileResult ReadSetupFile(const QString &path, TConfigImage &image)
{
    int values = 0;
    return ReadSetupFile(path, image, values);
}

TFileResult ReadSetupFile(const QString &path, TConfigImage &image, int &values)
{
    values = 0;
    // Only a regular file is read, and nothing else is even opened: opening a
    // serial device changes its lines, a FIFO would block the open until a
    // writer came.
    TFileResult failure;
    const int fd = OpenSetupSource(path, TSetupSource::File, failure);
    if (fd < 0)
        return failure;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return FileFailure(EIO);
    }
    TSetupParser parser;
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    for (;;) {
        errno = 0;
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0)
            return FileFailure(ErrorNumber(EIO));
        if (n == 0 || !parser.feed(chunk.constData(), n))
            break;
    }
    const TFileResult result = parser.finish();
    if (result.ok) {
        image = parser.values();
        values = parser.count();
    }
    return result;
}

QByteArray SetupText(const TConfigImage &image)
{
    QByteArray text;
    text.reserve(kImageSize * 4 + 20);
    for (int i = 0; i < kImageSize; ++i) {
        text += ' ';
        text += QByteArray::number(image[i]);
        if (i % 8 == 7)
            text += "\r\n";
    }
    return text;
}

namespace {

// A link is followed to the name that it leads to, as far as links go: a save
// through a link replaces the file it names (even one not made yet).
bool FinalName(QByteArray &name)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {
        };
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return false;
        target.truncate(n);
        if (target.startsWith('/')) {
            name = target;
        } else {
            const qsizetype slash = name.lastIndexOf('/');
            name = slash < 0 ? target : name.left(slash + 1) + target;
        }
    }
    errno = ELOOP;
    return false;
}

// What stands at the final name of a write: nothing (`exists` false) or a
// regular file, or the failure that refuses the write.
struct TTarget {
    QByteArray name; // links followed
    bool exists = false;
    struct stat st {
    };
    TFileResult refusal;
};

TTarget LookAtTarget(const QString &path)
{
    TTarget t;
    if (path.isEmpty()) {
        t.refusal = FileFailure(EINVAL);
        return t;
    }
    t.name = QFile::encodeName(path);
    errno = 0;
    if (!FinalName(t.name)) {
        t.refusal = FileFailure(ErrorNumber(EIO));
        return t;
    }
    if (::lstat(t.name.constData(), &t.st) != 0) {
        if (errno != ENOENT)
            t.refusal = LookupFailure(t.name, errno);
        return t; // a new file (a missing folder shows when it is made)
    }
    t.exists = true;
    if (!S_ISREG(t.st.st_mode))
        t.refusal = NotRegular(t.st.st_mode);
    else if (::access(t.name.constData(), W_OK) != 0)
        t.refusal = FileFailure(EACCES);
    return t;
}

bool SameNode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes all of `text` to `fd` and makes it durable; false with errno set.
bool WriteAll(int fd, const QByteArray &text)
{
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return ::fsync(fd) == 0;
}

// Overwrites the existing regular file `t` in place (its folder takes no new
// file). The file is opened without following a link and without waiting,
// and checked to be the very file looked at before a byte is written.
TFileResult OverwriteInPlace(const TTarget &t, const QByteArray &text)
{
    errno = 0;
    const int fd =
        ::open(t.name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FileFailure(ErrorNumber(EACCES));
    struct stat now {
    };
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !SameNode(now, t.st)) {
        ::close(fd);
        return S_ISREG(now.st_mode) ? FileFailure(EACCES) : NotRegular(now.st_mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    errno = 0;
    if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, text)) {
        const int error = ErrorNumber(EIO);
        ::close(fd);
        return FileFailure(error);
    }
    if (::close(fd) != 0)
        return FileFailure(ErrorNumber(EIO));
    return {};
}

} // namespace

TFileResult CheckSetupFileTarget(const QString &path) { return LookAtTarget(path).refusal; }

TFileResult WriteSetupFile(const QString &path, const TConfigImage &image)
{
    return WriteWholeFile(path, SetupText(image));
}

TFileResult WriteWholeFile(const QString &path, const QByteArray &text)
{
    const TTarget t = LookAtTarget(path);
    if (!t.refusal.ok)
        return t.refusal;

    // The new text goes to a temporary file beside the final one, which takes
    // its place only when complete.
    const qsizetype slash = t.name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : t.name.left(slash + 1);
    const QByteArray base = t.name.mid(slash + 1);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + '.' + base + '.' +
               QByteArray::number(QRandomGenerator::global()->generate() % 0x1000000u, 16)
                   .rightJustified(6, '0');
        errno = 0;
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    t.exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = ErrorNumber(EACCES);
        if (t.exists && (error == EACCES || error == EPERM))
            return OverwriteInPlace(t, text);
        return FileFailure(error);
    }
    auto discard = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.constData());
        return FileFailure(error);
    };
    if (t.exists) {
        // The replacement keeps the old file's permissions, and its owner
        // where that may be set (root saving someone's file).
        (void)::fchmod(fd, t.st.st_mode & 07777);
        if (::geteuid() == 0)
            (void)!::fchown(fd, t.st.st_uid, t.st.st_gid);
    }
    errno = 0;
    if (!WriteAll(fd, text))
        return discard(ErrorNumber(EIO));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return discard(ErrorNumber(EIO));

    // Something may have been put at the final name meanwhile: a new file
    // never replaces anything, and an existing one replaces only the file
    // looked at.
    if (!t.exists) {
        errno = 0;
        if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, t.name.constData(),
                        RENAME_NOREPLACE) == 0)
            return {};
        if (errno != EINVAL && errno != ENOSYS) {
            const int error = errno;
            ::unlink(temp.constData());
            struct stat now {
            };
            if (error == EEXIST && ::lstat(t.name.constData(), &now) == 0 && !S_ISREG(now.st_mode))
                return NotRegular(now.st_mode);
            return FileFailure(error == EEXIST ? EACCES : error);
        }
    }
    struct stat now {
    };
    if (::lstat(t.name.constData(), &now) == 0) {
        if (!S_ISREG(now.st_mode)) {
            ::unlink(temp.constData());
            return NotRegular(now.st_mode);
        }
        if (t.exists && !SameNode(now, t.st))
            return discard(EACCES);
    } else if (t.exists) {
        return discard(ErrorNumber(ENOENT));
    }
    errno = 0;
    if (::rename(temp.constData(), t.name.constData()) != 0)
        return discard(ErrorNumber(EIO));
    return {};
}
