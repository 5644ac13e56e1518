#include "cli/commands.h"

#include <cstdio>
#include <iostream>
#include <map>

namespace {

constexpr const char* kUsage =
    "usage: mailstow-cli COMMAND ...\n"
    "  reg query KEY [/v NAME | /ve] [/s]\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  reg delete KEY [/v NAME | /ve] [/f]\n"
    "  reg export KEY FILE\n"
    "  reg import FILE KEY\n"
    "  demo-profile DIR\n"
    "  backup FILE [--identity NAME[:FLAGS]]... [--password-file F] [--comment TEXT]\n"
    "  list FILE [--password-file F]\n"
    "  restore FILE [--map NAME=TARGET[:FLAGS]]... [--password-file F]\n"
    "  script create FILE --backup-file PATH [--identity NAME:FLAGS]... [--comment TEXT]\n"
    "                [--password-file F]\n"
    "  script show FILE\n"
    "The registry store is the file named by MAILSTOW_REGISTRY.\n";

} // namespace

int main(int argc, char** argv) {
    using namespace mailstow::cli;
    const std::map<std::string, int (*)(const Args&)> commands = {
        {"reg", CmdReg},   {"demo-profile", CmdDemoProfile}, {"backup", CmdBackup},
        {"list", CmdList}, {"restore", CmdRestore},          {"script", CmdScript},
    };
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        std::cout << kUsage;
        return 0;
    }
    auto it = commands.find(name);
    if (it == commands.end()) {
        std::cerr << "mailstow-cli: unknown command '" << name << "'\n" << kUsage;
        return 2;
    }
    Args args(argv + 2, argv + argc);
    try {
        return it->second(args);
    } catch (const UsageError& e) {
        std::cerr << "mailstow-cli " << name << ": " << e.message << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "mailstow-cli " << name << ": " << e.what() << "\n";
        return 1;
    }
}
