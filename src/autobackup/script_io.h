#pragma once

#include <string>

// Whole-file reads and writes for script files.
namespace mailstow::script_io {

// The file's length in bytes; throws mailstow::Error when there is no such file:
// a missing script is the caller's error.
long long FileLength(const std::string& path);
// The bytes of the script file; false, with the reason in failure, when it cannot
// be read.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& failure);
// Writes bytes to a new file beside path (owner-only access) and moves it into
// place when complete, so a failed write never leaves half a file behind. False,
// with the reason in failure, when it cannot.
bool SaveWholeFile(const std::string& path, const std::string& bytes, std::string& failure);

} // namespace mailstow::script_io
