#pragma once

#include <string>
#include <vector>

// The terminal the companion tool talks to: one declaration, one implementation per
// platform (posix/terminal.cpp, win32/terminal.cpp).
namespace mailstow::cli::terminal {

bool StdinIsTerminal();
bool StderrIsTerminal();

// Shows prompt on standard error and reads one line from standard input with echo
// off; echo goes off before the prompt shows, so nothing typed after it is echoed,
// and comes back on afterwards. The line keeps its line end, if any. False when
// nothing could be read.
bool ReadLineWithoutEcho(const std::string& prompt, std::string& line);

// The program's arguments in UTF-8, as the system keeps its text. On Windows they
// come from the wide command line: main's own are in the ANSI code page, which
// cannot hold every file name.
std::vector<std::string> CommandArguments(int argc, char** argv);

} // namespace mailstow::cli::terminal
