#include "app/association.h"
#include "app/dispatch.h"
#include "app/modCheckOE.h"
#include "ui/QtPrompter.h"
#include "ui/program_icon.h"
#ifndef _WIN32
#include "registry/hive/HiveRegistry.h"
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
    // "--wine-prefix DIR", or "--hive FILE" with "--software-hive FILE" and
    // "--drive C:=DIR", before the rest: the registry, and the files its paths
    // name, are that prefix's or that old disk's.
    std::unique_ptr<mailstow::reg::wine::WineRegistry> wine;
    std::unique_ptr<mailstow::reg::hive::HiveRegistry> hive;
    struct Restore {
        ~Restore() { mailstow::reg::SetPlatformRegistry(nullptr); }
    } restore;
    std::string prefix;
    mailstow::reg::hive::HiveFiles hiveFiles;
    int used = 1;
    while (used < argc) {
        const std::string option = argv[used];
        if (option != "--wine-prefix" && option != "--hive" && option != "--software-hive" &&
            option != "--drive")
            break;
        if (used + 1 >= argc || !*argv[used + 1]) {
            std::fprintf(stderr, "mailstow: %s needs %s\n", option.c_str(),
                         option == "--wine-prefix" ? "a folder"
                         : option == "--drive"     ? "a mapping such as C:=/mnt/old"
                                                   : "a file");
            return 2;
        }
        const std::string value = argv[used + 1];
        if (option == "--wine-prefix") {
            prefix = value;
        } else if (option == "--hive") {
            hiveFiles.user = value;
        } else if (option == "--software-hive") {
            hiveFiles.software = value;
        } else if (auto drive = mailstow::reg::hive::ParseDriveMapping(value)) {
            hiveFiles.drives.push_back(*drive);
        } else {
            std::fprintf(stderr,
                         "mailstow: --drive needs a mapping such as C:=/mnt/old, not '%s'\n",
                         value.c_str());
            return 2;
        }
        used += 2;
    }
    if (!prefix.empty() && !hiveFiles.user.empty()) {
        std::fputs("mailstow: --wine-prefix and --hive name two registries; give one\n", stderr);
        return 2;
    }
    if (hiveFiles.user.empty() && (!hiveFiles.software.empty() || !hiveFiles.drives.empty())) {
        std::fputs("mailstow: --software-hive and --drive go with --hive\n", stderr);
        return 2;
    }
    try {
        if (!prefix.empty()) {
            // The wizard may restore, and a restore copies files as well as keys: a
            // prefix in use is not opened at all, rather than half written.
            if (mailstow::reg::wine::WineServerRunning(prefix)) {
                std::fprintf(stderr, "mailstow: %s\n",
                             mailstow::reg::wine::WineServerRunningMessage(prefix).c_str());
                return 1;
            }
            wine = std::make_unique<mailstow::reg::wine::WineRegistry>(prefix);
            mailstow::reg::SetPlatformRegistry(wine.get());
        } else if (!hiveFiles.user.empty()) {
            // Writable, as the wizard may restore; nothing is written unless it does.
            hive = std::make_unique<mailstow::reg::hive::HiveRegistry>(hiveFiles, true);
            mailstow::reg::SetPlatformRegistry(hive.get());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mailstow: %s\n", e.what());
        return 1;
    }
    for (int i = used; i <= argc; ++i)
        argv[i - used + 1] = argv[i];
    argc -= used - 1;
    const auto flush = [&wine, &hive](int status) {
        try {
            if (wine && wine->Dirty())
                wine->Flush();
            if (hive && hive->Dirty())
                hive->Flush();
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
    // Every window, message boxes and file dialogs too, shows the program's icon.
    QApplication::setWindowIcon(mailstow::ProgramIcon());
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
