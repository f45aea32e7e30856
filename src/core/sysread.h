#pragma once

// Reading the system's small files and folders with the system's own calls:
// what runs where descriptors may be short, or hundreds of times in a row (the
// process folder), asks for nothing beyond the one descriptor it needs.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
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
