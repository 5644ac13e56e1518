#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Another Windows system whose files lie on this machine (a Wine prefix, an old
// disk): its drives mapped onto folders here, its user's variables, and names
// found as Windows finds them, without regard to case.
namespace mailstow::reg::foreign {

// A drive of the other system and the real folder where its files are now.
struct Drive {
    char letter = 'C'; // upper case
    std::filesystem::path folder;
};

// What a ForeignSystem is made of.
struct ForeignSource {
    // The folder of a drive letter (upper case); empty when there is no such drive.
    std::function<std::filesystem::path(char letter)> drive;
    // Every drive; among equally deep folders a Windows path takes the first.
    std::function<std::vector<Drive>()> drives;
    // The other user's variable (any letter case), UTF-8; "" when unknown.
    std::function<std::string(const std::string& name)> variable;
    // A real folder outside the drives whose places count as theirs (Wine links the
    // user's shell folders into the home folder); may be unset.
    std::function<std::filesystem::path()> also;
};

class ForeignSystem {
  public:
    explicit ForeignSystem(ForeignSource source) : source_(std::move(source)) {}

    // %NAME% replaced by the other user's variables, unknown names left standing;
    // nullopt when the result would be longer than Windows allows.
    std::optional<std::string> TryExpand(const std::string& text) const;
    // As TryExpand, "" for a result too long.
    std::string Expand(const std::string& text) const;
    // ExpandEnvironmentStringsA over the other user's variables.
    std::uint32_t ExpandEnvironment(const char* src, char* dst, std::uint32_t size) const;
    // Where a path of the other system (variables expanded) lies here; "" when its
    // drive is unknown or its real place, links followed, lies off that drive.
    std::string HostPath(const std::string& path) const;
    // The other system's path to a file here; "" when no drive holds it.
    std::string WindowsPath(const std::string& hostPath) const;

  private:
    ForeignSource source_;
};

// The entry of folder whose name equals name without regard to case, as Windows
// compares names (over UTF-16, not ASCII alone); the exact name first, and name
// itself when nothing there answers to it.
std::string FindNoCase(const std::filesystem::path& folder, const std::string& name);
// ASCII letters in lower case, for the variable names a backend knows itself.
std::string LowerAscii(std::string s);

// A value's data as an ANSI caller sees it: texts, kept in UTF-16LE, in the code
// page; everything else as stored.
std::string AnsiData(std::uint32_t type, std::string_view stored);
// The reverse: an ANSI caller's data as the other system keeps it.
std::string StoredData(std::uint32_t type, std::string_view ansi);

} // namespace mailstow::reg::foreign
