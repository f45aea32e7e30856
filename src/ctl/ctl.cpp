#include "ctl/ctl.h"

#include "core/cmdline.h"
#include "core/mscomm.h"
#include "core/places.h"
#include "core/portlock.h"
#include "core/ports.h"
#include "core/setupfile.h"
#include "core/textsetup.h"
#include "core/trace.h"
#include "core/words.h"
#include "ctl/jobs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every write to standard output and standard error is checked: the first
// failure of each is kept, and FinishOutput makes the run a file error.
int gOutFailure = 0, gErrFailure = 0;
bool gOutClosed = false; // standard output was closed when the program started
bool gErrClosed = false; // the same for standard error

void Put(std::FILE *stream, const QByteArray &bytes)
{
    int &failure = stream == stdout ? gOutFailure : gErrFailure;
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()) &&
        failure == 0)
        failure = errno != 0 ? errno : EIO;
}

void Out(const QString &line) { Put(stdout, line.toLocal8Bit() + '\n'); }

void Err(const QString &line) { Put(stderr, "kdxctl: " + line.toLocal8Bit() + '\n'); }

QJsonValue OrNull(const QString &s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); }

// Flushes standard output; false when anything written to it failed.
bool FlushOut()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && gOutFailure == 0)
        gOutFailure = errno != 0 ? errno : EIO;
    return gOutFailure == 0;
}

// One member of an indented object, as QJsonDocument writes it there.
QByteArray JsonMember(const QString &key, const QJsonValue &value)
{
    const QByteArray one = QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Indented);
    return one.mid(2, one.size() - 5); // without "{\n" and "\n}\n"
}

// Prints the object of --json so that no part of it that got out claims an
// end the run did not have: the command first, then what the command
// gathered, and the error and the exit status last, written only once all
// before them went out. (A standard output that fails on the way cuts the
// object off before its status; the run then ends with the file error.)
void PrintJson(QJsonObject o)
{
    const QJsonValue command = o.take(QStringLiteral("command"));
    const QJsonValue error = o.take(QStringLiteral("error"));
    const QJsonValue status = o.take(QStringLiteral("exit_status"));
    QByteArray head = "{\n" + JsonMember(QStringLiteral("command"), command) + ",\n";
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        head += JsonMember(it.key(), it.value()) + ",\n";
    Put(stdout, head);
    if (!FlushOut())
        return;
    Put(stdout, JsonMember(QStringLiteral("error"), error) + ",\n" +
                    JsonMember(QStringLiteral("exit_status"), status) + "\n}\n");
    FlushOut();
}

bool IsTransfer(const QString &command)
{
    return command == QLatin1String("read") || command == QLatin1String("write") ||
           command == QLatin1String("verify") || command == QLatin1String("apply");
}

// The one object --json prints for every run: what the command gathered,
// with the command (null when there is none), the exit status and the error
// line, null exactly when the run did its work (done, equal or different).
// The fields every run of a command has are there even when it ended early.
int Worst(int a, int b);

// What standard error's failure is, as said in the JSON object: a run whose
// messages could not all be written is a file error, and says so.
QString ErrorStreamFailure()
{
    return gErrClosed ? QStringLiteral("standard error is closed")
                      : QStringLiteral("cannot write to standard error: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(gErrFailure)));
}

void PrintReport(const QString &command, int status, const QString &errorLine, QJsonObject fields)
{
    // Standard error is done with (nothing more is said there unless
    // standard output fails, and then the object does not get out): a
    // failure there is in the object as it is in the exit status.
    QString error = errorLine;
    if (std::fflush(stderr) != 0 || std::ferror(stderr))
        gErrFailure = gErrFailure != 0 ? gErrFailure : EIO;
    if (gErrFailure != 0) {
        status = Worst(status, kExitFile);
        error = error.isEmpty() ? ErrorStreamFailure() + QStringLiteral("; its messages are lost")
                                : error + QStringLiteral("; besides, ") + ErrorStreamFailure();
    }
    fields[QStringLiteral("command")] = OrNull(command);
    fields[QStringLiteral("exit_status")] = status;
    const bool worked = status == kExitOk || status == kExitDiffer;
    fields[QStringLiteral("error")] =
        worked
            ? QJsonValue()
            : QJsonValue(error.isEmpty() ? QStringLiteral("failed with exit status %1").arg(status)
                                         : error);
    auto fill = [&](const QString &key, const QJsonValue &value) {
        if (!fields.contains(key))
            fields[key] = value;
    };
    if (IsTransfer(command)) {
        fill(QStringLiteral("changed"), false);
        fill(QStringLiteral("ports"), QJsonArray());
        if (command != QLatin1String("read"))
            fill(QStringLiteral("file"), QJsonValue());
    } else if (command == QLatin1String("ports")) {
        fill(QStringLiteral("ports"), QJsonArray());
    }
    PrintJson(fields);
}

// Ranks exit statuses: the most serious one of several ports is the program's.
// A usage error ends the run before any port; only a stream that fails
// besides (standard output, standard error, the trace) outranks it.
int Rank(int status)
{
    switch (status) {
    case kExitOk:
        return 0;
    case kExitDiffer:
        return 1;
    case kExitNoReader:
        return 2;
    case kExitUsage:
        return 3;
    case kExitComm:
        return 4;
    case kExitFile:
        return 5;
    default:
        return 6; // interrupted
    }
}

int Worst(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

// The status of a run that `signal` stopped.
int InterruptStatus(int signal)
{
    switch (signal) {
    case SIGHUP:
        return kExitHangUp;
    case SIGTERM:
        return kExitTerm;
    default:
        return kExitInterrupt;
    }
}

int ExitOf(TJobOutcome o, int signal)
{
    switch (o) {
    case TJobOutcome::Ok:
        return kExitOk;
    case TJobOutcome::Different:
        return kExitDiffer;
    case TJobOutcome::NoPort:
    case TJobOutcome::NoReader:
        return kExitNoReader;
    case TJobOutcome::Mismatch:
    case TJobOutcome::CommError:
        return kExitComm;
    case TJobOutcome::FileError:
        return kExitFile;
    case TJobOutcome::Interrupted:
        return InterruptStatus(signal);
    }
    return kExitComm;
}

// Ctrl+C, SIGTERM and SIGHUP (the terminal or the session went away) reach
// the event loop through a socket pair.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const char c = char(signal);
    (void)!::write(gSignalPipe[1], &c, 1);
}

// Progress on standard error: on a terminal one line per port, redrawn in
// place at most ten times a second; otherwise a plain line when a port
// starts a phase. A terminal with fewer rows than ports shows the ports that
// fit and one line for the rest, so that nothing scrolls away: a frame
// taller than the screen could not be redrawn in place.
class TProgress
{
public:
    TProgress(bool enabled, int ports)
        : enabled(enabled), tty(enabled && ::isatty(2)), lines(ports), states(ports)
    {
        later.setSingleShot(true);
        QObject::connect(&later, &QTimer::timeout, [this]() { draw(); });
    }

    void set(int i, const QString &device, const QString &text)
    {
        if (!enabled)
            return;
        if (!tty) {
            // Only phase changes, not every count.
            const QString phase = Phase(text);
            if (phase != lastPhase.value(i)) {
                lastPhase[i] = phase;
                Err(device + QStringLiteral(": ") + phase);
            }
            return;
        }
        lines[i] = device + QStringLiteral(": ") + text;
        states[i] = Phase(text);
        if (!clock.isValid() || clock.elapsed() >= kFrameMs)
            draw();
        else if (!later.isActive())
            later.start(int(kFrameMs - clock.elapsed()));
    }

    // Whether anything is shown: without it the ports' states are not needed.
    [[nodiscard]] bool shown() const { return enabled; }

    // The last frame, as things ended.
    void finish()
    {
        if (tty && later.isActive())
            draw();
    }

private:
    static constexpr qint64 kFrameMs = 100;

    // "reading 37/80" -> "reading"
    static QString Phase(const QString &text)
    {
        static const QRegularExpression count(QStringLiteral(" \\d+/\\d+$"));
        QString phase = text;
        phase.remove(count);
        return phase;
    }

    void draw()
    {
        later.stop();
        clock.start();
        int rows = 24, columns = 80;
        winsize size{};
        if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            rows = size.ws_row;
            columns = size.ws_col;
        }
        // One row stays for the cursor below the frame.
        const qsizetype room = qMax(1, rows - 1);
        QStringList frame = lines;
        if (frame.size() > room) {
            const qsizetype shown = room - 1;
            frame = lines.mid(0, shown);
            frame << Rest(shown);
        }
        QByteArray out;
        if (drawnLines > 0)
            out += "\x1b[" + QByteArray::number(drawnLines) + 'A';
        for (const QString &l : std::as_const(frame))
            // A line as wide as the terminal would wrap onto a row of its own.
            out += "\r\x1b[2K" + l.left(qMax(1, columns - 1)).toLocal8Bit() + '\n';
        if (frame.size() < drawnLines)
            out += "\x1b[J"; // what is left below of a taller frame
        drawnLines = frame.size();
        Put(stderr, out);
    }

    // The ports from `from` on, in one line: "and 28 more: 20 reading, 8 done".
    QString Rest(qsizetype from) const
    {
        QStringList order;
        QHash<QString, int> count;
        for (qsizetype i = from; i < states.size(); ++i) {
            const QString state = states[i].isEmpty() ? QStringLiteral("waiting") : states[i];
            if (!count.contains(state))
                order << state;
            ++count[state];
        }
        QStringList parts;
        for (const QString &state : std::as_const(order))
            parts << QStringLiteral("%1 %2").arg(count.value(state)).arg(state);
        return QStringLiteral("and %1 more: %2")
            .arg(states.size() - from)
            .arg(parts.join(QStringLiteral(", ")));
    }

    bool enabled, tty;
    QStringList lines, states;
    QHash<int, QString> lastPhase;
    qsizetype drawnLines = 0;
    QElapsedTimer clock;
    QTimer later;
};

