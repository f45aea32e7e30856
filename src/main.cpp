#include "mainf.h"
#include "mscomm.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return RunProgram(DefaultPortTable());
}
