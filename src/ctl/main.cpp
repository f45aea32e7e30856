// kdxctl: the reader from the command line.

#include "ctl/ctl.h"

#include <QCoreApplication>

// The streams are prepared before Qt's application object exists, and FinishOutput() turns
// RunCtl()'s result into the exit status.
int main(int argc, char *argv[])
{
    PrepareStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kdxctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KDX_VERSION));
    return FinishOutput(RunCtl(QCoreApplication::arguments()));
}
