#include "core/model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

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
    TSetupParser parser;
    parser.feed(text.constData(), text.size());
    const TFileResult result = parser.finish();
    if (result.ok)
        image = parser.values();
    return result;
}

TFileResult ReadSetupFile(const QString &path, TConfigImage &image)
{
    if (path.isEmpty())
        return FileFailure(EINVAL);
    if (QFileInfo(path).isDir())
        return FileFailure(EISDIR);
    // Only a regular file is read. The file is opened without waiting (a FIFO
    // would block the open until a writer came) and checked on the open
    // handle, so nothing can be swapped in between the check and the read.
    errno = 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FileFailure(ErrorNumber(EACCES));
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileFailure(EACCES);
    }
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
    if (result.ok)
        image = parser.values();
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

TFileResult WriteSetupFile(const QString &path, const TConfigImage &image)
{
    if (path.isEmpty())
        return FileFailure(EINVAL);
    const QFileInfo info(path);
    if (info.isDir() || (info.exists() && !info.isWritable()))
        return FileFailure(info.isDir() ? EISDIR : EACCES);

    // The new text goes to a temporary file that replaces the old one only
    // when complete. A folder that takes no new file still lets an existing,
    // writable file be overwritten in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return FileFailure(ErrorNumber(EACCES));
    const QByteArray text = SetupText(image);
    errno = 0;
    if (file.write(text) != text.size() || !file.flush()) {
        const int error = ErrorNumber(EIO);
        file.cancelWriting();
        return FileFailure(error);
    }
    errno = 0;
    if (!file.commit())
        return FileFailure(ErrorNumber(EIO));
    return {};
}
