/*
 * Builds a demo profile through the registry it is given and then reports what was created, with
 * the wording of the first lines chosen by platform.
 */
#include "cli/commands.h"

#include "environment/DemoProfile.h"
#include "registry/RegistrySource.h"
#ifndef _WIN32
#include "registry/store/RegistryStore.h"
#endif

#include <iostream>

namespace mailstow::cli {

int CmdDemoProfile(const Args& args, reg::RegistrySource& source) {
    if (args.size() != 1)
        throw UsageError{"demo-profile DIR"};
    // The profile is complete before anything is printed. The report below reads the returned
    // description and does not look at the registry or the disk again.
    DemoProfile demo = BuildDemoProfile(args[0], source.Registry());
#ifdef _WIN32
    std::cout << "Demo profile written to the registry and the folder " << demo.dir << "\n";
#else
    std::cout << "Demo profile written to the registry store " << reg::DefaultStorePath()
              << "\nand the folder " << demo.dir << "\n";
#endif
    for (const auto& id : demo.identities) {
        std::cout << "  " << id.displayName << "  " << id.keyName;
        if (id.hasMail)
            std::cout << "  " << id.storeFiles.size() << " store files in " << id.storeFolder;
        else
            std::cout << "  (never opened in Outlook Express)";
        std::cout << "\n";
    }
    std::cout << "  address book " << demo.addressBook << "\n";
    return 0;
}

} // namespace mailstow::cli
