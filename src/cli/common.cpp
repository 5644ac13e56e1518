#include "cli/commands.h"

#include <fstream>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace mailstow::cli {

namespace {

std::string WithoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace

std::optional<std::string> ReadPasswordFile(const std::string& file) {
    std::string line;
    if (file == "-") {
        std::getline(std::cin, line);
        return WithoutLineEnd(line);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read the password file " << file << "\n";
        return std::nullopt;
    }
    std::getline(in, line);
    return WithoutLineEnd(line);
}

std::optional<std::string> AskPassword(const std::string& prompt) {
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::cerr << prompt << std::flush;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string line;
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
    return WithoutLineEnd(line);
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

} // namespace mailstow::cli
