// A disk that is slow, for the tests of kdxctl: loaded with LD_PRELOAD, it
// makes unlink() of every path that ends in $KDX_SLOW_MATCH wait
// $KDX_SLOW_UNLINK_MS milliseconds first, and fdatasync() of a file whose path
// ends in it wait $KDX_SLOW_SYNC_MS milliseconds; after each wait it appends
// the path to the file $KDX_SLOW_SEEN, so that a test knows the wait really
// happened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Waits the milliseconds that `msVariable` gives when `path` is one to be slow for.
void SlowFor(const char *path, const char *msVariable)
{
    const char *match = std::getenv("KDX_SLOW_MATCH");
    const char *ms = std::getenv(msVariable);
    if (!match || !*match || !ms || !*ms)
        return;
    const size_t length = std::strlen(path), matchLength = std::strlen(match);
    if (length < matchLength || std::strcmp(path + length - matchLength, match) != 0)
        return;
    const long wait = std::atol(ms);
    timespec t{wait / 1000, (wait % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0)
        ;
    const char *seen = std::getenv("KDX_SLOW_SEEN");
    if (seen && *seen) {
        const int fd = ::open(seen, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, path, std::strlen(path));
            (void)!::write(fd, "\n", 1);
            ::close(fd);
        }
    }
}

} // namespace

extern "C" int unlink(const char *path)
{
    using Unlink = int (*)(const char *);
    static const auto real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
    SlowFor(path, "KDX_SLOW_UNLINK_MS");
    return real(path);
}

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        SlowFor(path, "KDX_SLOW_SYNC_MS");
    }
    return real(fd);
}
