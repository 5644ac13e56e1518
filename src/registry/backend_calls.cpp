/*
 * Holds the argument checks and buffer copying that registry backends share. The functions keep no
 * state: each returns an error code, or in CopyExpanded a size, and hands results back through its
 * parameters. SplitKeyPath and ValueBytes check what comes in, and the Copy functions deliver what
 * goes out.
 */
#include "registry/backend_calls.h"

#include <cstring>

namespace mailstow::reg {

long SplitKeyPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    std::string_view p = path;
    if (!p.empty() && p.back() == '\\')
        p.remove_suffix(1);
    if (p.empty())
        return kErrorSuccess;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = p.find('\\', start);
        const std::size_t len = (end == std::string_view::npos ? p.size() : end) - start;
        // "A\B\" gives A and B, while "A\\B" stops here with only A in parts.
        if (len == 0)
            return kErrorBadPathname;
        if (len > kMaxKeyNameChars || parts.size() == kMaxKeyDepth)
            return kErrorInvalidParameter;
        parts.emplace_back(p.substr(start, len));
        if (end == std::string_view::npos)
            return kErrorSuccess;
        start = end + 1;
    }
}

long CopyName(const std::string& name, char* buffer, std::uint32_t* nameChars) {
    if (!nameChars)
        return kErrorInvalidParameter;
    // A name of 4 characters needs room for 5; on failure *nameChars is left as it was.
    if (!buffer || name.size() + 1 > *nameChars)
        return kErrorMoreData;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *nameChars = static_cast<std::uint32_t>(name.size());
    return kErrorSuccess;
}

long CopyData(std::uint32_t storedType, std::string_view bytes, std::uint32_t* type,
              std::uint8_t* data, std::uint32_t* dataBytes) {
    if (type)
        *type = storedType;
    if (data && !dataBytes)
        return kErrorInvalidParameter;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // By now the type is already delivered, so a caller with a short buffer still learns it.
    if (data && *dataBytes < size) {
        *dataBytes = size;
        return kErrorMoreData;
    }
    if (data && size)
        std::memcpy(data, bytes.data(), size);
    if (dataBytes)
        *dataBytes = size;
    return kErrorSuccess;
}

std::uint32_t CopyExpanded(const std::string& ansi, char* dst, std::uint32_t size) {
    const auto need = static_cast<std::uint32_t>(ansi.size() + 1);
    if (dst && size >= need)
        std::memcpy(dst, ansi.c_str(), need);
    return need;
}

long ValueBytes(const std::string& valueName, std::uint32_t type, const std::uint8_t* data,
                std::uint32_t dataBytes, std::string_view& bytes) {
    if (valueName.size() > kMaxValueNameChars || (dataBytes && !data))
        return kErrorInvalidParameter;
    // "ab" counted as 2 with a zero behind it becomes 3 bytes. Text not ending in zero needs one
    // readable byte past its count.
    if (dataBytes && IsTextType(type) && data[dataBytes - 1] != 0 && data[dataBytes] == 0)
        ++dataBytes;
    // The view points into the caller's data and must be used while that lives.
    bytes = std::string_view(reinterpret_cast<const char*>(data), data ? dataBytes : 0);
    return kErrorSuccess;
}

} // namespace mailstow::reg
