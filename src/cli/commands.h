#pragma once

#include <optional>
#include <string>
#include <vector>

// Each command takes the words after its name and returns the exit status:
// 0 success, 1 failure (reason on standard error), 2 bad usage.
namespace mailstow::cli {

using Args = std::vector<std::string>;

int CmdReg(const Args& args);
int CmdDemoProfile(const Args& args);
int CmdBackup(const Args& args);
int CmdList(const Args& args);
int CmdRestore(const Args& args);
int CmdScript(const Args& args);

// Thrown by commands for bad usage; main prints it with the usage and exits 2.
struct UsageError {
    std::string message;
};

// Reads a password from a file ("-" for standard input), one line, its line end
// removed. Nothing when the file cannot be read (the reason is on standard error).
std::optional<std::string> ReadPasswordFile(const std::string& file);
// Asks on the terminal without echo; nothing when there is no terminal.
std::optional<std::string> AskPassword(const std::string& prompt);
bool StderrIsTerminal();

} // namespace mailstow::cli
