#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text files in which Wine keeps a prefix's registry (user.reg, system.reg),
// read and written the way Wine's own server does, so that a file read and
// written again without changes comes out byte for byte the same.
namespace mailstow::reg::wine {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kTicks1601To1970 = 116444736000000000ull;

struct WineValue {
    std::u16string name; // "" for the default value
    std::uint32_t type = 0;
    // As Windows keeps it: texts in UTF-16LE with their terminators.
    std::string data;
};

struct WineKey {
    std::u16string name;
    // Last change, as a FILETIME (the "#time=" line; the seconds on the key line
    // follow from it).
    std::uint64_t modified = 0;
    // The seconds on the key line as read, kept until the key changes.
    std::optional<std::uint32_t> seconds;
    // The key had a line of its own in the file.
    bool listed = false;
    // Lines such as "#class=..." and "#link", kept as read.
    std::vector<std::string> extras;
    std::vector<WineValue> values;
    // In Wine's order: by name, without regard to case.
    std::vector<std::shared_ptr<WineKey>> subkeys;
    // Set once the key is removed, for handles that still hold it.
    bool deleted = false;

    WineKey() = default;
    WineKey(const WineKey&) = delete;
    WineKey& operator=(const WineKey&) = delete;
    // Takes the tree apart without recursion: a crafted file may nest deeply.
    ~WineKey();

    WineKey* FindSubkey(std::u16string_view name) const;
    std::shared_ptr<WineKey> SharedSubkey(std::u16string_view name) const;
    // The subkey, created in its place when missing.
    WineKey& AddSubkey(std::u16string_view name, std::uint64_t now, bool* created = nullptr);
    bool RemoveSubkey(std::u16string_view name);
    WineValue* FindValue(std::u16string_view name);
};

struct WineRegFile {
    // The lines before the first key, as read ("WINE REGISTRY Version 2",
    // ";; All keys relative to ...", "", "#arch=win64").
    std::vector<std::string> header;
    std::shared_ptr<WineKey> root = std::make_shared<WineKey>();
};

// Throws mailstow::Error (naming what and the line) when text is not such a file,
// or holds what Windows could not (keys nested deeper or names longer than it allows).
WineRegFile ParseWineRegFile(std::string_view text, const std::string& what);
std::string WriteWineRegFile(const WineRegFile& file);
// A new file's contents for a root such as "REGISTRY\\User\\S-1-5-21-0-0-0-1000".
WineRegFile NewWineRegFile(std::string_view relativeTo);

// One value line, joined where it was continued; false when it is none.
bool ParseWineValueLine(std::string_view line, WineValue& value);
// The value as Wine writes it: its line (or lines), ending with a line feed.
std::string FormatWineValue(const WineValue& value);

} // namespace mailstow::reg::wine
