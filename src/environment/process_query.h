#pragma once

#include <string>

namespace mailstow {

// The working set in kilobytes (as text) of the last running process of the current
// user whose program file has this name, compared without regard to case; "" when
// none runs or none can be read. Failures other than unreadable processes throw
// Error("ProcessInfo").
std::string QueryProcessByName(const std::string& fileName);

} // namespace mailstow
