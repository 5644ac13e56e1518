#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// std::filesystem paths from and to the system's UTF-8 text: a path made from a
// plain std::string means the ANSI code page on Windows, which garbles UTF-8.
namespace mailstow::path {

std::filesystem::path Fs(std::string_view utf8);
std::string Utf8(const std::filesystem::path& p);
// fopen of a UTF-8 path (through the wide call on Windows).
std::FILE* OpenFile(const std::string& utf8, const char* mode);

} // namespace mailstow::path
