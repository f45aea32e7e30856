#pragma once

// Reading the system's small files and folders with the system's own calls:
// what runs where descriptors may be short, or hundreds of times in a row (the
// process folder), asks for nothing beyond the one descriptor it needs.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

// The start of a small regular file (at most `limit` bytes). Empty when it
// cannot be read; `opened` says whether it was opened at all, and errno why
// not where it was not (EINVAL: not a regular file). Anything else by that
// name is not opened as what it is: the lock folders may be written by
// anybody, and a FIFO there would stop the program in its open, a link could
// have it open a device (a terminal, a serial port) as root.
// `st`, when given, is what the file read was (its inode, its time).
[[nodiscard]] QByteArray ReadSmall(const QString &path, qsizetype limit = 4096,
                                   bool *opened = nullptr, struct stat *st = nullptr);

// Whether `name` is all digits (a process or descriptor number).
[[nodiscard]] bool IsNumber(const char *name);

// The names in the open folder `dir`, handed to `each` one by one with their
// type (DT_DIR, DT_LNK ...; DT_UNKNOWN where the file system does not say),
// read with the system's own call into a buffer on the stack: no allocation,
// nor the two more calls of a directory stream, for each of the hundreds of
// folders a look at the processes reads. False when the folder could not be
// read. `procfs` says the folder is the kernel's process folder, which fills
// the buffer as far as its entries go: a read that leaves room for more was
// the last, and the call that would say so is saved.
template <class Each>
bool ForEachName(int dir, Each each, bool procfs = false)
{
    alignas(dirent64) char buffer[8192];
    // Room for the longest name the process folder has, with its header.
    constexpr ssize_t kRoomLeft = 256;
    for (;;) {
        const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buffer + at);
            at += e->d_reclen;
            each(e->d_name, e->d_type);
        }
        if (procfs && n <= ssize_t(sizeof buffer) - kRoomLeft)
            return true;
    }
}

// Reads the open descriptor `fd` to its end, at most `limit` bytes, into
// `text` (`more`: there was more than that). `ready`, when given, is asked
// before each read: it waits until `fd` may be read, or returns false to
// give up (its reason is its own; errno is 0 then); a descriptor read so may
// have nothing yet (EAGAIN), and is waited for again. False with errno when
// a read failed.
template <class Ready = std::nullptr_t>
bool ReadUpTo(int fd, qint64 limit, QByteArray &text, bool &more, Ready ready = nullptr)
{
    constexpr bool waits = !std::is_same_v<Ready, std::nullptr_t>;
    text.clear();
    more = false;
    char chunk[65536];
    for (;;) {
        if constexpr (waits) {
            if (!ready()) {
                errno = 0;
                return false;
            }
        }
        const qint64 want = qMin<qint64>(qint64(sizeof chunk), limit + 1 - text.size());
        const ssize_t n = ::read(fd, chunk, size_t(want));
        if (n < 0 && (errno == EINTR || (waits && errno == EAGAIN)))
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(chunk, n);
        if (text.size() > limit) {
            text.truncate(limit);
            more = true;
            return true;
        }
    }
}
