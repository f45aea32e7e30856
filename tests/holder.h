#pragma once

// Another program holding a terminal: a child process of the test that opens
// the device (and only it: every other descriptor of the test is closed in
// it), optionally takes the kernel's exclusive hold, and waits to be killed.

#include <QFile>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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
