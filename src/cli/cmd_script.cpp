#include "cli/commands.h"

#include <iostream>

namespace mailstow::cli {

int CmdScript(const Args&) {
    std::cerr << "mailstow-cli script: not built yet\n";
    return 1;
}

} // namespace mailstow::cli
