/*
 * Turns file names from raw bytes into QString and back, so that names that are not valid UTF-8
 * can still be opened. KeptName validates the bytes with Utf8Length and maps each rejected byte to
 * one character, which NameBytes turns back into that byte. TNamePath builds on both: for a name
 * with kept bytes it holds a descriptor and hands out a /proc link that works only until its
 * destructor closes it.
 */
#include "ui/filenames.h"

#include <QDir>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {

constexpr char16_t kKeptBase = 0xDC80; // U+DC80 + byte, for bytes 0x80 to 0xFF

bool IsKept(QChar c) { return c.unicode() >= kKeptBase && c.unicode() <= kKeptBase + 0x7F; }

// The length of the UTF-8 sequence at `i`, 0 when the bytes there are none.
int Utf8Length(const QByteArray &bytes, qsizetype i)
{
    const auto b = [&](qsizetype k) { return quint8(bytes[k]); };
    const quint8 lead = b(i);
    int n = 0;
    if (lead < 0x80)
        return 1;
    // 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could only begin overlong forms, so
    // none of them may lead.
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        n = 4;
    else
        return 0;
    // This check must precede the reads of b(i + k), which would otherwise run past the end.
    if (i + n > bytes.size())
        return 0;
    for (int k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    const quint8 second = b(i + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

} // namespace

QString KeptName(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const int n = Utf8Length(bytes, i);
        if (n == 0) {
            // In "caf" plus 0xE9, the lead asks for 3 bytes at index 3 of 4, so it is rejected and
            // becomes 0xDC80 + 0x69 = U+DCE9.
            name += QChar(char16_t(kKeptBase + (quint8(bytes[i]) - 0x80)));
            ++i;
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + i, n);
        i += n;
    }
    return name;
}

QStringList ProgramArguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(KeptName(QByteArray(argv[i])));
    return list;
}

bool HasKeptBytes(const QString &name) { return std::any_of(name.cbegin(), name.cend(), IsKept); }

QByteArray NameBytes(const QString &name)
{
    QByteArray bytes;
    qsizetype from = 0;
    // The extra turn at i == size() flushes the text after the last kept byte.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsKept(name[i]))
            continue;
        bytes += QStringView(name).mid(from, i - from).toUtf8();
        if (i < name.size())
            bytes += char(0x80 + (name[i].unicode() - kKeptBase));
        from = i + 1;
    }
    return bytes;
}

QString ShownName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown)
        if (IsKept(c))
            c = QChar::ReplacementCharacter;
    return shown;
}

QString AbsoluteName(const QString &name)
{
    if (QDir::isAbsolutePath(name))
        return QDir::cleanPath(name);
    // getcwd gives the folder's raw bytes, so KeptName can preserve those that are not UTF-8.
    QByteArray here(PATH_MAX, Qt::Uninitialized);
    const QString folder = ::getcwd(here.data(), size_t(here.size()))
                               ? KeptName(QByteArray(here.constData()))
                               : QDir::currentPath();
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

TNamePath::TNamePath(const QString &name, bool create)
{
    // A plain name is not checked for existence, and `create` has no effect on it.
    if (!HasKeptBytes(name)) {
        reach = name;
        return;
    }
    const QByteArray bytes = NameBytes(name);
    // O_PATH opens no device and waits for no FIFO: it only holds the name.
    fd = ::open(bytes.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        const int made =
            ::open(bytes.constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        if (made >= 0) {
            ::close(made);
            fd = ::open(bytes.constData(), O_PATH | O_CLOEXEC);
        }
    }
    if (fd < 0) {
        // ok() tests for 0, so a failure must store a nonzero number.
        error = errno ? errno : EIO;
        return;
    }
    reach = QStringLiteral("/proc/self/fd/%1").arg(fd);
}

TNamePath::~TNamePath()
{
    if (fd >= 0)
        ::close(fd);
}
