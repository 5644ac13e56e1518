#include "app/association.h"
#include "app/dispatch.h"
#include "app/modCheckOE.h"
#include "registry/RegistrySource.h"
#include "ui/QtPrompter.h"
#include "ui/program_icon.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// True when the command line asked for the version or the usage, now printed.
bool AnsweredInfoRequest(const std::string& commandLine) {
    switch (mailstow::ChooseInfoRequest(commandLine)) {
    case mailstow::InfoRequest::Version:
        std::fputs(mailstow::VersionText().c_str(), stdout);
        return true;
    case mailstow::InfoRequest::Help:
        std::fputs(mailstow::UsageText().c_str(), stdout);
        return true;
    case mailstow::InfoRequest::None:
        break;
    }
    return false;
}

} // namespace

#ifdef MAILSTOW_WIZARD_MODULE
// The program (posix/launcher.cpp) loads this module and calls this in place of main.
extern "C" __attribute__((visibility("default"))) int mailstow_wizard_main(int argc, char** argv) {
#else
int main(int argc, char** argv) {
#endif
    // "--wine-prefix DIR", or "--hive FILE" with "--software-hive FILE" and
    // "--drive C:=DIR", before the rest: the registry, and the files its paths
    // name, are that prefix's or that old disk's. Windows has its own registry.
    mailstow::reg::RegistrySource::Options options;
#ifndef _WIN32
    const std::vector<std::string> words(argv, argv + argc);
    const auto parsed = mailstow::reg::RegistrySource::Parse(words, 1);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "mailstow: %s\n", parsed.error.c_str());
        return 2;
    }
    options = parsed.options;
    const int used = static_cast<int>(parsed.next);
    for (int i = used; i <= argc; ++i)
        argv[i - used + 1] = argv[i];
    argc -= used - 1;
#endif
    std::unique_ptr<mailstow::reg::RegistrySource> source;
    try {
        // Writable, as the wizard may restore (and a restore copies files as well as
        // keys: a prefix in use is not opened at all, rather than half written);
        // nothing is written unless it does.
        source = std::make_unique<mailstow::reg::RegistrySource>(options, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mailstow: %s\n", e.what());
        return 1;
    }
    const auto commit = [&source](int status) {
        try {
            source->Commit();
            return status;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mailstow: %s\n", e.what());
            return 1;
        }
    };
    // Answered before Qt starts, so that they need no display.
    if (AnsweredInfoRequest(mailstow::CommandLineFromArgs(argc, argv)))
        return 0;
    // Every log-on starts a silent run, and most find nothing due: they end here,
    // before Qt starts.
    if (mailstow::SilentRunHasNothingToDo(mailstow::CommandLineFromArgs(argc, argv)))
        return 0;
    QApplication app(argc, argv);
    // Every window, message boxes and file dialogs too, shows the program's icon.
    QApplication::setWindowIcon(mailstow::ProgramIcon());
    // Qt has taken its own options out of argv: the rest is the command line.
    std::string commandLine = mailstow::CommandLineFromArgs(argc, argv);
    if (AnsweredInfoRequest(commandLine))
        return 0;
    // The file type is registered at every start, before the window opens.
    mailstow::CheckExtName(*source);
    int status = 0;
    {
        mailstow::QtPrompter prompter;
        switch (mailstow::Main(commandLine, prompter, *source)) {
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
    return commit(status);
}
