#include "core/places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

void SetApplicationNames()
{
    QCoreApplication::setApplicationName(kAppName);
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationVersion(QStringLiteral(KDX_VERSION));
}

QString DataFolderFor(const QString &binDir)
{
    // KDX_DATA_FROM_BIN is the data folder relative to the binaries' folder as
    // installed (../share/kdxcfg), so a moved installation still finds it.
    return QDir::cleanPath(binDir + QLatin1Char('/') + QStringLiteral(KDX_DATA_FROM_BIN));
}

QStringList DefaultSetupFolders(const QString &binDir)
{
    const QString bin = binDir.isEmpty() ? QCoreApplication::applicationDirPath() : binDir;
    // The configuration folder is named after kdxcfg whichever program of the
    // project asks (it is AppConfigLocation once SetApplicationNames() ran).
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return {QDir::currentPath(),
            config.isEmpty() ? QString() : config + QLatin1Char('/') + kAppName,
            DataFolderFor(bin)};
}

QString FindDefaultSetup(const QStringList &folders, QStringList *skipped)
{
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QFileInfo file(QDir(folder).filePath(kDefaultSetupName));
        if (!file.exists())
            continue;
        if (!file.isFile()) {
            if (skipped)
                *skipped
                    << QStringLiteral("%1 is not a regular file; passed over").arg(file.filePath());
            continue;
        }
        return folder == QDir::currentPath() ? kDefaultSetupName : file.filePath();
    }
    return QString();
}
