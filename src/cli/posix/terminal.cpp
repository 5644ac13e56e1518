/*
 * Answers for the terminal with the POSIX calls isatty and termios; arguments pass through
 * unchanged, the program's name first.
 */
#include "cli/terminal.h"

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace mailstow::cli::terminal {

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool ReadLineWithoutEcho(const std::string& prompt, std::string& line) {
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops input typed before the prompt, so it cannot end up in the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << prompt << std::flush;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The user's Enter was not echoed, so the cursor is still behind the prompt.
    std::cerr << "\n";
    return read;
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace mailstow::cli::terminal
