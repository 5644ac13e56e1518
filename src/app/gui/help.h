#pragma once

#include <string>

namespace mailstow {

struct ShellError;

// The help file beside the program (the Windows build's help.chm is help.html here).
std::string HelpFilePath();
// Opens the help file through the shell; error, when given, gets the shell's report.
bool OpenHelp(ShellError* error = nullptr);

} // namespace mailstow
