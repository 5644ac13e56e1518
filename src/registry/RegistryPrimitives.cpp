/*
 * Finds the profile and documents folders of a registry's user through the RegistryPrimitives
 * interface, so it works on whichever registry is passed in. ReadUserFolders takes the first
 * source that yields text, and ExpandedText answers "" for each kind of failure so that the next
 * source is tried.
 */
#include "registry/RegistryPrimitives.h"

#include "util/codec.h"

#include <algorithm>
#include <cstring>

namespace mailstow::reg {

namespace {

// Text of a value the registry keeps under HKEY_CURRENT_USER, its variables
// expanded; "" if none.
std::string ExpandedText(RegistryPrimitives& registry, const std::string& key,
                         const std::string& name) {
    RegKey handle = 0;
    if (registry.OpenKey(kHkeyCurrentUser, key, kKeyRead, &handle) != kErrorSuccess)
        return {};
    // A value longer than 2048 bytes makes the query fail and counts as none.
    std::string data(2048, '\0');
    auto size = static_cast<std::uint32_t>(data.size());
    std::uint32_t type = 0;
    const long rc = registry.QueryValue(handle, name, &type,
                                        reinterpret_cast<std::uint8_t*>(data.data()), &size);
    registry.CloseKey(handle);
    if (rc != kErrorSuccess || (type != kRegSz && type != kRegExpandSz))
        return {};
    data.resize(std::min<std::size_t>(size, data.size()));
    // Cuts at the first NUL, since size usually counts the terminator.
    data.resize(std::strlen(data.c_str()));
    std::string expanded(2048, '\0');
    const std::uint32_t need = registry.ExpandEnvironment(
        data.c_str(), expanded.data(), static_cast<std::uint32_t>(expanded.size()));
    if (need == 0 || need > expanded.size())
        return {};
    expanded.resize(need - 1);
    return codec::FromAnsi(expanded);
}

} // namespace

UserFolders ReadUserFolders(RegistryPrimitives& registry) {
    UserFolders folders;
    std::string buffer(2048, '\0');
    const std::uint32_t need = registry.ExpandEnvironment(
        "%USERPROFILE%", buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    // An unknown variable is left standing, so a leading '%' means the profile is not known and
    // stays "".
    if (need > 0 && need <= buffer.size() && buffer[0] != '%')
        folders.profile = codec::FromAnsi(buffer.substr(0, need - 1));
    const std::string shellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
    folders.documents = ExpandedText(registry, shellFolders + "User Shell Folders", "Personal");
    if (folders.documents.empty())
        folders.documents = ExpandedText(registry, shellFolders + "Shell Folders", "Personal");
    // Last resort, built from the profile; the test avoids a double backslash when the profile is
    // a drive root such as "C:\".
    if (folders.documents.empty() && !folders.profile.empty())
        folders.documents =
            folders.profile + (folders.profile.back() == '\\' ? "Documents" : "\\Documents");
    return folders;
}

} // namespace mailstow::reg
