// RegistryRoutines::SaveKey: a key and its subtree written as a dump file.
#include "registry/RegistryRoutines.h"
#include "registry/registry_dump.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/codec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace mailstow::reg {

namespace {

// The bytes of a file; nothing when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return std::nullopt;
    std::string content;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        content.append(buf, n);
    std::fclose(in);
    return content;
}

// Reads errno, so call it directly after the file operation that failed.
[[noreturn]] void WriteFailed(const std::string& file) {
    throw Error(errnum::kPathFileAccessError, "RegistryRoutines",
                "Cannot write the registry file " + file + ": " + std::strerror(errno));
}

} // namespace

// Builds the text of one key in memory before any of it is written. A value that cannot be saved
// therefore throws with nothing of this key in the file, though keys written earlier stay there.
std::string RegistryRoutines::DumpBlock(const std::string& keyAnsi, std::uint32_t root,
                                        const std::string& savedRootAnsi) {
    std::string block = DumpKeyLine(root, keyAnsi, savedRootAnsi) + "\r\n";
    std::uint32_t unread = kAllRead;
    std::vector<RawValue> values = EnumValuesAnsi(root, keyAnsi, &unread);
    // unread counts from zero and the message from one: 0 is reported as value number 1.
    if (unread != kAllRead)
        throw Error(errnum::kRegistryIoFailed, "RegistryRoutines",
                    "Value number " + std::to_string(unread + 1) + " of the registry key " +
                        codec::FromAnsi(keyAnsi) + " cannot be read, so it cannot be saved");
    for (const auto& v : values) {
        if (!DumpCarriesName(v.name))
            throw Error(errnum::kRegistryIoFailed, "RegistryRoutines",
                        "The registry value \"" + DumpExcerpt(codec::FromAnsi(v.name)) + "\" of " +
                            codec::FromAnsi(keyAnsi) +
                            " cannot be saved: a registry file cannot hold a value name with a "
                            "double quote, a line end, two backslashes in a row or a backslash "
                            "at its end");
        std::string line = DumpValueLine(v.name, v.type, v.data);
        // RestoreKey refuses a line above this same limit, so a longer one could be written but
        // not read back. The line end is not counted, and a line of exactly the limit passes on
        // both sides.
        if (line.size() > kMaxDumpLineBytes)
            throw Error(errnum::kRegistryIoFailed, "RegistryRoutines",
                        "The registry value \"" + DumpExcerpt(codec::FromAnsi(v.name)) + "\" of " +
                            codec::FromAnsi(keyAnsi) + " is too large to be saved: its line in " +
                            "a registry file would be longer than " +
                            std::to_string(kMaxDumpLineBytes) + " bytes");
        block += line;
        block += "\r\n";
    }
    block += "\r\n";
    return block;
}

// Writes a key before its subkeys, depth first, with one level of recursion for each level of
// keys. savedRootAnsi goes down unchanged, so every key line is made against the same saved root.
void RegistryRoutines::SaveTree(std::FILE* out, const std::string& file, const std::string& keyAnsi,
                                std::uint32_t root, const std::string& savedRootAnsi,
                                bool includeSubKeys) {
    std::string block = DumpBlock(keyAnsi, root, savedRootAnsi);
    if (std::fwrite(block.data(), 1, block.size(), out) != block.size())
        WriteFailed(file);
    if (!includeSubKeys)
        return;
    for (const auto& name : EnumKeysAnsi(root, keyAnsi))
        SaveTree(out, file, keyAnsi + "\\" + name, root, savedRootAnsi, true);
}

// Returns true or throws; it has no false result. The file is written in place, so a throw from
// SaveTree can leave it partly written.
bool RegistryRoutines::SaveKey(const std::string& sKeyName, const std::string& sRegFile,
                               std::uint32_t root, bool bIncludeSubKeys, bool bAppendToFile) {
    // Clears the busy state on a throw as well as on return; without a prompter it does nothing.
    struct Busy {
        Prompter* p;
        ~Busy() {
            if (p)
                p->SetBusy(false);
        }
    } busy{prompter_};
    if (prompter_)
        prompter_->SetBusy(true);
    std::string key = sKeyName;
    if (key.size() > 1 && key.back() == '\\')
        key.pop_back();
    bool header = true;
    // A file that cannot be opened for reading leaves header true, so appending to a new file
    // still starts it properly. Subkey is set only when not appending: an appending call passes
    // SaveTree the root left by an earlier call, not its own key.
    if (bAppendToFile) {
        // Learned once per dump, not once per key.
        if (std::optional<std::string> content = ReadWholeFile(sRegFile))
            header = content->find(kDumpHeader) == std::string::npos;
    } else {
        Subkey = key;
    }
    // Binary mode keeps the written CR LF pairs as they are on Windows, where text mode would
    // expand each LF again.
    std::FILE* out = std::fopen(sRegFile.c_str(), bAppendToFile ? "ab" : "wb");
    if (!out)
        WriteFailed(sRegFile);
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f)
                std::fclose(f);
        }
    } closer{out};
    if (header) {
        std::string h = std::string(kDumpHeader) + "\r\n\r\n";
        if (std::fwrite(h.data(), 1, h.size(), out) != h.size())
            WriteFailed(sRegFile);
    }
    SaveTree(out, sRegFile, codec::ToAnsi(key), root, codec::ToAnsi(Subkey), bIncludeSubKeys);
    // The guard lets go first, so the file is not closed twice. The result of fclose matters
    // because buffered bytes may reach the disk only here, and a full disk may show only now.
    closer.f = nullptr;
    if (std::fclose(out) != 0)
        WriteFailed(sRegFile);
    return true;
}

} // namespace mailstow::reg
