#include "ui/icons.h"

#include <QString>

QIcon ToolIcon(TToolIcon which)
{
    static const char *const files[] = {"open", "save", "exit", "default", "upload", "download"};
    return QIcon(QStringLiteral(":/kdxcfg/icons/%1.svg").arg(QLatin1String(files[int(which)])));
}

QIcon SmallProgramIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addFile(QStringLiteral(":/kdxcfg/icons/%1/" KDX_APP_ID ".png").arg(size),
                     QSize(size, size));
    return icon;
}

QIcon ProgramIcon()
{
    QIcon icon(QStringLiteral(":/kdxcfg/icons/io.github.kdxcfg.kdxcfg.svg"));
    return icon;
}