// Descriptors a port on a thread of its own holds (the port, the serial
// library's lock file, the thread's event loop), and those kept free for the
// program's own thread (the look at other programs' open files, a trace, the
// files written, the other ports' opens).
constexpr qint64 kDescriptorsOfAThreadedPort = 3;
constexpr qint64 kSpareDescriptors = 16;

// How many more descriptors the limit of open files lets the process open.
qint64 FreeDescriptors()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return std::numeric_limits<qint64>::max();
    qint64 open = -1; // the folder's own descriptor is listed too
    while (const dirent *e = ::readdir(dir))
        if (e->d_name[0] != '.')
            ++open;
    ::closedir(dir);
    return qint64(qMin<rlim_t>(limit.rlim_cur, rlim_t(std::numeric_limits<qint64>::max()))) - open;
}

// Runs every job at once until they have all finished: a job alone on the
// program's event loop, several each on a thread and event loop of its own,
// the progress and the signals handled here. A signal interrupts them all.
// Returns the signal that stopped them (0 when none).
int RunJobs(const std::vector<TPortJob *> &jobs, bool showProgress)
{
    if (jobs.empty())
        return 0;
    QObject context; // owns this run's connections
    // The ports are opened together: one look at who else holds them, begun
    // now (if the command has not begun it already), while the threads start.
    const TSharedProcessLook sharedLook(TSharedProcessLook::Begin::Now);
    TProgress progress(showProgress, int(jobs.size()));
    int remaining = int(jobs.size());
    int caught = 0;

    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe);
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &context, [&]() {
        char c = 0;
        if (::read(gSignalPipe[0], &c, 1) == 1 && caught == 0) {
            caught = int(c);
            for (TPortJob *job : jobs)
                job->askToStop();
        }
    });
    struct sigaction action {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{}, oldHup{};
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    ::sigaction(SIGHUP, &action, &oldHup);

    for (size_t i = 0; i < jobs.size(); ++i) {
        TPortJob *job = jobs[i];
        // Every exchange tells its state, from the port's thread: only
        // listened to when it is shown.
        if (progress.shown())
            QObject::connect(job, &TPortJob::status, &context, [&, i, job](const QString &t) {
                progress.set(int(i), job->device(), t);
            });
        QObject::connect(job, &TPortJob::finished, &context, [&, i, job]() {
            progress.set(int(i), job->device(),
                         job->result().outcome == TJobOutcome::Ok
                             ? QStringLiteral("done")
                             : OutcomeName(job->result().outcome));
            if (--remaining == 0)
                QCoreApplication::exit(0);
        });
    }
    // Each port on a thread of its own, once there are several: a port's
    // replies then never wait while another's are handled. A thread's event
    // loop takes a descriptor of its own as it starts, and without one the
    // process is ended: threads are made only for the ports the limit of open
    // files leaves room for (the port, its lock file and the loop's own
    // descriptor each, with some to spare for this thread), and every one has
    // its loop before any port is opened. The other ports run here.
    std::vector<std::unique_ptr<QThread>> threads;
    if (jobs.size() > 1) {
        QSemaphore up;
        qint64 room = FreeDescriptors() - kSpareDescriptors;
        for (TPortJob *job : jobs) {
            if (room < kDescriptorsOfAThreadedPort)
                break;
            auto thread = std::make_unique<QThread>();
            thread->setObjectName(QStringLiteral("kdxctl port"));
            QObject::connect(
                thread.get(), &QThread::started, thread.get(), [&up]() { up.release(); },
                Qt::DirectConnection);
            thread->start();
            if (!thread->isRunning())
                break; // no more threads: the rest run here
            room -= kDescriptorsOfAThreadedPort;
            job->moveToThread(thread.get());
            threads.push_back(std::move(thread));
        }
        up.acquire(int(threads.size()));
    }
    // A job that has finished comes back here, where its result is read and
    // it is deleted, and its thread ends, while the other ports are still at
    // work.
    QThread *home = QThread::currentThread();
    for (size_t i = 0; i < threads.size(); ++i)
        QObject::connect(
            jobs[i], &TPortJob::finished, threads[i].get(),
            [job = jobs[i], home]() {
                job->moveHome(home);
                QThread::currentThread()->quit();
            },
            Qt::DirectConnection);
    // Started from the loops, so that a job that ends at once is counted too.
    for (TPortJob *job : jobs)
        QMetaObject::invokeMethod(job, &TPortJob::start, Qt::QueuedConnection);
    QCoreApplication::exec();
    for (const auto &thread : threads)
        thread->wait();
    progress.finish();

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
    return caught;
}

// The largest text setup read (a whole one is about 6 KiB).
constexpr qint64 kTextLimit = 1024 * 1024;

// A setup given to a command: a .KDX file's image, or a text setup (TOML or
// JSON, told apart by content) that may name only some settings.
struct TSource {
    QString label;           // the name given; "-" is standard input
    bool text = false;       // a text setup
    TConfigImage image{};    // a .KDX file's image, or a whole text setup's
    int values = kImageSize; // the values a .KDX text holds (fewer: empty or cut off)
    TTextSetup setup;
    // A text that names only some settings: it is put on another image.
    [[nodiscard]] bool partial() const { return text && !setup.complete(); }
    [[nodiscard]] TConfigImage on(const TConfigImage &base) const
    {
        if (!text)
            return image;
        TConfigImage out = base;
        setup.putOn(out);
        return out;
    }
};

struct TOptions {
    QString command;
    QStringList positional;
    QStringList ports;
    bool all = false, json = false, quiet = false, noVerify = false, probe = false;
    bool rs232 = false;
    QString output;
    QStringList sources; // show/diff/export: files, "-", "--reader", "--default", in order
    TDoctorPaths paths;
};

class TCtl
{
public:
    explicit TCtl(TOptions o) : opt(std::move(o)) {}
    int run();
    // What --json prints besides the command, the exit status and the error.
    [[nodiscard]] const QJsonObject &report() const { return doc; }
    // The first error line of the run (empty when there was none).
    [[nodiscard]] const QString &error() const { return firstError; }

private:
    int ports();
    int read();
    int transfer(TJobKind kind);
    int show();
    int diff();
    int exportSetup();

