#pragma once

#include "registry/RegistryPrimitives.h"

#include <map>
#include <utility>

namespace mailstow::reg {

// One of the five predefined roots, which every backend answers without a handle.
inline bool IsPredefinedRoot(RegKey key) {
    return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine ||
           key == kHkeyUsers || key == kHkeyCurrentConfig;
}

// The handles a backend gave out, each with what it points at. Numbers are never
// given twice, so a closed handle cannot reach another key.
template <typename Entry> class HandleTable {
  public:
    // first: the backend's first number, above the roots' and apart from the others'.
    explicit HandleTable(RegKey first) : next_(first) {}

    RegKey Add(Entry entry) {
        const RegKey key = next_++;
        entries_.emplace(key, std::move(entry));
        return key;
    }
    // Null when key was never given or is closed.
    Entry* Find(RegKey key) {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    // RegCloseKey: a root closes as a no-op; 6 for a handle not open.
    long Close(RegKey key) {
        if (IsPredefinedRoot(key))
            return kErrorSuccess;
        return entries_.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
    }

  private:
    std::map<RegKey, Entry> entries_;
    RegKey next_;
};

} // namespace mailstow::reg
