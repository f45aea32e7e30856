/*
 * Judges whether the name given with -o can be written and, for several ports, picks each port's
 * file beside it. The refusal functions return an empty string for a usable name, otherwise the
 * reason. PortFileNames starts from PortFileName for every port and renames only those that would
 * share a file.
 */
#include "ctl/targets.h"

#include "core/ports.h"
#include "core/setupfile.h"
#include "ctl/names.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QStringList>

QString WriteRefusal(const QString &path)
{
    if (NotUtf8(path))
        return QStringLiteral("the name is not valid UTF-8");
    const TFileResult r = CheckSetupFileTarget(path);
    return r.ok ? QString() : r.cause.isEmpty() ? r.error : r.cause;
}

QString SeveralFilesRefusal(const QString &file)
{
    if (NotUtf8(file))
        return QStringLiteral("the name is not valid UTF-8");
    // The files are named after FILE's name in its folder: a folder's name
    // (or one ending in a slash) names none.
    if (file.endsWith(QLatin1Char('/')) || QFileInfo(file).isDir()) {
        const QString why = WriteRefusal(file);
        return why.isEmpty() ? QStringLiteral("not a file's name (it ends in a slash)") : why;
    }
    return QString();
}

// Only the last suffix of FILE is dropped: shop.old.KDX with /dev/ttyUSB0 gives
// shop.old-ttyUSB0.KDX in FILE's folder.
QString PortFileName(const QString &file, const QString &device)
{
    const QFileInfo f(file);
    return f.dir().filePath(f.completeBaseName() + QLatin1Char('-') + QFileInfo(device).fileName() +
                            QStringLiteral(".KDX"));
}

QString PortFileNames(const QString &file, const std::vector<TPortTable> &list,
                      const QString &byIdDir, QHash<QString, QString> &fileFor)
{
    // Groups the devices whose current file is the same; a group is placed at its first port, so
    // the order follows the list and not the hash.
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
    // The groups are taken once, before any renaming, so giving one device a new name does not
    // drop its partner; a device without a by-id name keeps its first name.
    for (const QStringList &devices : sharing())
        for (const QString &d : devices)
            if (const QString id = ByIdName(d, byIdDir); !id.isEmpty())
                fileFor[d] = PortFileName(file, id);
    // The new names can collide as well, hence the second look.
    const QList<QStringList> still = sharing();
    if (still.isEmpty())
        return QString();
    return QStringLiteral("%1 would both be read into %2; read them one at a time, each with its "
                          "own -o FILE")
        .arg(still.front().join(QStringLiteral(" and ")), fileFor.value(still.front().front()));
}
