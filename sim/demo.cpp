// kdxcfg with a simulated reader attached as COM1, for anyone without a reader.
#include "simreader.h"
#include "ui/mainf.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TSimReader reader;
    if (!reader.start()) {
        QMessageBox::critical(
            nullptr, QStringLiteral("kdxcfg-demo"),
            QStringLiteral("Could not open a pseudo-terminal for the simulated reader."));
        return 1;
    }
    // The simulated reader starts from the default setup, with a delay of its own,
    // so that an Upload shows something arriving from the reader.
    TConfigImage image{};
    if (ReadSetupFile(QStringLiteral("default.kdx"), image).ok) {
        image[0] = 10;
        reader.setImage(image);
    }
    return RunProgram({reader.portName()});
}
