#include "ctl/streams.h"

#include "core/trace.h"
#include "ctl/exitstatus.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

int gOutFailure = 0, gErrFailure = 0;
bool gOutClosed = false; // standard output was closed when the program started
bool gErrClosed = false; // the same for standard error

} // namespace

void Put(std::FILE *stream, const QByteArray &bytes)
{
    int &failure = stream == stdout ? gOutFailure : gErrFailure;
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()) &&
        failure == 0)
        failure = errno != 0 ? errno : EIO;
}

// A line never holds a control character of its own: one in a name given
// (a file, a port) is written in printable form, so that it cannot break
// the line or forge another.
void Out(const QString &line) { Put(stdout, trace::Escaped(line).toLocal8Bit() + '\n'); }

void Err(const QString &line)
{
    Put(stderr, "kdxctl: " + trace::Escaped(line).toLocal8Bit() + '\n');
}

bool FlushOut()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && gOutFailure == 0)
        gOutFailure = errno != 0 ? errno : EIO;
    return gOutFailure == 0;
}

bool ErrorStreamFailed(QString &what)
{
    if (std::fflush(stderr) != 0 || std::ferror(stderr))
        gErrFailure = gErrFailure != 0 ? gErrFailure : EIO;
    if (gErrFailure == 0)
        return false;
    what = gErrClosed ? QStringLiteral("standard error is closed")
                      : QStringLiteral("cannot write to standard error: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(gErrFailure)));
    return true;
}

void PrepareStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (fd == 1)
            gOutClosed = true;
        if (fd == 2)
            gErrClosed = true;
        // Open for reading only, so that every write to it fails. The lowest
        // free number is the one closed, since those below it are open.
        const int stand = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (stand >= 0 && stand != fd) {
            ::dup2(stand, fd);
            ::close(stand);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

int FinishOutput(int status)
{
    errno = 0;
    if (std::fflush(stdout) != 0 && gOutFailure == 0)
        gOutFailure = errno != 0 ? errno : EIO;
    if (std::ferror(stdout) && gOutFailure == 0)
        gOutFailure = EIO;
    // Some file systems report a failed write only when the file is closed.
    errno = 0;
    if (std::fclose(stdout) != 0 && gOutFailure == 0 && errno != EBADF)
        gOutFailure = errno != 0 ? errno : EIO;
    if (gOutFailure != 0) {
        Err(gOutClosed ? QStringLiteral("cannot write the output: standard output is closed")
                       : QStringLiteral("cannot write the output: %1; it is incomplete")
                             .arg(QString::fromLocal8Bit(std::strerror(gOutFailure))));
        status = Worst(status, kExitFile);
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr))
        gErrFailure = gErrFailure != 0 ? gErrFailure : EIO;
    if (gErrFailure != 0)
        status = Worst(status, kExitFile);
    return status;
}
