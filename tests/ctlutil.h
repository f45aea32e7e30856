#pragma once

// Runs kdxctl as a process, and pseudo-terminals for it to look at: simulated
// readers (in this process, on their own threads) and bare terminals nobody
// answers on.

#include "core/model.h"
#include "linkutil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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

inline TRun Ctl(const QStringList &args, const QString &workDir = QString(),
                const QString &program = QStringLiteral(KDX_CTL), int timeoutMs = 60000)
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    TRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

using linkutil::BarePty;

inline TConfigImage SampleImage(int seed = 0)
{
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(a * 37 + 11 + seed * 13);
    return image;
}

} // namespace ctlutil
