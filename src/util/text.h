#pragma once

#include <string>
#include <string_view>

namespace mailstow {

// Equal without regard to ASCII letter case, as registry names and key names compare.
bool EqualsNoCase(std::string_view a, std::string_view b);

// ASCII letters upper-cased, every other byte as it is: the same answer in every
// locale, and UTF-8 sequences are never touched.
char Upper(char c);
std::string Upper(std::string_view s);

// Without the blanks (spaces only) at either end, as Basic's Trim has it.
std::string Trim(std::string_view s);

} // namespace mailstow
