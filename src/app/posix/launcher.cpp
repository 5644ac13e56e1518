#include "app/dispatch.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <unistd.h>

// The program itself: it answers the silent run that has nothing to do, and hands
// everything else to the wizard's module, which brings Qt.
namespace {

constexpr const char* kModuleName = "mailstow-wizard.so";
constexpr const char* kEntry = "mailstow_wizard_main";

std::string ProgramFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string file(buf, static_cast<size_t>(n));
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

// Beside the program in a build tree; where the installation puts it otherwise.
void* LoadWizard(std::string& failure) {
    const std::string folder = ProgramFolder();
    for (const std::string& module :
         {folder + "/" + kModuleName,
          folder + "/" + MAILSTOW_WIZARD_FROM_BIN + "/" + kModuleName}) {
        if (access(module.c_str(), R_OK) != 0)
            continue;
        if (void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
        failure = dlerror();
        return nullptr;
    }
    failure = std::string(kModuleName) + " is neither in " + folder + " nor in " + folder + "/" +
              MAILSTOW_WIZARD_FROM_BIN;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // (A Wine prefix's registry is the wizard's to open.)
    const bool prefix = argc > 1 && std::string(argv[1]) == "--wine-prefix";
    if (!prefix && mailstow::SilentRunHasNothingToDo(mailstow::CommandLineFromArgs(argc, argv)))
        return 0;
    std::string failure;
    void* wizard = LoadWizard(failure);
    using Entry = int (*)(int, char**);
    auto entry = wizard ? reinterpret_cast<Entry>(dlsym(wizard, kEntry)) : nullptr;
    if (!entry) {
        // No window system is loaded to show it in.
        std::fprintf(stderr, "mailstow: cannot load the wizard: %s\n",
                     wizard ? dlerror() : failure.c_str());
        return 1;
    }
    return entry(argc, argv);
}
