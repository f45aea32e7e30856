// The lock files of the serial-lock convention as this program reads, judges,
// removes and makes them: what a lock names, a stale lock removed only while it
// is still the one judged stale, a lock never seen before it is whole, and
// runs of several processes at once over one port with stale locks planted
// among them, of which never two hold the port. All in lock folders of the
// test's own.

#include "core/portlock.h"
#include "linkutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray PidText(qint64 pid) { return QByteArray::number(pid).rightJustified(10, ' ') + '\n'; }

bool WriteFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// A process number that is certainly gone: a child that has ended.
pid_t GonePid()
{
    const pid_t p = ::fork();
    if (p == 0)
        ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

QString NumberLock(const QString &dir, const QString &device)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return QString();
    return dir + QString::asprintf("/LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
}

// One process of a race: takes the port `device` again and again, with
// locks in `lockDir`; while it holds the port, it holds the marker file
// `marker` too, made only if it is not there. Prints how often it found the
// marker there (another held the port at the same time) or its own lock
// file gone or another's.
int Racer(const QString &device, const QString &lockDir, const QString &marker, int rounds)
{
    TLockPlaces places;
    places.lockDirs = {lockDir};
    places.libraryLockDirs = {lockDir};
    const QString lock = NumberLock(lockDir, device);
    const QByteArray markerName = QFile::encodeName(marker);
    int wrong = 0, held = 0;
    for (int i = 0; i < rounds; ++i) {
        TPortClaim claim;
        QString why;
        bool busy = false;
        if (!claim.take(device, places, why, busy))
            continue;
        ++held;
        const int fd = ::open(markerName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            ++wrong;
        if (ReadLock(lock).pid != ::getpid())
            ++wrong;
        sched_yield();
        if (fd >= 0) {
            ::close(fd);
            ::unlink(markerName.constData());
        }
        claim.release();
    }
    std::printf("%d %d\n", wrong, held);
    return 0;
}

} // namespace

class TestPortLock : public QObject
{
    Q_OBJECT

private slots:
    void whatALockNames_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("pid");
        QTest::newRow("ten columns") << QByteArray("      4711\n") << qint64(4711);
        QTest::newRow("the serial library's") << QByteArray("4711\nminicom\nhost\n") << qint64(4711);
        QTest::newRow("four bytes") << QByteArray("\x67\x12\x00\x00", 4) << qint64(0x1267);
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("not a number") << QByteArray("owner\n") << qint64(0);
        QTest::newRow("beyond any process number") << QByteArray("4294967297\n") << qint64(-1);
        QTest::newRow("2^31") << QByteArray("2147483648\n") << qint64(-1);
        QTest::newRow("negative") << QByteArray("        -1\n") << qint64(-1);
        QTest::newRow("zero") << QByteArray("         0\n") << qint64(-1);
    }
    // A number no process can have is no process: not cut to one that lives
    // (4294967297 would be process 1), so the lock is stale.
    void whatALockNames()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, pid);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LCK..ttyUSB0"));
        QVERIFY(WriteFile(path, text));
        const TLockSeen seen = ReadLock(path);
        QCOMPARE(seen.kind, TLockSeen::Kind::File);
        QCOMPARE(seen.pid, pid);
        QCOMPARE(LockHeld(seen), false);
    }

    // A lock of this very process, just written, is held; of a gone one, not;
    // nor of one that was killed and is not yet collected by its parent (a
    // zombie, which the system still counts as a process).
    void aLockOfALiveProcessIsHeld()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LCK..ttyUSB0"));
        QVERIFY(WriteFile(path, PidText(::getpid())));
        QCOMPARE(LockHeld(ReadLock(path)), true);
        QVERIFY(WriteFile(path, PidText(GonePid())));
        QCOMPARE(LockHeld(ReadLock(path)), false);

        const pid_t zombie = ::fork();
        if (zombie == 0) {
            ::pause();
            ::_exit(0);
        }
        QVERIFY(zombie > 0);
        QTest::qWait(20); // the lock is written after it started
        QVERIFY(WriteFile(path, PidText(zombie)));
        QCOMPARE(LockHeld(ReadLock(path)), true);
        QCOMPARE(::kill(zombie, SIGKILL), 0);
        siginfo_t info{};
        QCOMPARE(::waitid(P_PID, id_t(zombie), &info, WEXITED | WNOWAIT), 0); // ended, not collected
        QCOMPARE(::kill(zombie, 0), 0);
        QCOMPARE(LockHeld(ReadLock(path)), false);
        ::waitpid(zombie, nullptr, 0);
    }

    void staleLockGoesOnlyIfStillTheSame_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("removed");
        QTest::newRow("nothing happened") << "nothing" << true;
        QTest::newRow("another run removed it and took the port") << "taken" << false;
        QTest::newRow("another run removed it") << "gone" << false;
        QTest::newRow("a FIFO, replaced by another run's lock") << "fifo taken" << false;
    }
    // Run B judges a lock stale, then removes it; meanwhile run A has removed
    // it and made its own. A's lock stays: its port stays locked.
    void staleLockGoesOnlyIfStillTheSame()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LCK.188.000"));
        const QByteArray name = QFile::encodeName(path);
        if (meanwhile.startsWith(QLatin1String("fifo")))
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        else
            QVERIFY(WriteFile(path, PidText(GonePid())));
        const TLockSeen judged = ReadLock(path);
        QVERIFY(!LockHeld(judged));

        if (meanwhile != QLatin1String("nothing")) {
            // Run A: the same judgement, the removal, and its own lock.
            QVERIFY(RemoveStaleLock(path, ReadLock(path)));
            if (meanwhile.endsWith(QLatin1String("taken")))
                QVERIFY(MakeLock(path));
        }
        QCOMPARE(RemoveStaleLock(path, judged), removed);
        if (meanwhile.endsWith(QLatin1String("taken")))
            QCOMPARE(ReadAll(path), PidText(::getpid()));
        else
            QVERIFY(!QFileInfo::exists(path));
        // Nothing else is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 meanwhile.endsWith(QLatin1String("taken")) ? QStringList{QStringLiteral("LCK.188.000")}
                                                            : QStringList());
    }

    // Looks at the lock folder pass over the locks this process holds, but
    // only while each is still the file it made: another program's lock put
    // in its place is found, and named with its owner.
    void ownLockPassedOverUntilAnotherIsInItsPlace()
    {
        linkutil::BarePty pty;
        QVERIFY(!pty.path.isEmpty());
        QTemporaryDir locks;
        TLockPlaces places;
        places.lockDirs = {locks.path()};
        places.libraryLockDirs = {locks.path()};
        TPortClaim claim;
        QString why;
        bool busy = false;
        QVERIFY2(claim.take(pty.path, places, why, busy), qPrintable(why));
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(pty.path).constData(), &st), 0);
        const QString lock = NumberLock(locks.path(), pty.path);
        QCOMPARE(ReadAll(lock), PidText(::getpid()));
        QString owner;
        QCOMPARE(LiveLockFile(DeviceIdOf(st), {locks.path()}, {}, owner, false), QString());

        // Another, live program's lock, moved into its place.
        const pid_t other = ::fork();
        if (other == 0) {
            ::pause();
            ::_exit(0);
        }
        struct Reaper {
            pid_t pid;
            ~Reaper()
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } reaper{other};
        QTest::qWait(20); // written after that program started
        const QString planted = locks.filePath(QStringLiteral("planted"));
        QVERIFY(WriteFile(planted, PidText(other)));
        QCOMPARE(::rename(QFile::encodeName(planted).constData(), QFile::encodeName(lock).constData()), 0);
        QCOMPARE(LiveLockFile(DeviceIdOf(st), {locks.path()}, {}, owner, false), lock);
        QCOMPARE(owner, QString::number(other));
        claim.release();
        QCOMPARE(ReadAll(lock), PidText(other)); // not this process's to remove
    }

    // A folder is never a lock: not removed, never judged held, and no lock
    // can be made in its place.
    void aFolderIsNoLock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LCK.188.000"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("LCK.188.000")));
        const TLockSeen seen = ReadLock(path);
        QCOMPARE(seen.kind, TLockSeen::Kind::Folder);
        QCOMPARE(LockHeld(seen), false);
        QCOMPARE(RemoveStaleLock(path, seen), false);
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(MakeLock(path), false);
        QCOMPARE(errno, EEXIST);
        QVERIFY(QFileInfo(path).isDir());
    }

    // Whoever looks at a lock while it is being made finds it whole or not
    // there, never empty or part-written; one already there is kept.
    void aLockIsWholeWhenItAppears()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LCK.188.000"));
        const QByteArray name = QFile::encodeName(path);
        const QByteArray whole = PidText(::getpid());
        std::atomic<bool> done{false};
        std::atomic<int> seen{0}, partial{0};
        std::thread looker([&]() {
            char buf[64];
            while (!done) {
                const int fd = ::open(name.constData(), O_RDONLY);
                if (fd < 0)
                    continue;
                const ssize_t n = ::read(fd, buf, sizeof buf);
                ::close(fd);
                ++seen;
                if (n != whole.size() || QByteArray(buf, int(n)) != whole)
                    ++partial;
            }
        });
        for (int i = 0; i < 3000; ++i) {
            if (!MakeLock(path))
                break;
            ::unlink(name.constData());
        }
        done = true;
        looker.join();
        QCOMPARE(partial.load(), 0);
        QVERIFY(WriteFile(path, "      4711\n"));
        QCOMPARE(MakeLock(path), false);
        QCOMPARE(errno, EEXIST);
        QCOMPARE(ReadAll(path), QByteArray("      4711\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList{QStringLiteral("LCK.188.000")});
    }

    // Three processes take one port again and again while stale locks keep
    // turning up in its lock's place: never do two hold it at once, and none
    // finds its own lock gone while it holds the port.
    void racingRunsNeverShareAPort()
    {
        linkutil::BarePty pty;
        QVERIFY(!pty.path.isEmpty());
        QTemporaryDir locks, markers;
        const QString lock = NumberLock(locks.path(), pty.path);
        const QByteArray lockName = QFile::encodeName(lock);
        const QByteArray stale = PidText(GonePid());
        std::atomic<bool> done{false};
        std::atomic<int> planted{0};
        std::thread planter([&]() {
            const QByteArray temp = QFile::encodeName(locks.filePath(QStringLiteral("planted")));
            while (!done) {
                const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0)
                    return;
                (void)!::write(fd, stale.constData(), size_t(stale.size()));
                ::close(fd);
                if (::link(temp.constData(), lockName.constData()) == 0)
                    ++planted;
                ::unlink(temp.constData());
                sched_yield();
            }
        });
        std::vector<std::unique_ptr<QProcess>> racers;
        for (int i = 0; i < 3; ++i) {
            racers.push_back(std::make_unique<QProcess>());
            racers.back()->start(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--racer"), pty.path, locks.path(),
                                  markers.filePath(QStringLiteral("holder")), QStringLiteral("400")});
        }
        int wrong = 0, held = 0;
        bool finished = true;
        for (auto &r : racers) {
            finished = r->waitForFinished(300000) && finished;
            const QList<QByteArray> counts = r->readAllStandardOutput().trimmed().split(' ');
            wrong += counts.value(0).toInt();
            held += counts.value(1).toInt();
        }
        done = true;
        planter.join();
        QVERIFY(finished);
        QVERIFY(planted > 0);
        QVERIFY(held > 0);
        QCOMPARE(wrong, 0);
    }
};

// As QTEST_GUILESS_MAIN, and the racer of racingRunsNeverShareAPort() when
// started as one.
int main(int argc, char *argv[])
{
    if (argc == 6 && qstrcmp(argv[1], "--racer") == 0)
        return Racer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                     QString::fromLocal8Bit(argv[4]), QByteArray(argv[5]).toInt());
    QCoreApplication app(argc, argv);
    TestPortLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portlock.moc"
