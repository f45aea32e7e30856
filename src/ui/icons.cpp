#include "ui/icons.h"

#include <QString>

QIcon ToolIcon(TToolIcon which)
{
    static const char *const files[] = {"open", "save", "exit", "default", "upload", "download"};
    return QIcon(QStringLiteral(":/kdxcfg/icons/%1.svg").arg(QLatin1String(files[int(which)])));
}

QIcon ProgramIcon()
{
    QIcon icon(QStringLiteral(":/kdxcfg/icons/io.github.kdxcfg.kdxcfg.svg"));
    return icon;
}
