#include "app/association.h"
#include "app/dispatch.h"
#include "app/modCheckOE.h"
#include "ui/QtPrompter.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt has taken its own options out of argv: the rest is the command line.
    std::string commandLine = mailstow::CommandLineFromArgs(argc, argv);
    // The file type is registered at every start, before the window opens.
    mailstow::CheckExtName();
    int status = 0;
    {
        mailstow::QtPrompter prompter;
        switch (mailstow::Main(commandLine, prompter)) {
        case mailstow::StartOutcome::WindowShown:
            status = app.exec();
            break;
        case mailstow::StartOutcome::Ended:
            break;
        case mailstow::StartOutcome::Failed:
            status = 1;
            break;
        }
    }
    mailstow::ExitCleanUp();
    return status;
}
