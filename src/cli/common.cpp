#include "cli/commands.h"

#include <algorithm>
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

std::optional<std::string> CommandLine::Last(const std::string& name) const {
    std::optional<std::string> value;
    for (const auto& [option, v] : options)
        if (option == name)
            value = v;
    return value;
}

std::vector<std::string> CommandLine::All(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [option, v] : options)
        if (option == name)
            values.push_back(v);
    return values;
}

CommandLine ParseCommandLine(const Args& args, const std::vector<std::string>& options,
                             const std::string& fileWhat, size_t first) {
    CommandLine line;
    bool hasFile = false;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (std::find(options.begin(), options.end(), a) != options.end()) {
            if (i + 1 >= args.size())
                throw UsageError{a + " needs a value"};
            line.options.emplace_back(a, args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option " + a};
        } else if (!hasFile) {
            line.file = a;
            hasFile = true;
        } else {
            throw UsageError{"more than one " + fileWhat + " given"};
        }
    }
    if (line.file.empty())
        throw UsageError{"no " + fileWhat + " given"};
    return line;
}

bool LoadPassword(const CommandLine& line, std::optional<std::string>& password) {
    password.reset();
    auto file = line.Last("--password-file");
    if (!file)
        return true;
    password = ReadPasswordFile(*file);
    return password.has_value();
}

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
