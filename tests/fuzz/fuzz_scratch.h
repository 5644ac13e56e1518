#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A fuzz target runs thousands of inputs in one process: each gets its input as
// a file in one private folder, made once and removed at exit.
namespace mailstow::fuzz {

// The folder, with a trailing separator.
const std::string& ScratchFolder();
// Writes the input to ScratchFolder() + name and returns the full path.
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);
// Removes a file or a folder tree below the scratch folder, never following links.
void Remove(const std::string& path);

} // namespace mailstow::fuzz
