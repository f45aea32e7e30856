// The floor for bench_ctl: a process that does nothing but read the 80
// addresses of a reader, with plain write(), poll() and read() on the device,
// and links nothing beyond the C++ runtime. Timed as a whole process beside
// kdxctl, it shows what the line, the simulated reader and a process's start
// and end cost by themselves. Built a second time as bareread-qt, it starts
// Qt's core application first and is a Qt program's floor: what any program
// on Qt pays before it does anything (its libraries loaded and linked, the
// locale read, the event loop's machinery made). Given several devices, it
// reads them all at once, each on a thread of its own: the floor of a run on
// several readers, where the readers and the line's driver share the machine.
//   bareread DEVICE...   status 0 when every address of every device was read
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>
#ifdef KDX_BAREREAD_QT
#include <QCoreApplication>
#endif

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The 80 reads of one device; true when every one was answered.
bool ReadAll(const char *device)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    for (int a = 0; a < 80; ++a) {
        char command[16];
        const int n = std::snprintf(command, sizeof command, "8000%02X\r", a);
        if (::write(fd, command, size_t(n)) != n)
            return false;
        // "VV" CR
        char reply[8];
        int got = 0;
        while (got < 3) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;
            const ssize_t r = ::read(fd, reply + got, size_t(3 - got));
            if (r <= 0)
                return false;
            got += int(r);
        }
        if (reply[2] != '\r')
            return false;
    }
    ::close(fd);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef KDX_BAREREAD_QT
    QCoreApplication app(argc, argv);
#endif
    if (argc < 2)
        return 2;
    if (argc == 2)
        return ReadAll(argv[1]) ? 0 : 1;
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int i = 1; i < argc; ++i)
        threads.emplace_back([&ok, device = argv[i]]() {
            if (!ReadAll(device))
                ok = false;
        });
    for (std::thread &t : threads)
        t.join();
    return ok ? 0 : 1;
}
