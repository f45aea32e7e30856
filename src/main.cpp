#include "core/mscomm.h"
#include "ui/mainf.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return RunProgram(DefaultPortTable());
}
