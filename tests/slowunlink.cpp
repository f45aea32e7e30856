// A disk that is slow to remove files, for the tests of kdxctl: loaded with
// LD_PRELOAD, it makes unlink() of every path that contains
// $KDX_SLOW_UNLINK_MATCH wait $KDX_SLOW_UNLINK_MS milliseconds first, and
// then appends the path to the file $KDX_SLOW_UNLINK_SEEN, so that a test
// knows the wait really happened.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" int unlink(const char *path)
{
    using Unlink = int (*)(const char *);
    static const auto real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
    const char *match = std::getenv("KDX_SLOW_UNLINK_MATCH");
    const char *ms = std::getenv("KDX_SLOW_UNLINK_MS");
    if (match && *match && ms && std::strstr(path, match)) {
        const long wait = std::atol(ms);
        timespec t{wait / 1000, (wait % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0)
            ;
        const char *seen = std::getenv("KDX_SLOW_UNLINK_SEEN");
        if (seen && *seen) {
            const int fd = ::open(seen, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)!::write(fd, path, std::strlen(path));
                (void)!::write(fd, "\n", 1);
                ::close(fd);
            }
        }
    }
    return real(path);
}
