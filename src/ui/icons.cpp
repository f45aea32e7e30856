#include "ui/icons.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

QIcon ToolIcon(TToolIcon which)
{
    static const char *const files[] = {"open", "save", "exit", "default", "upload", "download"};
    return QIcon(QStringLiteral(":/kdxcfg/icons/%1.svg").arg(QLatin1String(files[int(which)])));
}

QIcon SmallProgramIcon()
{
    // Read as PNG straight away: left to guess, the reader would first ask
    // (and so load) every picture-format plug-in there is, on the way to the
    // About box.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QImageReader reader(QStringLiteral(":/kdxcfg/icons/%1/" KDX_APP_ID ".png").arg(size),
                            "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon ProgramIcon()
{
    QIcon icon(QStringLiteral(":/kdxcfg/icons/io.github.kdxcfg.kdxcfg.svg"));
    return icon;
}
