// The floor for bench_ctl: a process that does nothing but read the 80
// addresses of a reader, with plain write(), poll() and read() on the device,
// and links nothing beyond the C++ runtime. Timed as a whole process beside
// kdxctl, it shows what the line, the simulated reader and a process's start
// and end cost by themselves. Built a second time as bareread-qt, it starts
// Qt's core application first and is a Qt program's floor: what any program
// on Qt pays before it does anything (its libraries loaded and linked, the
// locale read, the event loop's machinery made).
//   bareread DEVICE      status 0 when every address was read
#include <cstdio>
#ifdef KDX_BAREREAD_QT
#include <QCoreApplication>
#endif

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
#ifdef KDX_BAREREAD_QT
    QCoreApplication app(argc, argv);
#endif
    if (argc != 2)
        return 2;
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return 1;
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return 1;
    for (int a = 0; a < 80; ++a) {
        char command[16];
        const int n = std::snprintf(command, sizeof command, "8000%02X\r", a);
        if (::write(fd, command, size_t(n)) != n)
            return 1;
        // "VV" CR
        char reply[8];
        int got = 0;
        while (got < 3) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return 1;
            const ssize_t r = ::read(fd, reply + got, size_t(3 - got));
            if (r <= 0)
                return 1;
            got += int(r);
        }
        if (reply[2] != '\r')
            return 1;
    }
    ::close(fd);
    return 0;
}
