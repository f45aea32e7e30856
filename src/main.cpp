#include "core/mscomm.h"
#include "ui/filenames.h"
#include "ui/mainf.h"
#include "ui/options.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    int status = 0;
    const auto options =
        ParseProgramOptions(TProgram::Config, ProgramArguments(argc, argv), status);
    if (!options)
        return status;
    QApplication app(argc, argv);
    return EndTrace(*options, RunProgram(PortTableFor(*options), options->file));
}
