/*
 * Picks serial devices out of a device folder by their names and puts them in the order that
 * decides which one is COM1. SerialNamesInComOrder() does the filtering and sorting, and both the
 * folder listing and the port table go through it, so the two agree on the order. The remaining
 * functions turn an entry into a path and compare devices by the file a link finally leads to.
 */
#include "core/portnames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>
#include <vector>

QStringList SerialNamesInComOrder(const QStringList &names)
{
    // Kinds in the order they are tried: USB adapters first, the board's own
    // ports last.
    static const QRegularExpression kinds[] = {
        QRegularExpression(QStringLiteral("^ttyUSB(\\d+)$")),
        QRegularExpression(QStringLiteral("^ttyACM(\\d+)$")),
        QRegularExpression(QStringLiteral("^ttyS(\\d+)$")),
    };
    struct Found {
        int kind;
        qulonglong number;
        QString name;
    };
    std::vector<Found> found;
    for (const QString &name : names) {
        for (int k = 0; k < 3; ++k) {
            const QRegularExpressionMatch m = kinds[k].match(name);
            if (!m.hasMatch())
                continue;
            bool ok = false;
            const qulonglong number = m.captured(1).toULongLong(&ok);
            // A number too large for 64 bits fails the conversion, and the name is dropped rather
            // than sorted under 0.
            if (ok)
                found.push_back({k, number, name});
            break;
        }
    }
    // Comparing the numbers as numbers puts ttyUSB2 before ttyUSB10, which a text sort would not.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.kind, a.number, a.name) < std::tie(b.kind, b.number, b.name);
    });
    QStringList out;
    for (const Found &f : found)
        out << f.name;
    return out;
}

TPortTable PortTableFrom(const QString &dir, const QStringList &names)
{
    TPortTable table;
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    for (const QString &name : SerialNamesInComOrder(names)) {
        if (table.size() == 4)
            break;
        table << prefix + name;
    }
    return table;
}

QStringList SerialDeviceNames(const QString &dir)
{
    // Only the folder is listed; no device is opened here. Links, files and
    // broken links count too.
    const QStringList names = QDir(dir).entryList(
        {QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*"), QStringLiteral("ttyS*")},
        QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    return SerialNamesInComOrder(names);
}

TPortTable DefaultPortTable()
{
    const QString dev = QStringLiteral("/dev");
    return PortTableFrom(dev, SerialDeviceNames(dev));
}

// "/dev/ttyS0" stays as it is, "links/a" becomes an absolute path below the current folder, and
// "ttyUSB0" becomes "/dev/ttyUSB0". An empty entry stays empty instead of turning into "/dev/".
QString PortPath(const QString &entry)
{
    if (entry.isEmpty() || entry.startsWith(QLatin1Char('/')))
        return entry;
    if (entry.contains(QLatin1Char('/')))
        return QDir::cleanPath(QDir::current().absoluteFilePath(entry));
    return QStringLiteral("/dev/") + entry;
}

QString CanonicalDevice(const QString &path)
{
    // canonicalFilePath() is empty when the file does not exist, as with a broken link.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

QString ByIdName(const QString &device, const QString &byIdDir)
{
    const QString want = CanonicalDevice(device);
    const QFileInfoList links =
        QDir(byIdDir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    // The links come sorted by name, so of several leading to one device the first by name is
    // returned.
    for (const QFileInfo &link : links)
        if (link.isSymLink() && CanonicalDevice(link.filePath()) == want)
            return link.fileName();
    return QString();
}
