#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mailstow::reg {
class RegistrySource;
}

// Each command takes the words after its name and the registry the run works on,
// opened when the command first asks for it, and returns the exit status:
// 0 success, 1 failure (reason on standard error), 2 bad usage.
namespace mailstow::cli {

using Args = std::vector<std::string>;

int CmdReg(const Args& args, reg::RegistrySource& source);
int CmdDemoProfile(const Args& args, reg::RegistrySource& source);
int CmdBackup(const Args& args, reg::RegistrySource& source);
int CmdList(const Args& args, reg::RegistrySource& source);
int CmdRestore(const Args& args, reg::RegistrySource& source);
int CmdScript(const Args& args, reg::RegistrySource& source);
int CmdExport(const Args& args, reg::RegistrySource& source);

// Thrown by commands for bad usage; main prints it with the usage and exits 2.
struct UsageError {
    std::string message;
};

// A command's words: at most one positional FILE, and options that each take one
// value ("--name value"), kept in the order given.
struct CommandLine {
    std::string file;
    std::vector<std::pair<std::string, std::string>> options;

    // The value given last for an option, or nothing.
    std::optional<std::string> Last(const std::string& name) const;
    std::vector<std::string> All(const std::string& name) const;
};

// Parses args[first...]. An unknown option, an option without its value, or a second
// FILE is a UsageError; fileWhat names the FILE in those messages ("backup file").
CommandLine ParseCommandLine(const Args& args, const std::vector<std::string>& options,
                             const std::string& fileWhat, size_t first = 0);

// The password that --password-file names, read into password (left empty when the
// option was not given). False when the file cannot be read or the password cannot
// be used (the reason is on standard error).
bool LoadPassword(const CommandLine& line, std::optional<std::string>& password);

// Reads a password from a file ("-" for standard input, asked without echo when that
// is a terminal), one line, its line end removed. Nothing when the file cannot be
// read (the reason is on standard error).
std::optional<std::string> ReadPasswordFile(const std::string& file);
// Asks on the terminal without echo, again while the answer has characters a
// password cannot hold; nothing when there is no terminal.
std::optional<std::string> AskPassword(const std::string& prompt);
// False, with the reason on standard error, for a password with characters outside
// the archive's code page: each would be stored as "?".
bool PasswordEncodes(const std::string& password);
// The rules of the backup file page for a password that is to protect a backup:
// blanks only mean no protection; otherwise 5 to 12 characters (code-page bytes).
// False, with the page's message on standard error, when it breaks them.
bool CheckBackupPassword(const std::string& password);
bool StderrIsTerminal();

// Text from a backup, a script or the store, made safe to print: control characters
// (C0, DEL and C1) and bytes that are not UTF-8 become escapes such as \x1b or
// \u009b, so that no terminal control sequence goes through. With lines, CR and LF
// stay as they are for the caller to break the lines; tabs stay too.
std::string VisibleText(const std::string& text, bool lines = false);

} // namespace mailstow::cli
