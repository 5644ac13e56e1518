#pragma once

#include <string>
#include <string_view>

// The boundary between internal UTF-8 text and what the system calls ANSI text
// (registry, dump files, IdList.lst, scripts, archive comment, passwords).
// On Windows that is the ANSI code page; elsewhere Windows-1252, so archives and
// scripts are byte for byte what a Western Windows machine writes.
namespace mailstow::codec {

// UTF-8 to ANSI bytes; a character the code page cannot hold becomes "?".
// Invalid UTF-8 bytes are taken as Windows-1252 bytes as they stand.
std::string ToAnsi(std::string_view utf8);
// ANSI bytes to UTF-8. Every byte maps to a character (the five bytes that
// Windows-1252 leaves undefined map to the C1 controls of the same value).
std::string FromAnsi(std::string_view ansi);
// The characters of a UTF-8 text. A byte that does not begin a valid sequence
// (a stray continuation byte, an overlong or cut-short sequence, one beyond
// U+10FFFF) gives U+FFFD, and decoding goes on with the byte after it.
std::u32string DecodeUtf8(std::string_view utf8);
// True when ToAnsi loses nothing of the text: every character has its own byte in
// the code page (so no "?" stands in for one), and the text is valid UTF-8.
bool EncodesWithoutLoss(std::string_view utf8);

// UTF-16, as Windows keeps names and texts. Unpaired surrogates and invalid bytes
// become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// One character appended as one or two UTF-16 units.
void AppendUtf16(std::u16string& out, char32_t c);
// UTF-16LE bytes and back; an odd last byte is dropped.
std::string Utf16ToBytes(std::u16string_view text);
std::u16string BytesToUtf16(std::string_view bytes);
// The form in which two registry or file names that differ only in letter case
// are equal, over the letters Windows folds (Latin, Greek, Cyrillic): lower case,
// so that sorting by it puts "_" before letters, as Wine orders names.
std::u16string FoldCase(std::u16string_view name);
// Whether two UTF-8 names are equal without regard to case, as Windows compares.
bool SameNameNoCase(std::string_view a, std::string_view b);

} // namespace mailstow::codec
