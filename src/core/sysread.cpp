/*
 * Reads the start of a small regular file into memory with plain system calls, and tells names
 * made of digits alone from others.
 */
#include "core/sysread.h"

#include <QFile>

#include <fcntl.h>

QByteArray ReadSmall(const QString &path, qsizetype limit, bool *opened, struct stat *read)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    int fd = -1;
    if (::lstat(name.constData(), &st) == 0) {
        if (S_ISREG(st.st_mode))
            fd =
                ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        else
            errno = EINVAL;
    }
    // It may have been swapped since it was looked at.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        // Set after close(), which may change errno itself, so the caller finds this reason.
        errno = EINVAL;
    }
    if (opened)
        *opened = fd >= 0;
    if (fd < 0)
        return QByteArray();
    QByteArray text(limit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, text.data() + got, size_t(limit - got));
        // An error ends the loop as the end of the file does: the bytes read so far are returned.
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (read)
        *read = st;
    text.truncate(got);
    return text;
}

bool IsNumber(const char *name)
{
    // An empty name would pass the loop unchecked.
    if (!*name)
        return false;
    for (const char *c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}
