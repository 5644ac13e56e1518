#pragma once

#include <string>
#include <string_view>

// Every join, split and trailing separator goes through here, so the engines read
// the same on Windows ("\") and Linux ("/").
namespace mailstow::path {

#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

bool IsSep(char c);
// a + b with exactly one separator between them (b may be empty).
std::string Join(std::string_view a, std::string_view b);
// The last component (after the last separator); the whole text when it has none.
std::string FileName(std::string_view p);
// Everything before the last separator, without it; "" when there is none.
std::string Parent(std::string_view p);
// p with one separator at its end (added when missing; "" stays "").
std::string WithTrailingSep(std::string_view p);
std::string WithoutTrailingSep(std::string_view p);
// Absolute on this platform: "/..." on Linux; "X:\..." or "\\server" on Windows.
bool IsAbsolute(std::string_view p);
// Member names and stored paths use "/" or "\"; this turns them into native form.
std::string ToNative(std::string_view p);
// Every run of separators becomes one, in place ("a//b" -> "a/b").
void CollapseSeparators(std::string& p);
// True when any component of p (split at "/" and "\") is "..".
bool HasDotDot(std::string_view p);

} // namespace mailstow::path
