#include "cli/commands.h"

#include <iostream>

namespace mailstow::cli {

int CmdList(const Args&) {
    std::cerr << "mailstow-cli list: not built yet\n";
    return 1;
}

} // namespace mailstow::cli
