#pragma once

// A small file system of a test's own, to fill up or to make read-only: a
// tmpfs mounted on a folder of the test's (root only), unmounted again when
// it goes.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

class TScratchMount
{
public:
    TScratchMount(const QString &path, const char *options) : where(QFile::encodeName(path))
    {
        mounted = ::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
        if (!mounted)
            why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TScratchMount()
    {
        if (mounted)
            ::umount2(where.constData(), MNT_DETACH);
    }
    TScratchMount(const TScratchMount &) = delete;
    TScratchMount &operator=(const TScratchMount &) = delete;

    [[nodiscard]] bool remountReadOnly()
    {
        return ::mount("tmpfs", where.constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

    bool mounted = false;
    QString why;

private:
    QByteArray where;
};

// Fills the file system that holds `folder` up to the last byte, with a file
// named "filler" there; how many bytes it took (-1 when it could not begin).
inline qint64 FillUp(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return -1;
    const QByteArray block(4096, 'f');
    qint64 total = 0;
    for (;;) {
        const qint64 n = filler.write(block);
        if (n <= 0)
            break;
        total += n;
    }
    // The last partial block, byte by byte.
    while (filler.write("f", 1) == 1)
        ++total;
    return total;
}
