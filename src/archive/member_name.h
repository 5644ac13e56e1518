#pragma once

#include <zip.h>

#include <string>

// How member names are carried in an archive: Windows-1252 bytes where they hold
// the name, byte for byte what Windows writes; UTF-8 with the ZIP UTF-8 flag
// (general purpose bit 11) for the rest.
namespace mailstow::membername {

// Well-formed UTF-8: no stray or overlong sequences, no surrogates.
bool IsUtf8(const std::string& s);

// The bytes to store for a member named text (UTF-8), and whether they go
// flagged as UTF-8.
void Encode(const std::string& text, std::string& bytes, bool& utf8);

// Member i's name as UTF-8 text.
std::string Text(zip_t* za, zip_uint64_t i);

} // namespace mailstow::membername
