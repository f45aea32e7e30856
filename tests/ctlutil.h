#pragma once

// Runs kdxctl as a process, and pseudo-terminals for it to look at: simulated
// readers (in this process, on their own threads) and bare terminals nobody
// answers on. Every run with --json has its standard output checked against
// schema/kdxctl-output.schema.json (and its exit status against the object's
// exit_status): a run that prints anything else fails the test that made it.

#include "core/setupfile.h"
#include "linkutil.h"
#include "simreader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#if !defined(KDX_JSON_SCHEMA) || !defined(KDX_JSON_CHECK)
#error "a test that runs kdxctl is registered in tests/CMakeLists.txt's list of them"
#endif

namespace ctlutil {

struct TRun {
    int status = -1;
    QByteArray out, err;
    bool crashed = false;
    [[nodiscard]] QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    [[nodiscard]] QStringList errLines() const
    {
        return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// What is wrong with `out`, printed by a kdxctl --json that ended with
// `status`: empty when it is one object of the schema that says so.
inline QString JsonProblems(const QByteArray &out, int status)
{
    QProcess check;
    check.start(QStringLiteral("python3"),
                {QStringLiteral(KDX_JSON_CHECK), QStringLiteral(KDX_JSON_SCHEMA),
                 QString::number(status)});
    if (!check.waitForStarted(10000))
        return QStringLiteral("cannot start python3 to check the JSON");
    check.write(out);
    check.closeWriteChannel();
    if (!check.waitForFinished(60000))
        return QStringLiteral("the JSON check did not end");
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
        return QString();
    return QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
}

// Fails the running test when a --json run's output is not what the schema
// says (the test goes on, so that its own checks are reported too).
inline void CheckJsonRun(const QStringList &args, const QByteArray &out, int status,
                         const char *file, int line)
{
    if (!args.contains(QStringLiteral("--json")) || args.contains(QStringLiteral("--help")) ||
        args.contains(QStringLiteral("--version")))
        return;
    const QString problems = JsonProblems(out, status);
    if (!problems.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("kdxctl %1: --json output against the schema:\n%2")
                                    .arg(args.join(QLatin1Char(' ')), problems)),
                     file, line);
}

// Runs kdxctl with `input` on its standard input.
inline TRun CtlWithInput(const QStringList &args, const QByteArray &input,
                         const QString &workDir = QString(),
                         const QString &program = QStringLiteral(KDX_CTL), int timeoutMs = 60000)
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    TRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    if (!r.crashed)
        CheckJsonRun(args, r.out, r.status, __FILE__, __LINE__);
    return r;
}

inline TRun Ctl(const QStringList &args, const QString &workDir = QString(),
                const QString &program = QStringLiteral(KDX_CTL), int timeoutMs = 60000)
{
    return CtlWithInput(args, QByteArray(), workDir, program, timeoutMs);
}

using linkutil::BarePty;

inline TConfigImage SampleImage(int seed = 0)
{
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(a * 37 + 11 + seed * 13);
    return image;
}

// The commands a reader receives, spelled out: the reads of addresses
// `from` to `to` ("8000" and the address), and the writes of a whole image
// ("8200", the address and the value).
inline QStringList Reads(int from = 0, int to = kImageSize - 1)
{
    QStringList l;
    for (int a = from; a <= to; ++a)
        l << QString::asprintf("8000%02X", a);
    return l;
}

inline QStringList Writes(const TConfigImage &image)
{
    QStringList l;
    for (int a = 0; a < kImageSize; ++a)
        l << QString::asprintf("8200%02X%02X", a, image[a]);
    return l;
}

// A setup file read back; all zero (and a warning) when it cannot be read.
inline TConfigImage LoadFile(const QString &path)
{
    TConfigImage image{};
    if (!ReadSetupFile(path, image).ok)
        qWarning("cannot read %s", qPrintable(path));
    return image;
}

// Simulated readers, each on a pseudo-terminal of its own, holding `image`.
struct Sims {
    std::vector<std::unique_ptr<TSimReader>> list;
    bool start(int n, const TConfigImage &image = SampleImage())
    {
        for (int i = 0; i < n; ++i) {
            list.push_back(std::make_unique<TSimReader>());
            if (!list.back()->start())
                return false;
            list.back()->setImage(image);
        }
        return true;
    }
    // Each one answers at the pace of a 9600-baud line, 8N1.
    void pace()
    {
        TSimFaults paced;
        paced.paced = true;
        for (const auto &s : list)
            s->setFaults(paced);
    }
    TSimReader &operator[](size_t i) { return *list[i]; }
    QStringList portArgs() const
    {
        QStringList args;
        for (const auto &s : list)
            args << QStringLiteral("--port") << s->portName();
        return args;
    }
};

} // namespace ctlutil
