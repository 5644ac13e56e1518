/*
 * Answers for the terminal with the Windows console calls, and reads the arguments from the wide
 * command line so that they reach the program as UTF-8.
 */
#include "cli/terminal.h"
#include "util/win32/wide.h"

#include <windows.h>

#include <shellapi.h>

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
    // Fails when standard input is a file or a pipe; there is then no echo to turn off and no mode
    // to restore, and the line is read all the same.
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

std::vector<std::string> CommandArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // Without the wide list, main's own arguments serve, in the ANSI code page.
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(win32::Utf8(wide[i]));
    // The pointers and their strings are one block, freed by this single call.
    LocalFree(wide);
    return out;
}

} // namespace mailstow::cli::terminal
