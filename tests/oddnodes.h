#pragma once

// Nodes that are not setup files, made in a folder of the test's own (a
// device node, a FIFO, a socket, the test's own pseudo-terminal, links to
// them), and a way to tell afterwards that each is still what it was.

#include "linkutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace oddnodes {

inline bool WriteRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// What a node is: its type, device number and identity, as lstat sees it.
inline QString NodeOf(const QString &path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    const char *type = S_ISREG(st.st_mode)    ? "file"
                       : S_ISDIR(st.st_mode)  ? "folder"
                       : S_ISLNK(st.st_mode)  ? "link"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                       : S_ISSOCK(st.st_mode) ? "socket"
                       : S_ISCHR(st.st_mode)  ? "char"
                       : S_ISBLK(st.st_mode)  ? "block"
                                              : "other";
    QString text = QStringLiteral("%1 inode %2").arg(QLatin1String(type)).arg(st.st_ino);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        text += QStringLiteral(" device %1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (S_ISLNK(st.st_mode))
        text += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
    if (S_ISREG(st.st_mode))
        text += QStringLiteral(" size %1").arg(st.st_size);
    return text;
}

// Bytes waiting on a descriptor, without waiting for them.
inline QByteArray Pending(int fd)
{
    QByteArray got;
    char buf[512];
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, int(n));
    }
    ::fcntl(fd, F_SETFL, flags);
    return got;
}

// Nodes that are not setup files, in a folder of the test's own. A FIFO with
// a reader, a socket that listens and the test's own terminal keep their
// other ends here, to see that nothing arrives at them.
class TOddNodes
{
public:
    TOddNodes() = default;
    ~TOddNodes()
    {
        for (int fd : fds)
            ::close(fd);
    }
    TOddNodes(const TOddNodes &) = delete;
    TOddNodes &operator=(const TOddNodes &) = delete;

    [[nodiscard]] bool isValid() const { return dir.isValid() && !pty.path.isEmpty(); }

    // Makes a node of `kind` named `name` in the folder and returns its path,
    // or an empty string with `why` set. "link to X" makes X under another
    // name and a link to it.
    QString make(const QString &kind, const QString &name)
    {
        const QString path = dir.filePath(name);
        const QByteArray p = QFile::encodeName(path);
        if (kind.startsWith(QLatin1String("link to "))) {
            const QString what = kind.mid(8);
            QString target;
            if (what == QLatin1String("own terminal"))
                target = pty.path; // the terminal's own name under /dev/pts
            else
                target = make(what, QStringLiteral("target-") + name);
            if (target.isEmpty())
                return {};
            // A relative link for what is in the folder, as users make them.
            const QString linkText =
                target.startsWith(dir.path()) ? QFileInfo(target).fileName() : target;
            if (!QFile::link(linkText, path))
                return fail(QStringLiteral("cannot make the link"));
            return path;
        }
        if (kind == QLatin1String("device")) {
            // The null device's number, under a name of the test's own.
            if (::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                return fail(QStringLiteral("mknod: ") + QString::fromLocal8Bit(strerror(errno)));
        } else if (kind == QLatin1String("terminal")) {
            // The test's own pseudo-terminal, under a name in the folder.
            struct stat st {
            };
            if (::stat(QFile::encodeName(pty.path).constData(), &st) != 0 ||
                ::mknod(p.constData(), S_IFCHR | 0620, st.st_rdev) != 0)
                return fail(QStringLiteral("mknod: ") + QString::fromLocal8Bit(strerror(errno)));
        } else if (kind == QLatin1String("fifo") || kind == QLatin1String("lonely fifo")) {
            if (::mkfifo(p.constData(), 0644) != 0)
                return fail(QStringLiteral("mkfifo failed"));
            if (kind == QLatin1String("fifo")) {
                const int reader = ::open(p.constData(), O_RDONLY | O_NONBLOCK);
                if (reader < 0)
                    return fail(QStringLiteral("cannot open the FIFO"));
                fds << reader;
                watched << reader;
            }
        } else if (kind == QLatin1String("socket")) {
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (s < 0 || size_t(p.size()) >= sizeof addr.sun_path)
                return fail(QStringLiteral("no socket"));
            std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
            fds << s;
            if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                ::listen(s, 4) != 0)
                return fail(QStringLiteral("cannot bind the socket"));
        } else if (kind == QLatin1String("folder")) {
            if (!QDir(dir.path()).mkdir(name))
                return fail(QStringLiteral("mkdir failed"));
        } else if (kind == QLatin1String("file")) {
            if (!WriteRaw(path, " 1 2 3\r\n"))
                return fail(QStringLiteral("cannot write the file"));
        } else {
            return fail(QStringLiteral("unknown kind ") + kind);
        }
        return path;
    }

    // Everything in the folder, each with what it is.
    [[nodiscard]] QStringList listing() const
    {
        QStringList out;
        for (const QString &n :
             QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                        QDir::NoDotAndDotDot))
            out << n + QStringLiteral(": ") + NodeOf(dir.filePath(n));
        return out;
    }

    // Whatever reached the FIFOs' readers and the terminal's other end.
    QByteArray arrived()
    {
        QByteArray got = Pending(pty.master);
        for (int fd : watched)
            got += Pending(fd);
        return got;
    }

    QTemporaryDir dir;
    linkutil::BarePty pty;
    QString why;

private:
    QString fail(const QString &text)
    {
        why = text;
        return {};
    }
    QList<int> fds, watched;
};

} // namespace oddnodes
