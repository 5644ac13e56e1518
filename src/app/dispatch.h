#pragma once

#include <string>

// The start-up choice between the three entries, kept free of any window so that
// it can be checked on its own.
namespace mailstow {

enum class StartEntry { Wizard, OpenBackup, SilentRun };

struct StartChoice {
    StartEntry entry = StartEntry::Wizard;
    // What the entry receives: the command text (trimmed; upper-cased on Windows).
    std::string commandText;
    // Open-backup mode: the backup file, without double quotes.
    std::string backupFile;
};

// The program's arguments as one command line, as Windows hands it over.
std::string CommandLineFromArgs(int argc, const char* const* argv);
// The command line with leading and trailing blanks removed; on Windows also
// upper-cased. Linux file names are case-sensitive, so there the case stays.
std::string CommandText(const std::string& commandLine);
// Whether the command text asks for the silent run. On Linux every absolute path
// holds "/", so "/S" counts only as a switch of its own: at the start or after a
// blank, followed by a blank or the end, in any letter case.
bool HasSilentSwitch(const std::string& commandText);
StartChoice ChooseStart(const std::string& commandLine);
// True when the command line asks for a silent run that has nothing to do: the
// script reads, and its backup is not due or names no identity. Every log-on asks
// this, so it is answered before any window system starts, and touches nothing.
bool SilentRunHasNothingToDo(const std::string& commandLine);

// A command line of exactly "--version" or "--help" is answered on standard output,
// as programs on this platform answer it, before any window or entry starts.
enum class InfoRequest { None, Version, Help };
InfoRequest ChooseInfoRequest(const std::string& commandLine);
// "mailstow" and the version, one line.
std::string VersionText();
// The command line's forms, for --help.
std::string UsageText();

} // namespace mailstow
