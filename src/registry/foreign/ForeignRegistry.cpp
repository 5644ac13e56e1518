/*
 * Carries out registry calls on a tree that a derived class supplies. A call on a key first has
 * Resolve turn the handle into a Place, then checks access bits and depth where they apply, and
 * leaves the walking or changing to the virtual methods. Names and data are converted between ANSI
 * and the stored form on the way in and out. Each call works on its own copy of the Place, so
 * walking down a path does not move the caller's handle.
 */
#include "registry/foreign/ForeignRegistry.h"

#include "registry/backend_calls.h"
#include "util/codec.h"

#include <vector>

namespace mailstow::reg::foreign {

namespace {

// Splits as every backend does, the parts in UTF-8 as the trees take them.
long SplitPath(const std::string& path, std::vector<std::string>& parts) {
    // The length limit is applied to the ANSI bytes, before conversion can lengthen a name: "é"
    // takes two bytes in UTF-8.
    const long rc = SplitKeyPath(path, parts);
    for (auto& part : parts)
        part = codec::FromAnsi(part);
    return rc;
}

} // namespace

ForeignRegistry::ForeignRegistry(RegKey firstHandle, ForeignSource source)
    : handles_(firstHandle), system_(std::move(source)) {}

long ForeignRegistry::Resolve(RegKey key, Place& at) {
    // Predefined roots are not looked up in the handle table, so they are sorted out first and the
    // backend says where they lie.
    if (IsPredefinedRoot(key))
        return Root(key, at);
    const Place* held = handles_.Find(key);
    if (!held)
        return kErrorInvalidHandle;
    at = *held;
    // A handle outlives the deletion of its key, so this is asked on each use and not just when
    // opening.
    return Gone(at) ? kErrorKeyDeleted : kErrorSuccess;
}

long ForeignRegistry::OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                              RegKey* result) {
    Place at;
    if (long rc = Resolve(parent, at); rc != kErrorSuccess)
        return rc;
    std::vector<std::string> parts;
    // Any malformed path counts as a key that does not exist, whereas CreateKey passes the precise
    // code on. An empty path gives no parts and so a second handle to the same key.
    if (SplitPath(subKey, parts) != kErrorSuccess)
        return kErrorFileNotFound;
    for (const auto& part : parts)
        // Deeper than Windows goes, a key is out of reach.
        if (++at.depth > kMaxKeyDepth || !Child(at, part))
            return kErrorFileNotFound;
    // The new handle gets the access asked for here, not that of its parent.
    at.access = access;
    *result = handles_.Add(std::move(at));
    return kErrorSuccess;
}

// Walks down the path and adds what is missing. With only A present, "A\B\C" finds A, adds B and
// C, and sets created to true. If a later part fails, the keys added before it stay.
long ForeignRegistry::CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                                RegKey* result, bool* created) {
    Place at;
    if (long rc = Resolve(parent, at); rc != kErrorSuccess)
        return rc;
    std::vector<std::string> parts;
    if (long rc = SplitPath(subKey, parts); rc != kErrorSuccess)
        return rc;
    bool made = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (++at.depth > kMaxKeyDepth)
            return kErrorInvalidParameter;
        // The step is tried on a copy because at must remain the parent: Writable and AddChild
        // need it when the child is missing.
        Place next = at;
        if (!Child(next, parts[i])) {
            // Only the key the handle holds is checked for the right to add to it.
            if (!Writable(at) || (i == 0 && !(at.access & kKeyCreateSubKey)))
                return kErrorAccessDenied;
            // Starts again from the parent, since a failed Child may have altered the copy.
            next = at;
            if (long rc = AddChild(next, parts[i]); rc != kErrorSuccess)
                return rc;
            made = true;
        }
        at = std::move(next);
    }
    if (created)
        *created = made;
    at.access = access;
    *result = handles_.Add(std::move(at));
    return kErrorSuccess;
}

// Goes straight to the table without the Gone test, so a handle can be closed after its key was
// deleted.
long ForeignRegistry::CloseKey(RegKey key) {
    return handles_.Close(key);
}

