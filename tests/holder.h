#pragma once

// Another program holding a terminal: a child process of the test that opens
// the device (and only it: every other descriptor of the test is closed in
// it), optionally takes the kernel's exclusive hold, and waits to be killed.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace holder {

class THolder
{
public:
    THolder() = default;
    ~THolder() { stop(); }
    THolder(const THolder &) = delete;
    THolder &operator=(const THolder &) = delete;

    // True once the child holds `path` open (exclusively when asked), behind
    // `before` descriptors of /dev/null when asked: a process with many files
    // open, whose device is far down its list.
    bool start(const QString &path, bool exclusive, int before = 0)
    {
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        const pid_t parent = ::getpid();
        child = ::fork();
        if (child == 0) {
            // Only calls that are safe after fork() in a threaded process.
            // The child ends with the test, even one that a hang aborted.
            (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            for (int i = 3; i < 4096; ++i)
                if (i != ready[1])
                    ::close(i);
            for (int i = 0; i < before; ++i)
                (void)::open("/dev/null", O_RDONLY);
            const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char ok = fd >= 0 && (!exclusive || ::ioctl(fd, TIOCEXCL) == 0) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = '0';
        const bool got = child > 0 && ::read(ready[0], &ok, 1) == 1;
        ::close(ready[0]);
        return got && ok == '1';
    }
    void stop()
    {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        child = -1;
    }
    [[nodiscard]] pid_t pid() const { return child; }

private:
    pid_t child = -1;
};

// Pseudo-terminals of another container: a process in a mount namespace of
// its own mounts an instance of the terminals' file system of its own and
// opens terminals 0 .. count-1 there (their masters); a second process of that
// namespace holds their slave sides, exclusively. Their numbers are the
// numbers of this test's own terminals, which they are not.
class TForeignTerminals
{
public:
    TForeignTerminals() = default;
    ~TForeignTerminals() { stop(); }
    TForeignTerminals(const TForeignTerminals &) = delete;
    TForeignTerminals &operator=(const TForeignTerminals &) = delete;

    // True once both hold their ends; false with `why` when they could not
    // (no mount namespace or file system of one's own allowed here). The
    // master side holds `alsoHold` too when given (a terminal of this test's).
    // `asContainers` mounts the instance on /dev/pts (in the namespace of
    // its own), where containers have theirs, and opens the masters by
    // /dev/ptmx, as a container's programs do.
    bool start(int count, QString &why, const QString &alsoHold = QString(),
               bool asContainers = false)
    {
        const QByteArray also = QFile::encodeName(alsoHold);
        if (!folder.isValid()) {
            why = QStringLiteral("no temporary folder");
            return false;
        }
        const QByteArray dir =
            asContainers ? QByteArray("/dev/pts") : QFile::encodeName(folder.path());
        std::vector<QByteArray> slavePaths;
        for (int i = 0; i < count; ++i)
            slavePaths.push_back(dir + '/' + QByteArray::number(i));
        const QByteArray ptmx = asContainers ? QByteArray("/dev/ptmx") : dir + "/ptmx";
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        masters = ::fork();
        if (masters == 0) {
            // Only calls that are safe after fork() in a threaded process.
            for (int i = 3; i < 4096; ++i)
                if (i != ready[1])
                    ::close(i);
            auto fail = [&](const char *what) {
                const int error = errno;
                char text[256] = "0";
                std::strncat(text, what, 100);
                std::strncat(text, ": ", 3);
                std::strncat(text, std::strerror(error), 120);
                (void)!::write(ready[1], text, std::strlen(text));
                ::_exit(1);
            };
            const rlimit files{rlim_t(3 * count + 64), rlim_t(3 * count + 64)};
            (void)::setrlimit(RLIMIT_NOFILE, &files);
            const int held =
                also.isEmpty() ? -1 : ::open(also.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (!also.isEmpty() && held < 0)
                fail("open the terminal to hold too");
            if (::unshare(CLONE_NEWNS) != 0)
                fail("unshare(CLONE_NEWNS)");
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                fail("mount --make-rprivate /");
            if (::mount("devpts", dir.constData(), "devpts", 0, "newinstance,ptmxmode=0666") != 0)
                fail("mount -t devpts -o newinstance");
            std::vector<int> fds;
            for (int i = 0; i < count; ++i) {
                const int m = ::open(ptmx.constData(), O_RDWR | O_NOCTTY);
                int unlock = 0;
                if (m < 0 || ::ioctl(m, TIOCSPTLCK, &unlock) != 0)
                    fail("open ptmx");
                fds.push_back(m);
            }
            const pid_t slaveSide = ::fork();
            if (slaveSide == 0) {
                for (const QByteArray &s : slavePaths) {
                    const int fd = ::open(s.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0)
                        fail("open a slave");
                }
                for (int m : fds)
                    ::close(m);
                if (held >= 0)
                    ::close(held);
                char said[1 + sizeof(pid_t)] = {'1'};
                const pid_t self = ::getpid();
                std::memcpy(said + 1, &self, sizeof self);
                (void)!::write(ready[1], said, sizeof said);
                for (;;)
                    ::pause();
            }
            if (slaveSide < 0)
                fail("fork");
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char text[256] = {};
        const ssize_t n = masters > 0 ? ::read(ready[0], text, sizeof text - 1) : -1;
        ::close(ready[0]);
        if (n == ssize_t(1 + sizeof(pid_t)) && text[0] == '1') {
            std::memcpy(&slaves, text + 1, sizeof slaves);
            return true;
        }
        why = n > 1 ? QString::fromLocal8Bit(text + 1, int(n - 1)) : QStringLiteral("no answer");
        stop();
        return false;
    }
    void stop()
    {
        if (slaves > 0)
            ::kill(slaves, SIGKILL);
        if (masters > 0) {
            ::kill(masters, SIGKILL);
            ::waitpid(masters, nullptr, 0);
        }
        masters = slaves = -1;
    }
    [[nodiscard]] pid_t masterSide() const { return masters; }
    [[nodiscard]] pid_t slaveSide() const { return slaves; }

private:
    QTemporaryDir folder;
    pid_t masters = -1, slaves = -1;
};

// Whether the terminal at `path` is held exclusively now (root may open it
// all the same to ask; asking changes nothing).
inline int ExclusiveHold(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int held = 0;
    const int r = ::ioctl(fd, TIOCGEXCL, &held);
    ::close(fd);
    return r == 0 ? held : -1;
}

// A process id that is certainly gone: a child that has ended.
inline pid_t GonePid()
{
    const pid_t p = ::fork();
    if (p == 0)
        ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

} // namespace holder
