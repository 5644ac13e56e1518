#include "cli/commands.h"

#include <iostream>

namespace mailstow::cli {

int CmdDemoProfile(const Args&) {
    std::cerr << "mailstow-cli demo-profile: not built yet\n";
    return 1;
}

} // namespace mailstow::cli