    // The interface code names are read in from a text that states none.
    TInterface iface() const { return opt.rs232 ? TInterface::Rs232 : TInterface::KbdWedge; }
    // The interface setups are shown, compared and exported in: --rs232, or
    // else the one a text setup of this run states, or else KBD Wedge.
    TInterface wordsIface() const
    {
        return opt.rs232 ? TInterface::Rs232 : stated.value_or(TInterface::KbdWedge);
    }
    std::optional<TInterface> stated; // the interface the first text setup states
    // The port tables to work on: one per --port, every answering port for
    // --all, or the window's COM1..COM4 table.
    // Names of one device (by its device number) are merged into one port,
    // said on standard error and kept for --json.
    std::vector<TPortTable> tables();
    // Says on standard error which ports a run passed over or left out
    // because another program holds them, and keeps them for --json: the
    // ports found (the window's way, or --all), not one given with --port.
    void noteBusy(const TJobResult &r);
    QJsonArray mergedJson() const;
    // Whether the jobs must probe first (the window's way and --all always do).
    bool discovering() const { return opt.ports.isEmpty(); }
    // Reads a .KDX setup file; `values`: how many values it held.
    std::optional<TConfigImage> loadFile(const QString &path, int &status, int &values);
    // A setup file of either kind, or "-" for standard input.
    std::optional<TSource> loadSource(const QString &path, int &status);
    // A source of show, diff and export: FILE, "-", "--reader" or "--default".
    std::optional<TSource> loadAny(const QString &source, int &status, QString &label);
    // Says `line` on standard error, keeps it as the run's error, and returns `status`.
    int fail(int status, const QString &line);
    // Reads one reader (for show/diff --reader).
    std::optional<TConfigImage> readReader(int &status, QString &device);
    QJsonObject portJson(const TJobResult &r, const TConfigImage *file) const;
    // The end of read, write, verify and apply: the summary line (on standard
    // error unless -q, and in the report), and the error when none answered.
    void finishTransfer(const std::vector<TJobResult> &results, int &status, int signal);

    TOptions opt;
    QJsonObject doc;
    QString firstError;
    struct TMerge {
        QString device; // the name used
        QStringList names;
    };
    std::vector<TMerge> merges;
    QJsonArray skipped; // what noteBusy() found, for --json
};

int TCtl::fail(int status, const QString &line)
{
    Err(line);
    if (firstError.isEmpty())
        firstError = line;
    return status;
}

