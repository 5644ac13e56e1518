#pragma once

#include <string_view>

namespace mailstow {

// Equal without regard to ASCII letter case, as registry names and key names compare.
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace mailstow
