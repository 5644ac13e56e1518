#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Registry dump files: the text in which a key and its subtree are saved, and
// from which they are written back, possibly under another key. The writer and
// the reader are RegistryRoutines::SaveKey and RestoreKey; here are the lines
// they make and take. Lines are ANSI bytes, without their CR LF.
namespace mailstow::reg {

// Stands for the saved key in the key lines of a dump.
inline constexpr const char* kDumpPlaceholder = "<%MailstowKeyName%>";
// The longest line, without its end, that a dump may have: a reader holds one
// line at a time, so this bounds its memory whatever file it is given. A value
// whose line would be longer is not saved.
inline constexpr std::size_t kMaxDumpLineBytes = 1024 * 1024;
// The first line of every dump; an empty line follows it.
inline constexpr const char* kDumpHeader = "Mailstow Registry File";

// Whether a first line makes a file a dump: the header, blanks around it allowed.
bool IsDumpHeader(std::string_view line);

// "[" + the root's name + "\" + the key's path + "]". A path that is the saved
// root or lies below it has the placeholder in place of the saved root; any other
// path is written as it stands. Line ends inside become blanks.
std::string DumpKeyLine(std::uint32_t root, std::string_view keyAnsi,
                        std::string_view savedRootAnsi);
// The line of one value: the name in double quotes ("@" for the default value),
// "=", and the data by type: escaped text, "dword:" and a signed decimal, "hex:"
// and comma-separated bytes, or nothing for any other type. Line ends inside
// become blanks.
std::string DumpValueLine(std::string_view nameAnsi, std::uint32_t type, std::string_view data);
// Whether the reader gets this name back from the line DumpValueLine makes of it:
// names go out unescaped, while the reader unescapes the whole line.
bool DumpCarriesName(std::string_view nameAnsi);

// One line after the header, as the reader takes it.
struct DumpLine {
    enum class Kind {
        Skipped, // too short, a value line it cannot take, or of no kind it knows
        Key,
        Value,
        Bad, // data the reader refuses: the whole restore fails
    };
    Kind kind = Kind::Skipped;
    std::string keyPath;           // Key: below the root, the placeholder replaced
    std::string name;              // Value: "" for the default value
    std::uint32_t type = 0;        // Value: REG_SZ, REG_BINARY or REG_DWORD
    std::string data;              // Value: the bytes to store, a text with its terminator
    const char* problem = nullptr; // Bad: what is wrong, to finish "... has "
};

// The start of a text that may be very long, for a message.
std::string DumpExcerpt(const std::string& text);

// Reads one line; targetAnsi takes the place of the placeholder in a key line.
// Touches no registry and no file.
DumpLine ParseDumpLine(std::string_view line, std::string_view targetAnsi);

} // namespace mailstow::reg
