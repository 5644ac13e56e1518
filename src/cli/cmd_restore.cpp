#include "cli/commands.h"

#include <iostream>

namespace mailstow::cli {

int CmdRestore(const Args&) {
    std::cerr << "mailstow-cli restore: not built yet\n";
    return 1;
}

} // namespace mailstow::cli
