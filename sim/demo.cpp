// kdxcfg with a simulated reader attached as COM1, for anyone without a reader.
#include "core/places.h"
#include "core/settings.h"
#include "simreader.h"
#include "ui/about.h"
#include "ui/filenames.h"
#include "ui/mainf.h"
#include "ui/options.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {

// --quit-after-start: answers the About box and every message (each message's
// text goes to standard error), and ends the program with status 0 once the
// main window is on the screen, saying so on standard output.
void QuitAfterStart()
{
    auto timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            if (auto box = qobject_cast<QMessageBox *>(modal)) {
                std::fprintf(stderr, "kdxcfg-demo: message: %s\n", qPrintable(box->text()));
                box->accept();
            } else if (auto about = qobject_cast<TAboutBox *>(modal)) {
                about->accept();
            }
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto main = qobject_cast<TMain *>(w); main && main->isVisible()) {
                std::printf("kdxcfg-demo: main window shown: %s\n",
                            qPrintable(main->windowTitle()));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        }
    });
    timer->start(20);
}

} // namespace

int main(int argc, char *argv[])
{
    int status = 0;
    const auto options = ParseProgramOptions(TProgram::Demo, ProgramArguments(argc, argv), status);
    if (!options)
        return status;
    QApplication app(argc, argv);
    SetApplicationNames();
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
    // (the main window says which default.kdx it passes over, if any)
    if (const QString path = FindDefaultSetup(); !path.isEmpty() && ReadSetupFile(path, image).ok) {
        PutSettingNumber(image, u"inter_character_delay", 10);
        reader.setImage(image);
    }
    if (options->quitAfterStart)
        QuitAfterStart();
    return EndTrace(*options, RunProgram({reader.portName()}, options->file));
}