long ForeignRegistry::DeleteKey(RegKey parent, const std::string& subKey) {
    Place at;
    if (long rc = Resolve(parent, at); rc != kErrorSuccess)
        return rc;
    std::vector<std::string> parts;
    if (SplitPath(subKey, parts) != kErrorSuccess)
        return kErrorFileNotFound;
    // An empty path would mean the key of the handle itself, which has no parent here to remove it
    // from.
    if (parts.empty())
        return kErrorAccessDenied;
    // Stops one part short: for "A\B\C" at ends on B, and key below steps on to C. RemoveChild
    // needs both places.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (++at.depth > kMaxKeyDepth || !Child(at, parts[i]))
            return kErrorFileNotFound;
    Place key = at;
    if (++key.depth > kMaxKeyDepth || !Child(key, parts.back()))
        return kErrorFileNotFound;
    return RemoveChild(at, key, parts.back());
}

long ForeignRegistry::DeleteValue(RegKey key, const std::string& valueName) {
    Place at;
    if (long rc = Resolve(key, at); rc != kErrorSuccess)
        return rc;
    // Both must hold: the handle was opened for setting values, and the tree accepts changes.
    if (!(at.access & kKeySetValue) || !Writable(at))
        return kErrorAccessDenied;
    return RemoveValue(at, codec::FromAnsi(valueName));
}

long ForeignRegistry::EnumKey(RegKey key, std::uint32_t index, char* name,
                              std::uint32_t* nameChars) {
    Place at;
    if (long rc = Resolve(key, at); rc != kErrorSuccess)
        return rc;
    if (!(at.access & kKeyEnumerateSubKeys))
        return kErrorAccessDenied;
    // Subkeys below Windows' depth could not be opened, so none are listed.
    if (at.depth >= kMaxKeyDepth)
        return kErrorNoMoreItems;
    std::string found;
    if (long rc = SubkeyName(at, index, found); rc != kErrorSuccess)
        return rc;
    return CopyName(codec::ToAnsi(found), name, nameChars);
}

long ForeignRegistry::EnumValue(RegKey key, std::uint32_t index, char* name,
                                std::uint32_t* nameChars, std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* dataBytes) {
    Place at;
    if (long rc = Resolve(key, at); rc != kErrorSuccess)
        return rc;
    if (!(at.access & kKeyQueryValue))
        return kErrorAccessDenied;
    StoredValue v;
    if (long rc = ValueAt(at, index, v); rc != kErrorSuccess)
        return rc;
    // The name goes first, so when its buffer is too small the call ends before type, data or
    // dataBytes is touched.
    if (long rc = CopyName(codec::ToAnsi(v.name), name, nameChars); rc != kErrorSuccess)
        return rc;
    // Sizes are those of the converted data, so a text's dataBytes counts ANSI bytes and not the
    // stored UTF-16LE ones.
    return CopyData(v.type, AnsiData(v.type, v.data), type, data, dataBytes);
}

long ForeignRegistry::QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type,
                                 std::uint8_t* data, std::uint32_t* dataBytes) {
    Place at;
    if (long rc = Resolve(key, at); rc != kErrorSuccess)
        return rc;
    if (!(at.access & kKeyQueryValue))
        return kErrorAccessDenied;
    StoredValue v;
    if (long rc = FindValue(at, codec::FromAnsi(valueName), v); rc != kErrorSuccess)
        return rc;
    return CopyData(v.type, AnsiData(v.type, v.data), type, data, dataBytes);
}

long ForeignRegistry::SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                               const std::uint8_t* data, std::uint32_t dataBytes) {
    Place at;
    if (long rc = Resolve(key, at); rc != kErrorSuccess)
        return rc;
    if (!(at.access & kKeySetValue) || !Writable(at))
        return kErrorAccessDenied;
    std::string_view bytes;
    // Checked on the caller's ANSI name and bytes, before either is converted for storage.
    if (long rc = ValueBytes(valueName, type, data, dataBytes, bytes); rc != kErrorSuccess)
        return rc;
    return PutValue(at, {codec::FromAnsi(valueName), type, StoredData(type, bytes)});
}

// This and the calls below need no handle; they go directly to system_, which took over the source
// at construction.
std::string ForeignRegistry::Expand(const std::string& text) {
    return system_.Expand(text);
}

std::uint32_t ForeignRegistry::ExpandEnvironment(const char* src, char* dst, std::uint32_t size) {
    return system_.ExpandEnvironment(src, dst, size);
}

std::string ForeignRegistry::HostPath(const std::string& path) {
    return system_.HostPath(path);
}

std::string ForeignRegistry::WindowsPath(const std::string& hostPath) {
    return system_.WindowsPath(hostPath);
}

} // namespace mailstow::reg::foreign
