#pragma once

#include <string>

// Whole-file reads and writes for script files. Failures throw mailstow::Error.
namespace mailstow::script_io {

// The file's length in bytes; throws when the file cannot be found.
long long FileLength(const std::string& path);
std::string ReadWholeFile(const std::string& path);
// Writes bytes to a new file beside path (owner-only access) and moves it into
// place when complete, so a failed write never leaves half a file behind.
void SaveWholeFile(const std::string& path, const std::string& bytes);

} // namespace mailstow::script_io