// One line for the end of a transfer command: how many readers, how many
// ended well, and for each other one its device and what happened, e.g.
// "3 readers: 1 ok, 2 failed (ttyUSB3: no reader, ttyUSB17: communication error at 57)".
QString Summary(const std::vector<TJobResult> &results)
{
    int ok = 0;
    QStringList different, failed;
    for (const TJobResult &r : results) {
        const QString name =
            QFileInfo(r.device).fileName().isEmpty() ? r.device : QFileInfo(r.device).fileName();
        QString why;
        switch (r.outcome) {
        case TJobOutcome::Ok:
            ++ok;
            continue;
        case TJobOutcome::Different:
            different << name;
            continue;
        case TJobOutcome::NoPort:
            why = QStringLiteral("does not open");
            break;
        case TJobOutcome::NoReader:
            why = QStringLiteral("no reader");
            break;
        case TJobOutcome::CommError:
            why = r.address >= 0 ? QStringLiteral("communication error at %1").arg(r.address)
                                 : QStringLiteral("communication error");
            break;
        case TJobOutcome::Mismatch: {
            QStringList at;
            for (const TMismatch &m : r.mismatches)
                at << QString::number(m.address);
            why = QStringLiteral("read back otherwise at %1").arg(at.join(QStringLiteral(", ")));
            break;
        }
        case TJobOutcome::FileError:
            why = QStringLiteral("file error");
            break;
        case TJobOutcome::Interrupted:
            why = QStringLiteral("interrupted");
            break;
        }
        failed << name + QStringLiteral(": ") + why;
    }
    const qsizetype n = qsizetype(results.size());
    QString line = QStringLiteral("%1 %2: %3 ok")
                       .arg(n)
                       .arg(n == 1 ? QStringLiteral("reader") : QStringLiteral("readers"))
                       .arg(ok);
    if (!different.isEmpty())
        line += QStringLiteral(", %1 different (%2)")
                    .arg(different.size())
                    .arg(different.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
        line += QStringLiteral(", %1 failed (%2)")
                    .arg(failed.size())
                    .arg(failed.join(QStringLiteral(", ")));
    return line;
}

std::vector<TPortTable> TCtl::tables()
{
    QStringList devices;
    if (!opt.ports.isEmpty()) {
        for (const QString &p : opt.ports)
            devices << ResolvePort(p, opt.paths);
    } else if (opt.all) {
        for (const QString &name : SerialDeviceNames(opt.paths.devDir))
            devices << opt.paths.devDir + QLatin1Char('/') + name;
    } else {
        return {PortTableFrom(opt.paths.devDir, SerialDeviceNames(opt.paths.devDir))};
    }
    // One device under two names (a path, a by-id link, another link) is one
    // port: two transfers on one line would mix their replies.
    merges.clear();
    std::vector<TPortTable> out;
    QHash<dev_t, size_t> byNumber;
    QStringList seen;
    for (const QString &device : devices) {
        if (seen.contains(device))
            continue;
        seen << device;
        struct stat st {
        };
        if (::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
            if (const auto it = byNumber.constFind(st.st_rdev); it != byNumber.cend()) {
                const QString kept = out[*it].front();
                auto m = std::find_if(merges.begin(), merges.end(),
                                      [&](const TMerge &x) { return x.device == kept; });
                if (m == merges.end()) {
                    merges.push_back({kept, {kept}});
                    m = merges.end() - 1;
                }
                m->names << device;
                continue;
            }
            byNumber.insert(st.st_rdev, out.size());
        }
        out.push_back({device});
    }
    for (const TMerge &m : merges)
        Err(QStringLiteral("%1 are one device: used once, as %2")
                .arg(m.names.join(QStringLiteral(" and ")), m.device));
    return out;
}

QJsonArray TCtl::mergedJson() const
{
    QJsonArray list;
    for (const TMerge &m : merges)
        list.append(QJsonObject{{QStringLiteral("device"), m.device},
                                {QStringLiteral("names"), QJsonArray::fromStringList(m.names)}});
    return list;
}

void TCtl::noteBusy(const TJobResult &r)
{
    // A port named with --port has the run's own report.
    if (!discovering())
        return;
    const bool used = r.outcome != TJobOutcome::NoPort;
    for (const TSkippedPort &port : r.skipped) {
        if (used)
            Err(QStringLiteral("COM%1 %2: %3; used %4")
                    .arg(port.com)
                    .arg(port.device, port.why, r.device));
        skipped.append(
            QJsonObject{{QStringLiteral("device"), port.device},
                        {QStringLiteral("com"), opt.all ? QJsonValue() : QJsonValue(port.com)},
                        {QStringLiteral("why"), port.why}});
    }
    if (opt.all && r.busy && r.outcome == TJobOutcome::NoPort)
        Err(QStringLiteral("%1: %2 (left out)").arg(r.device, r.error));
}

// A name that came in as bytes that are not UTF-8 no longer names the file:
// its bad bytes were replaced.
bool NotUtf8(const QString &path) { return path.contains(QChar::ReplacementCharacter); }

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

std::optional<TConfigImage> TCtl::loadFile(const QString &path, int &status, int &values)
{
    TConfigImage image{};
    const TFileResult r = ReadSetupFile(path, image, values);
    if (!r.ok) {
        status = fail(kExitFile, ReadFailureLine(path, r, QStringLiteral(".KDX")));
        return std::nullopt;
    }
    return image;
}

// Why the setup file `path` may not be written, or an empty string.
QString WriteRefusal(const QString &path)
{
    if (NotUtf8(path))
        return QStringLiteral("the name is not valid UTF-8");
    const TFileResult r = CheckSetupFileTarget(path);
    return r.ok ? QString() : r.cause.isEmpty() ? r.error : r.cause;
}

std::optional<TSource> TCtl::loadSource(const QString &path, int &status)
{
    TSource src;
    src.label = path;
    const bool stdinput = path == QLatin1String("-");
    const QString name = stdinput ? QStringLiteral("standard input") : path;
    if (!stdinput) {
        if (const TFileResult r = CheckSetupFileSource(path); !r.ok) {
            status = fail(kExitFile, ReadFailureLine(path, r, QStringLiteral(".KDX or text")));
            return std::nullopt;
        }
    }
    QByteArray text;
    bool more = false;
    QString error;
    const bool read = stdinput ? ReadStandardInput(kTextLimit, text, more, error)
                               : ReadFileStart(path, kTextLimit, text, more, error);
    if (!read) {
        status = fail(kExitFile, QStringLiteral("%1: %2; check that it is a setup file (.KDX or "
                                                "text) you may read")
                                     .arg(name, error));
        return std::nullopt;
    }
    if (SniffSetupFormat(text) == TSetupFormat::Kdx) {
        if (!stdinput) {
            // Read again as the window reads it (a .KDX file may be large).
            const std::optional<TConfigImage> image = loadFile(path, status, src.values);
            if (!image)
                return std::nullopt;
            src.image = *image;
            return src;
        }
        if (more) {
            status = fail(kExitFile, QStringLiteral("%1: more than %2 bytes; give a setup file "
                                                    "instead")
                                         .arg(name)
                                         .arg(kTextLimit));
            return std::nullopt;
        }
        const TFileResult r = ParseSetupText(text, src.image, src.values);
        if (!r.ok) {
            status = fail(kExitFile, QStringLiteral("%1: %2; check that it is a setup (.KDX or "
                                                    "text)")
                                         .arg(name, r.error));
            return std::nullopt;
        }
        return src;
    }
    if (more) {
        status = fail(kExitFile, QStringLiteral("%1: more than %2 bytes, too big for a text setup")
                                     .arg(name)
                                     .arg(kTextLimit));
        return std::nullopt;
    }
    TTextError fault;
    std::optional<TTextSetup> setup = ParseTextSetup(text, name, iface(), &fault);
    if (!setup) {
        status = fail(kExitFile, fault.text());
        return std::nullopt;
    }
    src.text = true;
    if (setup->ifaceGiven && !stated)
        stated = setup->iface;
    src.setup = std::move(*setup);
    src.image = src.setup.image();
    return src;
}

std::optional<TSource> TCtl::loadAny(const QString &source, int &status, QString &label)
{
    label = source == QLatin1String("-") ? QStringLiteral("standard input") : source;
    if (source == QLatin1String("--reader")) {
        QString device;
        const std::optional<TConfigImage> image = readReader(status, device);
        label = QStringLiteral("reader ") + device;
        if (!image)
            return std::nullopt;
        TSource src;
        src.label = label;
        src.image = *image;
        return src;
    }
    if (source == QLatin1String("--default")) {
        label = FindDefaultSetup();
        if (label.isEmpty()) {
            status = fail(kExitFile, QStringLiteral("no default.kdx in %1; put one there")
                                         .arg(DefaultSetupFolders().join(QStringLiteral(", "))));
            return std::nullopt;
        }
        return loadSource(label, status);
    }
    return loadSource(source, status);
}

QJsonObject TCtl::portJson(const TJobResult &r, const TConfigImage *file) const
{
    QJsonObject o;
    o[QStringLiteral("device")] = r.device;
    o[QStringLiteral("by_id")] = OrNull(ByIdName(r.device, opt.paths.byIdDir));
    o[QStringLiteral("outcome")] = OutcomeName(r.outcome);
    o[QStringLiteral("changed")] = r.changed;
    o[QStringLiteral("error")] = OrNull(r.error);
    // Where a port failed; nothing where it did its work (or never opened).
    const bool failed = r.outcome != TJobOutcome::Ok && r.outcome != TJobOutcome::Different;
    o[QStringLiteral("phase")] = failed ? OrNull(r.phase) : QJsonValue();
    o[QStringLiteral("address")] = failed && r.address >= 0 ? QJsonValue(r.address) : QJsonValue();
    QJsonArray diffs;
    // Against what was to be written: a text that names some settings was put
    // on what this reader held.
    if (file && r.haveImage && r.haveTarget)
        for (const TSettingDiff &d : DiffImages(r.target, r.image, wordsIface()))
            diffs.append(QJsonObject{{QStringLiteral("setting"), d.name},
                                     {QStringLiteral("file"), d.a},
                                     {QStringLiteral("reader"), d.b}});
    o[QStringLiteral("differences")] = diffs;
    QJsonArray mismatches;
    for (const TMismatch &m : r.mismatches)
        mismatches.append(QJsonObject{
            {QStringLiteral("address"), m.address},
            {QStringLiteral("written"), m.written},
            {QStringLiteral("read"), m.read},
            {QStringLiteral("settings"), QJsonArray::fromStringList(SettingsAt(m.address))}});
    o[QStringLiteral("mismatches")] = mismatches;
    return o;
}

int TCtl::ports()
{
    const TIdentity who = CurrentIdentity();
    std::vector<TPortReport> reports = DiagnosePorts(opt.paths, who);
    std::vector<std::unique_ptr<TPortJob>> owned;
    std::vector<TPortJob *> jobs;
    std::vector<size_t> which;
    int signal = 0;
    if (opt.probe) {
        for (size_t i = 0; i < reports.size(); ++i) {
            if (reports[i].state != TPortState::Opens)
                continue;
            owned.push_back(std::make_unique<TPortJob>(
                TJobKind::Probe, TPortTable{reports[i].device}, TConfigImage{}, true, false));
            jobs.push_back(owned.back().get());
            which.push_back(i);
        }
        signal = RunJobs(jobs, false);
        for (size_t k = 0; k < jobs.size(); ++k) {
            TPortReport &r = reports[which[k]];
            r.probed = true;
            r.reader = jobs[k]->result().outcome == TJobOutcome::Ok;
            r.reply = jobs[k]->probeReply();
            r.probeInterrupted = jobs[k]->result().outcome == TJobOutcome::Interrupted;
            // Held by another program since the listing: it was not probed.
            if (jobs[k]->result().busy) {
                r.probed = false;
                r.state = TPortState::Busy;
                r.detail = jobs[k]->result().error.section(QStringLiteral("; "), 0, 0);
                r.detail.remove(QRegularExpression(QStringLiteral("^busy: ")));
                r.fix = QStringLiteral("close the program that holds it");
            }
        }
    }
    const bool any = std::any_of(reports.begin(), reports.end(), [&](const TPortReport &r) {
        return opt.probe ? r.reader : r.state == TPortState::Opens;
    });
    const int status = signal ? InterruptStatus(signal) : any ? kExitOk : kExitNoReader;

    auto probeText = [](const TPortReport &r) {
        if (!r.probed)
            return QString();
        if (r.reader)
            return QStringLiteral("ERROR<CR>: a reader in configuration mode");
        if (r.probeInterrupted)
            return r.reply.isEmpty()
                       ? QStringLiteral("interrupted before an answer came")
                       : QStringLiteral("interrupted; so far: %1").arg(Printable(r.reply));
        if (r.reply.isEmpty())
            return QStringLiteral("silence: no reader answers (not in configuration mode?)");
        return QStringLiteral("%1: something else answers, not a reader in configuration mode")
            .arg(Printable(r.reply));
    };

    if (opt.json) {
        QJsonArray list;
        for (const TPortReport &r : reports) {
            QJsonObject o{
                {QStringLiteral("device"), r.device},
                {QStringLiteral("name"), r.name},
                {QStringLiteral("com"), r.com ? QJsonValue(r.com) : QJsonValue()},
                {QStringLiteral("target"), OrNull(r.target)},
                {QStringLiteral("by_id"), OrNull(r.byId)},
                {QStringLiteral("description"), OrNull(r.description)},
                {QStringLiteral("manufacturer"), OrNull(r.manufacturer)},
                {QStringLiteral("serial_number"), OrNull(r.serialNumber)},
                {QStringLiteral("vendor_id"),
                 r.vendorId >= 0 ? QJsonValue(r.vendorId) : QJsonValue()},
                {QStringLiteral("product_id"),
                 r.productId >= 0 ? QJsonValue(r.productId) : QJsonValue()},
                {QStringLiteral("state"), StateName(r.state)},
                {QStringLiteral("detail"), OrNull(r.detail)},
                {QStringLiteral("fix"), OrNull(r.fix)},
                {QStringLiteral("group"), OrNull(r.access.group)},
                {QStringLiteral("in_group"), r.access.inGroup},
                {QStringLiteral("holders"), QJsonArray::fromStringList(r.holders)},
                {QStringLiteral("lock_file"), OrNull(r.lockFile)},
            };
            if (r.probed)
                o[QStringLiteral("probe")] =
                    QJsonObject{{QStringLiteral("reply"), Printable(r.reply)},
                                {QStringLiteral("reader"), r.reader},
                                {QStringLiteral("interrupted"), r.probeInterrupted}};
            else
                o[QStringLiteral("probe")] = QJsonValue();
            list.append(o);
        }
        doc[QStringLiteral("ports")] = list;
        if (status != kExitOk)
            firstError =
                signal ? QStringLiteral("interrupted")
                : opt.probe
                    ? QStringLiteral("no reader answers on any port in %1").arg(opt.paths.devDir)
                    : QStringLiteral("no port opens in %1").arg(opt.paths.devDir);
        return status;
    }
    if (reports.empty())
        Out(QStringLiteral("No serial device (ttyUSB*, ttyACM*, ttyS*) in %1.")
                .arg(opt.paths.devDir));
    for (const TPortReport &r : reports) {
        QString head = r.com ? QStringLiteral("COM%1 ").arg(r.com) : QStringLiteral("     ");
        head += r.device;
        if (!r.target.isEmpty())
            head += QStringLiteral(" -> ") + r.target;
        Out(head);
        Out(QStringLiteral("     by-id: %1")
                .arg(r.byId.isEmpty() ? QStringLiteral("(none)") : r.byId));
        QStringList known;
        if (!r.description.isEmpty())
            known << r.description;
        if (!r.manufacturer.isEmpty())
            known << r.manufacturer;
        if (!r.serialNumber.isEmpty())
            known << QStringLiteral("serial number ") + r.serialNumber;
        if (r.vendorId >= 0)
            known << QStringLiteral("USB %1:%2")
                         .arg(r.vendorId, 4, 16, QLatin1Char('0'))
                         .arg(r.productId, 4, 16, QLatin1Char('0'));
        if (!known.isEmpty())
            Out(QStringLiteral("     ") + known.join(QStringLiteral(", ")));
        Out(QStringLiteral("     state: %1%2")
                .arg(StateName(r.state),
                     r.detail.isEmpty() ? QString() : QStringLiteral(": ") + r.detail));
        if (r.state == TPortState::Opens && !r.holders.isEmpty())
            Out(QStringLiteral("     also open in: %1").arg(r.holders.join(QStringLiteral(", "))));
        if (!r.fix.isEmpty())
            Out(QStringLiteral("     to do: %1").arg(r.fix));
        if (r.probed)
            Out(QStringLiteral("     probe: %1").arg(probeText(r)));
    }
    return status;
}

std::optional<TConfigImage> TCtl::readReader(int &status, QString &device)
{
    const std::vector<TPortTable> list = tables();
    if (list.size() != 1 || opt.all) {
        status = fail(kExitUsage, QStringLiteral("--reader reads one reader: give one --port"));
        return std::nullopt;
    }
    TPortJob job(TJobKind::Read, list.front(), TConfigImage{}, discovering(), false);
    const int signal = RunJobs({&job}, !opt.quiet && !opt.json);
    const TJobResult &r = job.result();
    device = r.device;
    noteBusy(r);
    doc[QStringLiteral("skipped")] = skipped;
    if (r.outcome != TJobOutcome::Ok) {
        status = fail(ExitOf(r.outcome, signal), QStringLiteral("%1: %2").arg(r.device, r.error));
        return std::nullopt;
    }
    return r.image;
}

// The name of port `device`'s file when several readers are read: FILE's
// stem, "-", the device's base name, ".KDX", beside FILE.
QString PortFileName(const QString &file, const QString &device)
{
    const QFileInfo f(file);
    return f.dir().filePath(f.completeBaseName() + QLatin1Char('-') + QFileInfo(device).fileName() +
                            QStringLiteral(".KDX"));
}

// The file of each port when several are read: FILE's stem and the device's
// name; ports whose names are alike (tillA/reader, tillB/reader) take their
// by-id names instead. Returns what is wrong when two ports would still share
// a file (empty when none do).
QString PortFileNames(const QString &file, const std::vector<TPortTable> &list,
                      const QString &byIdDir, QHash<QString, QString> &fileFor)
{
    auto sharing = [&]() {
        QHash<QString, QStringList> byFile;
        for (const TPortTable &t : list)
            byFile[fileFor.value(t.front())] << t.front();
        QList<QStringList> out;
        for (const TPortTable &t : list)
            if (const QStringList &d = byFile[fileFor.value(t.front())];
                d.size() > 1 && d.front() == t.front())
                out << d;
        return out;
    };
    for (const TPortTable &t : list)
        fileFor[t.front()] = PortFileName(file, t.front());
    for (const QStringList &devices : sharing())
        for (const QString &d : devices)
            if (const QString id = ByIdName(d, byIdDir); !id.isEmpty())
                fileFor[d] = PortFileName(file, id);
    const QList<QStringList> still = sharing();
    if (still.isEmpty())
        return QString();
    return QStringLiteral("%1 would both be read into %2; read them one at a time, each with its "
                          "own -o FILE")
        .arg(still.front().join(QStringLiteral(" and ")), fileFor.value(still.front().front()));
}

int TCtl::read()
{
    const std::vector<TPortTable> list = tables();
    if ((list.size() > 1 || opt.all) && opt.output.isEmpty() && !opt.json)
        return fail(kExitUsage,
                    QStringLiteral("reading several readers needs -o FILE (one file per port)"));
    // A file that cannot be written is refused before any port is opened.
    // (Each file is checked again as it is written.)
    if (!opt.output.isEmpty()) {
        const bool one = list.size() == 1 && !opt.all;
        const QString refusal =
            one ? WriteRefusal(opt.output)
                : (NotUtf8(opt.output) ? QStringLiteral("the name is not valid UTF-8") : QString());
        if (!refusal.isEmpty())
            return fail(kExitFile, QStringLiteral("cannot write %1: %2; choose another file")
                                       .arg(opt.output, refusal));
    }
    // Decided before any transfer: one port's file never replaces another's.
    QHash<QString, QString> fileFor;
    if (list.size() > 1 || opt.all) {
        if (const QString clash = PortFileNames(opt.output, list, opt.paths.byIdDir, fileFor);
            !opt.output.isEmpty() && !clash.isEmpty())
            return fail(kExitUsage, clash);
    }
    std::vector<std::unique_ptr<TPortJob>> owned;
    std::vector<TPortJob *> jobs;
    for (const TPortTable &t : list) {
        owned.push_back(
            std::make_unique<TPortJob>(TJobKind::Read, t, TConfigImage{}, discovering(), false));
        jobs.push_back(owned.back().get());
    }
    const int signal = RunJobs(jobs, !opt.quiet);
    int status = kExitOk;
    QJsonArray list_json;
    std::vector<TJobResult> results;
    for (TPortJob *job : jobs) {
        TJobResult r = job->result();
        noteBusy(r);
        if (opt.all && (r.outcome == TJobOutcome::NoPort || r.outcome == TJobOutcome::NoReader))
            continue;
        QString written;
        if (r.outcome == TJobOutcome::Ok && !opt.output.isEmpty()) {
            written = jobs.size() > 1 || opt.all
                          ? fileFor.value(r.device, PortFileName(opt.output, r.device))
                          : opt.output;
            const TFileResult w = WriteSetupFile(written, r.image);
            if (!w.ok) {
                r.outcome = TJobOutcome::FileError;
                r.error = QStringLiteral("cannot write %1: %2; choose another file")
                              .arg(written, w.cause.isEmpty() ? w.error : w.cause);
                written.clear();
            }
        } else if (r.outcome == TJobOutcome::Ok && !opt.json) {
            Put(stdout, SetupText(r.image));
        }
        status = Worst(status, ExitOf(r.outcome, signal));
        // With --json each port's error is in its object, as for the other commands.
        if (!opt.json) {
            if (!r.error.isEmpty())
                Err(QStringLiteral("%1: %2").arg(r.device, r.error));
            else if (!written.isEmpty() && jobs.size() > 1)
                Out(QStringLiteral("%1: read into %2").arg(r.device, written));
        }
        if (opt.json) {
            QJsonObject o = portJson(r, nullptr);
            o[QStringLiteral("changed")] = false; // a read writes nothing to the reader
            o[QStringLiteral("file")] = OrNull(written);
            if (r.outcome == TJobOutcome::Ok) {
                QJsonArray bytes;
                for (quint8 b : r.image)
                    bytes.append(int(b));
                o[QStringLiteral("image")] = bytes;
            }
            list_json.append(o);
        }
        results.push_back(r);
    }
    finishTransfer(results, status, signal);
    doc[QStringLiteral("changed")] = false;
    doc[QStringLiteral("ports")] = list_json;
    return status;
}

void TCtl::finishTransfer(const std::vector<TJobResult> &results, int &status, int signal)
{
    if (opt.all && results.empty()) {
        fail(kExitNoReader,
             QStringLiteral("no reader answers on any port in %1; run 'kdxctl ports --probe'")
                 .arg(opt.paths.devDir));
        status = Worst(status, signal ? ExitOf(TJobOutcome::Interrupted, signal) : kExitNoReader);
    }
    const QString summary = results.empty() && opt.all
                                ? QStringLiteral("0 readers: no reader answers on any port")
                                : Summary(results);
    doc[QStringLiteral("summary")] = summary;
    doc[QStringLiteral("merged")] = mergedJson();
    doc[QStringLiteral("skipped")] = skipped;
    // The run's error line: the one failing port's own, or the summary of several.
    if (status != kExitOk && status != kExitDiffer && firstError.isEmpty()) {
        QStringList failures;
        for (const TJobResult &r : results)
            if (!r.error.isEmpty())
                failures << QStringLiteral("%1: %2").arg(r.device, r.error);
        firstError = failures.size() == 1 ? failures.front() : summary;
    }
    if (!opt.quiet)
        Put(stderr, summary.toLocal8Bit() + '\n');
}

int TCtl::transfer(TJobKind kind)
{
    int status = kExitOk;
    const QString path = opt.positional.value(0);
    doc[QStringLiteral("file")] = path;
    // The look at who else holds the ports begins while the setup is read;
    // not for one read from standard input, which may take any time (the
    // look is to be fresh: the ports' run begins it then).
    std::optional<TSharedProcessLook> early;
    if (path != QLatin1String("-"))
        early.emplace(TSharedProcessLook::Begin::Now);
    const std::optional<TSource> source = loadSource(path, status);
    if (!source)
        return status;
    // An empty or cut-off .KDX file reads as zeros: written into a reader, it
    // would wipe its setup.
    if ((kind == TJobKind::Write || kind == TJobKind::Apply) && !source->text &&
        source->values < kImageSize)
        return fail(kExitFile,
                    QStringLiteral("%1: holds %2 of the 80 values of a setup (an empty "
                                   "or cut-off file?); write and apply take a whole "
                                   "setup file")
                        .arg(source->label == QLatin1String("-") ? QStringLiteral("standard input")
                                                                 : source->label)
                        .arg(source->values));
    const TConfigImage *file = &source->image;
    const std::vector<TPortTable> list = tables();
    std::vector<std::unique_ptr<TPortJob>> owned;
    std::vector<TPortJob *> jobs;
    // A write makes sure a reader is there before it writes anything.
    const bool probe = discovering() || kind == TJobKind::Write;
    for (const TPortTable &t : list) {
        owned.push_back(std::make_unique<TPortJob>(kind, t, *file, probe, !opt.noVerify));
        // A setup that names only some settings goes on top of what each
        // reader holds: read first, then write or compare.
        if (source->partial())
            owned.back()->setTargetFrom(
                [&](const TConfigImage &reader) { return source->on(reader); });
        jobs.push_back(owned.back().get());
    }
    const int signal = RunJobs(jobs, !opt.quiet);
    QJsonArray list_json;
    std::vector<TJobResult> results;
    bool anyChanged = false;
    for (TPortJob *job : jobs) {
        const TJobResult &r = job->result();
        noteBusy(r);
        if (opt.all && (r.outcome == TJobOutcome::NoPort || r.outcome == TJobOutcome::NoReader))
            continue;
        results.push_back(r);
        anyChanged = anyChanged || r.changed;
        status = Worst(status, ExitOf(r.outcome, signal));
        if (opt.json) {
            list_json.append(portJson(r, file));
            continue;
        }
        // The settings in words only where they are shown: a reader that
        // differs from the file, or was changed.
        const bool showDiffs =
            r.haveImage && r.haveTarget &&
            ((kind == TJobKind::Verify && r.outcome == TJobOutcome::Different) ||
             (kind == TJobKind::Apply && r.outcome == TJobOutcome::Ok && r.changed));
        const QList<TSettingDiff> diffs =
            showDiffs ? DiffImages(r.target, r.image, wordsIface()) : QList<TSettingDiff>{};
        if (!r.error.isEmpty()) {
            Err(QStringLiteral("%1: %2").arg(r.device, r.error));
            for (const TMismatch &m : r.mismatches)
                Err(QStringLiteral("%1: address %2 (0x%3): wrote %4, read back %5 (%6)")
                        .arg(r.device)
                        .arg(m.address)
                        .arg(m.address, 2, 16, QLatin1Char('0'))
                        .arg(m.written)
                        .arg(m.read)
                        .arg(SettingsAt(m.address).join(QStringLiteral(", "))));
        }
        switch (kind) {
        case TJobKind::Write:
            if (r.outcome == TJobOutcome::Ok)
                Out(QStringLiteral("%1: written%2")
                        .arg(r.device, opt.noVerify ? QString() : QStringLiteral(" and verified")));
            break;
        case TJobKind::Verify:
            if (r.outcome == TJobOutcome::Ok)
                Out(QStringLiteral("%1: equal to %2").arg(r.device, path));
            else if (r.outcome == TJobOutcome::Different) {
                Out(QStringLiteral("%1: differs from %2 in %3 setting(s):")
                        .arg(r.device, path)
                        .arg(diffs.size()));
                for (const TSettingDiff &d : diffs)
                    Out(QStringLiteral("  %1: file %2, reader %3").arg(d.name, d.a, d.b));
            }
            break;
        case TJobKind::Apply:
            if (r.outcome == TJobOutcome::Ok && !r.changed)
                Out(QStringLiteral("%1: unchanged (already as %2)").arg(r.device, path));
            else if (r.outcome == TJobOutcome::Ok) {
                Out(QStringLiteral("%1: changed %2 setting(s)").arg(r.device).arg(diffs.size()));
                for (const TSettingDiff &d : diffs)
                    Out(QStringLiteral("  %1: %2 -> %3").arg(d.name, d.b, d.a));
            }
            break;
        default:
            break;
        }
    }
    finishTransfer(results, status, signal);
    doc[QStringLiteral("changed")] = anyChanged;
    doc[QStringLiteral("ports")] = list_json;
    return status;
}

int TCtl::show()
{
    int status = kExitOk;
    if (opt.sources.size() != 1)
        return fail(
            kExitUsage,
            QStringLiteral("show takes one of FILE, --reader or --default; see kdxctl --help"));
    QString label;
    const std::optional<TSource> source = loadAny(opt.sources.front(), status, label);
    if (!source)
        return status;
    if (source->partial())
        return fail(kExitFile,
                    QStringLiteral("%1: names only some settings (%2); show needs a whole setup")
                        .arg(label, source->setup.keys().join(QStringLiteral(", "))));
    const TConfigImage *image = &source->image;
    if (opt.json) {
        QJsonArray settings;
        for (const TSetting &s : DescribeImage(*image, wordsIface()))
            settings.append(
                QJsonObject{{QStringLiteral("name"), s.name}, {QStringLiteral("value"), s.value}});
        doc[QStringLiteral("source")] = label;
        doc[QStringLiteral("interface")] = wordsIface() == TInterface::Rs232
                                               ? QStringLiteral("RS232")
                                               : QStringLiteral("KBD Wedge");
        doc[QStringLiteral("settings")] = settings;
        return kExitOk;
    }
    for (const QString &line : ShowLines(*image, wordsIface()))
        Out(line);
    return kExitOk;
}

int TCtl::exportSetup()
{
    int status = kExitOk;
    if (opt.sources.size() != 1)
        return fail(
            kExitUsage,
            QStringLiteral("export takes one of FILE, --reader or --default; see kdxctl --help"));
    QString label;
    const std::optional<TSource> source = loadAny(opt.sources.front(), status, label);
    doc[QStringLiteral("source")] = label;
    doc[QStringLiteral("file")] = QJsonValue();
    if (!source)
        return status;
    if (source->partial())
        return fail(kExitFile,
                    QStringLiteral("%1: names only some settings (%2); export needs a whole setup")
                        .arg(label, source->setup.keys().join(QStringLiteral(", "))));
    // The text goes to FILE, or to standard output unless --json prints the
    // same keys there instead.
    const bool toFile = !opt.output.isEmpty() && opt.output != QLatin1String("-");
    if (toFile || !opt.json) {
        const QByteArray text = ExportToml(source->image, wordsIface(), label);
        if (toFile) {
            const TFileResult w = WriteTextFile(opt.output, text);
            if (!w.ok)
                return fail(kExitFile, QStringLiteral("cannot write %1: %2; choose another file")
                                           .arg(opt.output, w.cause.isEmpty() ? w.error : w.cause));
            doc[QStringLiteral("file")] = opt.output;
        } else {
            Put(stdout, text);
        }
    }
    doc[QStringLiteral("interface")] = InterfaceName(wordsIface());
    doc[QStringLiteral("settings")] = ExportJsonSettings(source->image, wordsIface());
    return kExitOk;
}

int TCtl::diff()
{
    if (opt.sources.size() != 2)
        return fail(kExitUsage,
                    QStringLiteral("diff compares two: each a FILE, --reader or --default"));
    if (opt.sources.count(QStringLiteral("--reader")) > 1)
        return fail(kExitUsage, QStringLiteral("diff reads at most one reader"));
    if (opt.sources.count(QStringLiteral("-")) > 1)
        return fail(kExitUsage, QStringLiteral("diff reads standard input at most once"));
    std::optional<TSource> sources[2];
    TConfigImage images[2];
    QString labels[2];
    for (int i = 0; i < 2; ++i) {
        int status = kExitOk;
        sources[i] = loadAny(opt.sources[i], status, labels[i]);
        if (!sources[i])
            return status;
    }
    // A text that names only some settings is put on the other side, so that
    // only the settings it names are compared.
    if (sources[0]->partial() && sources[1]->partial())
        return fail(kExitUsage, QStringLiteral("%1 and %2 both name only some settings; give a "
                                               "whole setup on one side")
                                    .arg(labels[0], labels[1]));
    images[0] = sources[0]->on(sources[1]->image);
    images[1] = sources[1]->on(sources[0]->image);
    const QList<TSettingDiff> diffs = DiffImages(images[0], images[1], wordsIface());
    const int status = diffs.isEmpty() ? kExitOk : kExitDiffer;
    if (opt.json) {
        QJsonArray list;
        for (const TSettingDiff &d : diffs)
            list.append(QJsonObject{{QStringLiteral("setting"), d.name},
                                    {QStringLiteral("a"), d.a},
                                    {QStringLiteral("b"), d.b}});
        doc[QStringLiteral("a")] = labels[0];
        doc[QStringLiteral("b")] = labels[1];
        doc[QStringLiteral("equal")] = diffs.isEmpty();
        doc[QStringLiteral("differences")] = list;
        return status;
    }
    if (diffs.isEmpty())
        return status;
    qsizetype wName = 7, wA = labels[0].size();
    for (const TSettingDiff &d : diffs) {
        wName = qMax(wName, d.name.size());
        wA = qMax(wA, d.a.size());
    }
    Out(QStringLiteral("%1  %2  %3")
            .arg(QStringLiteral("Setting"), -int(wName))
            .arg(labels[0], -int(wA))
            .arg(labels[1]));
    for (const TSettingDiff &d : diffs)
        Out(QStringLiteral("%1  %2  %3").arg(d.name, -int(wName)).arg(d.a, -int(wA)).arg(d.b));
    return status;
}

int TCtl::run()
{
    const QString &c = opt.command;
    if (c == QLatin1String("ports"))
        return ports();
    if (c == QLatin1String("read"))
        return read();
    if (c == QLatin1String("write"))
        return transfer(TJobKind::Write);
    if (c == QLatin1String("verify"))
        return transfer(TJobKind::Verify);
    if (c == QLatin1String("apply"))
        return transfer(TJobKind::Apply);
    if (c == QLatin1String("show"))
        return show();
    if (c == QLatin1String("diff"))
        return diff();
    if (c == QLatin1String("export"))
        return exportSetup();
    return kExitUsage;
}

const QStringList &Commands()
{
    static const QStringList commands{QStringLiteral("ports"), QStringLiteral("read"),
                                      QStringLiteral("write"), QStringLiteral("verify"),
                                      QStringLiteral("apply"), QStringLiteral("show"),
                                      QStringLiteral("diff"),  QStringLiteral("export")};
    return commands;
}

// The options each command takes (by their long names), besides the global ones.
const QHash<QString, QStringList> &CommandOptions()
{
    static const QHash<QString, QStringList> options{
        {QStringLiteral("ports"), {QStringLiteral("probe")}},
        {QStringLiteral("read"),
         {QStringLiteral("port"), QStringLiteral("all"), QStringLiteral("output")}},
        {QStringLiteral("write"),
         {QStringLiteral("port"), QStringLiteral("all"), QStringLiteral("no-verify"),
          QStringLiteral("rs232")}},
        {QStringLiteral("verify"),
         {QStringLiteral("port"), QStringLiteral("all"), QStringLiteral("rs232")}},
        {QStringLiteral("apply"),
         {QStringLiteral("port"), QStringLiteral("all"), QStringLiteral("rs232")}},
        {QStringLiteral("show"),
         {QStringLiteral("reader"), QStringLiteral("default"), QStringLiteral("port"),
          QStringLiteral("rs232")}},
        {QStringLiteral("diff"),
         {QStringLiteral("reader"), QStringLiteral("default"), QStringLiteral("port"),
          QStringLiteral("rs232")}},
        {QStringLiteral("export"),
         {QStringLiteral("reader"), QStringLiteral("default"), QStringLiteral("port"),
          QStringLiteral("rs232"), QStringLiteral("output")}},
    };
    return options;
}

// Options every command takes.
const QStringList &GlobalOptions()
{
    static const QStringList options{QStringLiteral("json"),      QStringLiteral("quiet"),
                                     QStringLiteral("trace"),     QStringLiteral("dev-dir"),
                                     QStringLiteral("by-id-dir"), QStringLiteral("lock-dir"),
                                     QStringLiteral("help"),      QStringLiteral("version")};
    return options;
}

// show, diff and export: the sources (files, --reader, --default) in the order given.
// The parser alone reads the command line: it is asked about each ever longer
// part of it, and a source is where one more file or --reader/--default
// appears. (A part that ends in an option still waiting for its value does
// not parse; the next one does.) Leaves the parser as for the whole line.
QStringList SourcesInOrder(QCommandLineParser &parser, const QStringList &arguments)
{
    QStringList sources;
    qsizetype files = 1, marks = 0; // the command is the first positional argument
    for (qsizetype n = 2; n <= arguments.size(); ++n) {
        if (!parser.parse(arguments.mid(0, n)))
            continue;
        const QStringList pos = parser.positionalArguments();
        for (; files < pos.size(); ++files)
            sources << pos[files];
        QStringList found;
        for (const QString &name : parser.optionNames())
            if (name == QLatin1String("reader") || name == QLatin1String("default"))
                found << QStringLiteral("--") + name;
        for (; marks < found.size(); ++marks)
            sources << found[marks];
    }
    (void)parser.parse(arguments);
    return sources;
}

} // namespace

