#include "app/association.h"
#include "app/dispatch.h"
#include "app/modCheckOE.h"
#include "ui/QtPrompter.h"
#ifndef _WIN32
#include "registry/wine/WineRegistry.h"
#endif

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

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
#ifndef _WIN32
    // "--wine-prefix DIR" before the rest: the registry, and the files its paths
    // name, are that prefix's.
    std::unique_ptr<mailstow::reg::wine::WineRegistry> wine;
    struct Restore {
        ~Restore() { mailstow::reg::SetPlatformRegistry(nullptr); }
    } restore;
    if (argc > 1 && std::string(argv[1]) == "--wine-prefix") {
        if (argc < 3 || !*argv[2]) {
            std::fputs("mailstow: --wine-prefix needs a folder\n", stderr);
            return 2;
        }
        try {
            // The wizard may restore, and a restore copies files as well as keys: a
            // prefix in use is not opened at all, rather than half written.
            if (mailstow::reg::wine::WineServerRunning(argv[2])) {
                std::fprintf(stderr, "mailstow: %s\n",
                             mailstow::reg::wine::WineServerRunningMessage(argv[2]).c_str());
                return 1;
            }
            wine = std::make_unique<mailstow::reg::wine::WineRegistry>(argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mailstow: %s\n", e.what());
            return 1;
        }
        mailstow::reg::SetPlatformRegistry(wine.get());
        for (int i = 3; i <= argc; ++i)
            argv[i - 2] = argv[i];
        argc -= 2;
    }
    const auto flush = [&wine](int status) {
        if (!wine || !wine->Dirty())
            return status;
        try {
            wine->Flush();
            return status;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mailstow: %s\n", e.what());
            return 1;
        }
    };
#else
    const auto flush = [](int status) { return status; };
#endif
    // Answered before Qt starts, so that they need no display.
    if (AnsweredInfoRequest(mailstow::CommandLineFromArgs(argc, argv)))
        return 0;
    // Every log-on starts a silent run, and most find nothing due: they end here,
    // before Qt starts.
    if (mailstow::SilentRunHasNothingToDo(mailstow::CommandLineFromArgs(argc, argv)))
        return 0;
    QApplication app(argc, argv);
    // Qt has taken its own options out of argv: the rest is the command line.
    std::string commandLine = mailstow::CommandLineFromArgs(argc, argv);
    if (AnsweredInfoRequest(commandLine))
        return 0;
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
    return flush(status);
}
