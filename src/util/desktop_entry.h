#pragma once

#include <string>
#include <vector>

// Texts for the desktop entry files Linux desktops read (applications, autostart).
namespace mailstow::desktop_entry {

// One argument of an Exec key: quoted when it holds a reserved character, with the
// characters that stay special inside quotes escaped, and "%" doubled.
std::string ExecArgument(const std::string& arg);
// The escapes of a string value, applied to a whole key's text.
std::string StringValue(const std::string& text);
// The value of an Exec key that runs exactly these arguments, the program first.
std::string ExecValue(const std::vector<std::string>& args);

} // namespace mailstow::desktop_entry
