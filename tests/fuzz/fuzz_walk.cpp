#include "fuzz_walk.h"

namespace mailstow::fuzz {

void Walk(reg::RegistryPrimitives& p, reg::RegistryRoutines& r, std::uint32_t root,
          const std::string& key, int depth) {
    for (const auto& entry : r.EnumRegistryValuesRaw(root, key)) {
        if (entry.type != reg::kRegSz && entry.type != reg::kRegExpandSz)
            continue;
        const std::string text = entry.data.substr(0, entry.data.find('\0'));
        char out[512];
        p.ExpandEnvironment(text.c_str(), out, sizeof out);
        p.HostPath(text);
        r.hKey = root;
        r.KeyRoot = key;
        r.Subkey.clear();
        r.GetRegistryValue(entry.name);
    }
    if (depth == 0)
        return;
    for (const auto& name : r.EnumRegistryKeys(root, key))
        Walk(p, r, root, key.empty() ? name : key + "\\" + name, depth - 1);
}

} // namespace mailstow::fuzz
