#include "ctl/sources.h"

#include "core/places.h"
#include "core/sysread.h"
#include "ctl/exitstatus.h"
#include "ctl/names.h"
#include "ctl/signals.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The largest text setup read (a whole one is about 6 KiB).
constexpr qint64 kTextLimit = 1024 * 1024;

std::nullopt_t Fail(TFailure &failure, int status, const QString &line)
{
    failure = {status, line};
    return std::nullopt;
}

// The line for a setup file `path` that could not be read with `r`: the
// real cause, where the window's message is a broad one.
QString ReadFailureLine(const QString &path, const TFileResult &r, const QString &what)
{
    if (NotUtf8(path) && !QFileInfo::exists(path))
        return QStringLiteral("%1: the name is not valid UTF-8, so kdxctl cannot open the file; "
                              "rename it")
            .arg(path);
    if (!r.cause.isEmpty())
        return QStringLiteral("%1: %2; give a setup file (%3)%4")
            .arg(path, r.cause, what,
                 r.cause.startsWith(QLatin1String("a folder"))
                     ? QStringLiteral(" in a folder you may enter")
                     : QString());
    if (r.error == FileErrorText(ENOENT))
        return QStringLiteral("%1: File not found; check the name").arg(path);
    return QStringLiteral("%1: %2; check that it is a setup file (%3) you may read")
        .arg(path, r.error, what);
}

// Reads descriptor `fd` (standard input, or a FIFO) up to `limit` bytes
// (`more`: there was more), as the core does, but gives up when a signal is
// caught: a setup that never ends does not hold the run up past Ctrl+C.
// False with the reason in `error`, or with the signal in `signal`.
bool ReadInput(int fd, qint64 limit, QByteArray &text, bool &more, QString &error, int &signal)
{
    int failed = 0;
    const bool read = ReadUpTo(fd, limit, text, more, [&]() {
        for (;;) {
            if ((signal = CaughtSignal()) != 0)
                return false;
            pollfd fds[2] = {{fd, POLLIN, 0}, {SignalDescriptor(), POLLIN, 0}};
            if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                failed = errno;
                return false;
            }
            if (fds[0].revents != 0)
                return true;
        }
    });
    if (!read && signal == 0)
        error = FileErrorText(failed ? failed : errno);
    return read;
}

} // namespace

bool ReadOnce(const QString &path)
{
    if (path == QLatin1String("-"))
        return true;
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::optional<TSource> LoadSource(const QString &path, TSourceIface &iface, TFailure &failure)
{
    TSource src;
    src.label = path;
    const bool stdinput = path == QLatin1String("-");
    const QString name = stdinput ? QStringLiteral("standard input") : path;
    // What is read of standard input or a FIFO is gone from it.
    if (!stdinput) {
        if (const TFileResult r = CheckSetupFileSource(path, TSetupSource::FileOrFifo); !r.ok)
            return Fail(failure, kExitFile,
                        ReadFailureLine(path, r, QStringLiteral(".KDX or text")));
    }
    const bool once = ReadOnce(path);
    QByteArray text;
    bool more = false;
    QString error;
    int signal = 0;
    bool read = false;
    if (stdinput) {
        read = ReadInput(0, kTextLimit, text, more, error, signal);
    } else if (once) {
        // A FIFO: opened without waiting for a writer, and only if it is
        // still the FIFO looked at, then read as standard input is.
        TFileResult failure;
        const int fd = OpenSetupSource(path, TSetupSource::FileOrFifo, failure);
        struct stat st {
        };
        if (fd < 0)
            error = failure.error;
        else if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
            error = FileErrorText(EACCES);
        else
            read = ReadInput(fd, kTextLimit, text, more, error, signal);
        if (fd >= 0)
            ::close(fd);
    } else {
        read = ReadFileStart(path, kTextLimit, text, more, error);
    }
    if (!read && signal != 0)
        return Fail(failure, InterruptStatus(signal),
                    QStringLiteral("interrupted while reading the setup from %1; no port was "
                                   "opened")
                        .arg(stdinput ? QStringLiteral("standard input") : path));
    if (!read)
        return Fail(failure, kExitFile,
                    QStringLiteral("%1: %2; check that it is a setup file (.KDX or text) you may "
                                   "read")
                        .arg(name, error));
    if (SniffSetupFormat(text) == TSetupFormat::Kdx) {
        if (!once) {
            // Read again as the window reads it (a .KDX file may be large).
            const TFileResult r = ReadSetupFile(path, src.image, src.values);
            if (!r.ok)
                return Fail(failure, kExitFile, ReadFailureLine(path, r, QStringLiteral(".KDX")));
            return src;
        }
        if (more)
            return Fail(failure, kExitFile,
                        QStringLiteral("%1: more than %2 bytes; give a setup file instead")
                            .arg(name)
                            .arg(kTextLimit));
        const TFileResult r = ParseSetupText(text, src.image, src.values);
        if (!r.ok)
            return Fail(failure, kExitFile,
                        QStringLiteral("%1: %2; check that it is a setup (.KDX or text)")
                            .arg(name, r.error));
        return src;
    }
    if (more)
        return Fail(failure, kExitFile,
                    QStringLiteral("%1: more than %2 bytes, too big for a text setup")
                        .arg(name)
                        .arg(kTextLimit));
    TTextError fault;
    std::optional<TTextSetup> setup = ParseTextSetup(text, name, iface.iface, &fault);
    if (!setup)
        return Fail(failure, kExitFile, fault.text());
    src.text = true;
    if (setup->ifaceGiven && !iface.stated)
        iface.stated = setup->iface;
    src.setup = std::move(*setup);
    src.image = src.setup.image();
    return src;
}

std::optional<TSource> LoadDefault(QString &label, TSourceIface &iface, TFailure &failure)
{
    label = FindDefaultSetup();
    if (label.isEmpty())
        return Fail(failure, kExitFile,
                    QStringLiteral("no default.kdx in %1; put one there")
                        .arg(DefaultSetupFolders().join(QStringLiteral(", "))));
    return LoadSource(label, iface, failure);
}