int RunCtl(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads, writes and compares the setup of KDX 7704 readers.\n\n"
        "Commands:\n"
        "  ports [--probe]           the serial devices, their state, and what to do\n"
        "  read [-o FILE]            read the reader's setup (to FILE or standard output)\n"
        "  write FILE                write FILE into the reader, then read it back\n"
        "  verify FILE               compare the reader with FILE\n"
        "  apply FILE                write FILE only where the reader differs\n"
        "  (FILE: a .KDX setup file or a text setup, TOML or JSON; - is standard\n"
        "  input. A text setup may name only some settings.)\n"
        "  show FILE|--reader|--default\n"
        "                            the setup in words\n"
        "  export FILE|--reader|--default [-o FILE]\n"
        "                            the setup as text (TOML) that write, apply,\n"
        "                            verify and diff read back\n"
        "  diff A B                  the settings in which A and B differ; each is\n"
        "                            a FILE, --reader or --default\n\n"
        "Exit status: 0 done or equal, 1 different, 2 usage error, 3 no port or no\n"
        "reader, 4 communication error, 5 file error, 129/130/143 stopped by SIGHUP,\n"
        "Ctrl+C or SIGTERM."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("ports, read, write, verify, apply, show, diff, export"));
    const QCommandLineOption port(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("The reader's serial device: a path or a /dev/serial/by-id name. Repeat "
                       "for several readers."),
        QStringLiteral("device"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("Every port on which a reader answers the probe."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("read: the setup file to write (with several "
                                                   "ports: FILE's stem-DEVICE.KDX each); "
                                                   "export: the text file to write."),
                                    QStringLiteral("file"));
    const QCommandLineOption noVerify(QStringLiteral("no-verify"),
                                      QStringLiteral("write: skip the read-back."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object for scripts."));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress on standard error."));
    const QCommandLineOption probe(QStringLiteral("probe"),
                                   QStringLiteral("ports: ask each port that opens for a reader."));
    const QCommandLineOption reader(QStringLiteral("reader"),
                                    QStringLiteral("show, diff, export: the reader's setup."));
    const QCommandLineOption defaults(QStringLiteral("default"),
                                      QStringLiteral("show, diff, export: default.kdx, found as "
                                                     "the window finds it."));
    const QCommandLineOption traceFile(
        QStringLiteral("trace"),
        QStringLiteral("Write every command sent and every reply received, per port, with the "
                       "time in ms since the start, into <file> (-: standard error)."),
        QStringLiteral("file"));
    const QCommandLineOption rs232(QStringLiteral("rs232"),
                                   QStringLiteral("Show code sequences as the RS232 interface "
                                                  "sends them (default: KBD Wedge); export: "
                                                  "name them so; a text setup that states no "
                                                  "interface is read so."));
    // For testing: the folders the ports are looked for in.
    QCommandLineOption devDir(QStringLiteral("dev-dir"), QStringLiteral("Device folder (testing)."),
                              QStringLiteral("dir"));
    QCommandLineOption byIdDir(QStringLiteral("by-id-dir"),
                               QStringLiteral("by-id folder (testing)."), QStringLiteral("dir"));
    QCommandLineOption lockDir(QStringLiteral("lock-dir"),
                               QStringLiteral("Lock file folder (testing)."),
                               QStringLiteral("dir"));
    for (QCommandLineOption *o : {&devDir, &byIdDir, &lockDir})
        o->setFlags(QCommandLineOption::HiddenFromHelp);
    const QList<const QCommandLineOption *> options{
        &port,   &all,      &output, &noVerify,  &json,   &quiet,   &probe,
        &reader, &defaults, &rs232,  &traceFile, &devDir, &byIdDir, &lockDir};
    for (const QCommandLineOption *o : options)
        parser.addOption(*o);

    // --help, --version and a wrong option as every program of the project
    // answers them; with --json the error is in the object too.
    QString message;
    if (const int status = ParseCommandLine(parser, arguments, true, &message); status >= 0) {
        if (status == kExitUsage && parser.isSet(json)) {
            const QString command = parser.positionalArguments().value(0);
            PrintReport(Commands().contains(command) ? command : QString(), status, message, {});
        }
        return status;
    }

    TOptions o;
    const QStringList pos = parser.positionalArguments();
    o.command = pos.value(0);
    o.json = parser.isSet(json);
    auto usage = [&](const QString &text) {
        Err(text);
        if (o.json)
            PrintReport(Commands().contains(o.command) ? o.command : QString(), kExitUsage, text,
                        {});
        return int(kExitUsage);
    };
    if (pos.isEmpty())
        return usage(QStringLiteral("no command; see kdxctl --help"));
    if (!Commands().contains(o.command))
        return usage(QStringLiteral("unknown command '%1'; see kdxctl --help").arg(o.command));
    // Each option is for the commands that use it; any other is refused, not
    // ignored. The names are as the parser found them (-p or --port).
    const QStringList taken = CommandOptions().value(o.command) + GlobalOptions();
    for (const QString &name : parser.optionNames()) {
        const QCommandLineOption *option = nullptr;
        for (const QCommandLineOption *each : options)
            if (each->names().contains(name))
                option = each;
        if (option && !taken.contains(option->names().constLast()))
            return usage(QStringLiteral("%1 takes no %2%3 (see kdxctl --help)")
                             .arg(o.command,
                                  name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                  name));
    }
    o.positional = pos.mid(1);
    o.ports = parser.values(port);
    o.all = parser.isSet(all);
    o.quiet = parser.isSet(quiet) || o.json;
    o.noVerify = parser.isSet(noVerify);
    o.probe = parser.isSet(probe);
    o.rs232 = parser.isSet(rs232);
    o.output = parser.value(output);
    if (parser.isSet(output) && o.output.isEmpty())
        return usage(QStringLiteral("-o takes a file name, or - for standard output"));
    // "-o -" is standard output, as without -o.
    if (o.output == QLatin1String("-"))
        o.output.clear();
    if (parser.isSet(devDir)) {
        o.paths.devDir = QDir::cleanPath(parser.value(devDir));
        o.paths.byIdDir = o.paths.devDir + QStringLiteral("/serial/by-id");
    }
    if (parser.isSet(byIdDir))
        o.paths.byIdDir = QDir::cleanPath(parser.value(byIdDir));
    if (parser.isSet(lockDir))
        o.paths.lockDirs = {QDir::cleanPath(parser.value(lockDir))};
    // Every port opened is first checked for other holders in these places.
    PortLockPlaces().lockDirs = o.paths.lockDirs;
    PortLockPlaces().procDir = o.paths.procDir;
    PortLockPlaces().deviceDirs = QStringList{QStringLiteral("/dev"), o.paths.devDir};
    // The serial library's own list is asked only about the system's devices.
    o.paths.portInfo = o.paths.devDir == QLatin1String("/dev");
    if (o.command == QLatin1String("show") || o.command == QLatin1String("diff") ||
        o.command == QLatin1String("export")) {
        o.sources = SourcesInOrder(parser, arguments);
        if (!o.ports.isEmpty() && !o.sources.contains(QStringLiteral("--reader")))
            return usage(QStringLiteral("%1 takes --port only with --reader (see kdxctl --help)")
                             .arg(o.command));
    }

    const bool takesFile = o.command == QLatin1String("write") ||
                           o.command == QLatin1String("verify") ||
                           o.command == QLatin1String("apply");
    if (takesFile && o.positional.size() != 1)
        return usage(QStringLiteral("%1 takes one setup file: kdxctl %1 FILE").arg(o.command));
    if ((o.command == QLatin1String("ports") || o.command == QLatin1String("read")) &&
        !o.positional.isEmpty())
        return usage(QStringLiteral("%1 takes no file argument%2")
                         .arg(o.command, o.command == QLatin1String("read")
                                             ? QStringLiteral(" (use -o FILE)")
                                             : QString()));
    if (o.all && !o.ports.isEmpty())
        return usage(QStringLiteral("give either --port or --all, not both"));

    if (parser.isSet(traceFile)) {
        const QString path = parser.value(traceFile);
        QString why;
        if (!trace::Open(path, &why)) {
            const QString text =
                QStringLiteral("cannot write the trace %1: %2; choose another file").arg(path, why);
            Err(text);
            if (o.json)
                PrintReport(o.command, kExitFile, text, {});
            return kExitFile;
        }
    }

    TCtl ctl(o);
    int status = ctl.run();
    QString error = ctl.error();
    if (QString why; !trace::Close(&why)) {
        const QString text =
            QStringLiteral("cannot write the trace %1: %2").arg(parser.value(traceFile), why);
        Err(text);
        status = Worst(status, kExitFile);
        if (error.isEmpty())
            error = text;
    }
    if (o.json) {
        QJsonObject fields = ctl.report();
        if (takesFile && !fields.contains(QStringLiteral("file")))
            fields[QStringLiteral("file")] = o.positional.value(0);
        PrintReport(o.command, status, error, fields);
    }
    return status;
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
