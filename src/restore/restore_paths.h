#pragma once

#include <string>
#include <string_view>

namespace mailstow::restore {

// The target's store folder: the first "{...}" of its "Store Root" replaced
// everywhere by the target's key name (which carries its own braces), then a
// trailing separator. "" stays "".
std::string MapStoreRoot(std::string_view storeRoot, std::string_view toId);

// True when name can stand as one folder name inside the working folder: not empty,
// no separator, not "." or "..", no drive.
bool IsPlainComponent(std::string_view name);

} // namespace mailstow::restore
