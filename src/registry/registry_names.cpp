#include "registry/RegValue.h"
#include "registry/RegistryPrimitives.h"
#include "util/text.h"

namespace mailstow::reg {

namespace {

struct RootNames {
    std::uint32_t root;
    const char* longName;
    const char* shortName;
};

constexpr RootNames kRoots[] = {
    {kHkeyClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {kHkeyCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {kHkeyLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {kHkeyUsers, "HKEY_USERS", "HKU"},
    {kHkeyCurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
};

} // namespace

const char* RootName(std::uint32_t root) {
    for (const auto& r : kRoots)
        if (r.root == root)
            return r.longName;
    return "";
}

std::optional<std::uint32_t> ParseRoot(std::string_view name) {
    for (const auto& r : kRoots)
        if (EqualsNoCase(name, r.longName) || EqualsNoCase(name, r.shortName))
            return r.root;
    return std::nullopt;
}

std::optional<std::uint32_t> SplitRootPath(std::string_view full, std::string* path) {
    std::size_t sep = full.find('\\');
    auto root = ParseRoot(full.substr(0, sep));
    if (root && path)
        *path = sep == std::string_view::npos ? std::string() : std::string(full.substr(sep + 1));
    return root;
}

std::string ValueText(const RegValue& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return std::to_string(*i);
    if (const auto* b = std::get_if<Bytes>(&v))
        return std::string(b->begin(), b->end());
    return {};
}

} // namespace mailstow::reg
