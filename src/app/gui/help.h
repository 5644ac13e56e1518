#pragma once

#include <string>

namespace mailstow {

struct ShellError;

// The help file (the Windows build's help.chm is help.html here): beside the program,
// as in the build folder and on Windows, else in the installed data folder.
std::string HelpFilePath();
// The same for a program in appFolder (which ends with a separator).
std::string HelpFileFor(const std::string& appFolder);
// Opens the help file through the shell; error, when given, gets the shell's report.
bool OpenHelp(ShellError* error = nullptr);

} // namespace mailstow
