#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mailstow::reg {

// How a name is spelt in a folder (found without regard to case, say); the name
// itself when nothing there answers to it.
using FindName =
    std::function<std::string(const std::filesystem::path& folder, const std::string& name)>;

// The real place of root/parts, each link on the way followed as the system would
// follow it, parts that do not exist yet taken as they are. nullopt when that place
// lies outside root (a link leads out of the drive) or links loop. root must be a
// real path (no links in it). A place inside also (when given, a real path too)
// counts as inside.
std::optional<std::filesystem::path> ResolveWithin(const std::filesystem::path& root,
                                                   const std::vector<std::string>& parts,
                                                   const FindName& find,
                                                   const std::filesystem::path& also = {});

} // namespace mailstow::reg
