#include "cli/commands.h"

#include <iostream>

namespace mailstow::cli {

int CmdBackup(const Args&) {
    std::cerr << "mailstow-cli backup: not built yet\n";
    return 1;
}

} // namespace mailstow::cli
