#include "cli/terminal.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace mailstow::cli::terminal {

bool StdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool ReadLineWithoutEcho(const std::string& prompt, std::string& line) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD old = 0;
    const bool console = GetConsoleMode(in, &old) != 0;
    if (console) {
        // What was typed ahead of the prompt goes, as TCSAFLUSH drops it on POSIX.
        FlushConsoleInputBuffer(in);
        SetConsoleMode(in, old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    std::cerr << prompt << std::flush;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (console)
        SetConsoleMode(in, old);
    std::cerr << "\n";
    return read;
}

} // namespace mailstow::cli::terminal
