// A message store or folder list read as an export reads it, recovery included.
#include "mailstore/DbxReader.h"

#include <algorithm>
#include <string>

using namespace mailstow::mailstore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemorySource src(std::string(reinterpret_cast<const char*>(data), size));
    DbxReader reader(src);
    if (!reader.Open())
        return 0;
    if (reader.Kind() == DbxKind::Folders) {
        reader.Folders();
        return 0;
    }
    std::vector<std::uint32_t> reached;
    for (const DbxMessage& m : reader.Messages())
        reader.ReadMessage(
            m.firstBlock, [](const char*, std::size_t) { return true; }, &reached);
    std::sort(reached.begin(), reached.end());
    for (std::uint32_t head : reader.FindUnreachedChains(reached))
        reader.ReadMessage(head, [](const char*, std::size_t) { return true; });
    return 0;
}
