#include "cli/commands.h"

#include <iostream>

namespace mailstow::cli {

int CmdReg(const Args&) {
    std::cerr << "mailstow-cli reg: not built yet\n";
    return 1;
}

} // namespace mailstow::cli
