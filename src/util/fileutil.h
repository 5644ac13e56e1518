#pragma once

#include "util/AtomicFile.h"

#include <functional>
#include <memory>
#include <string>

// Stateless file and folder routines. None throws: failures come back as results.
// Folder paths they return end with the platform separator.
namespace mailstow {

class Prompter;

bool FileExists(const std::string& path);
bool PathExists(const std::string& path);
// Creates the folder and every missing one above it; collapses doubled separators
// in the caller's text.
bool MakePath(std::string& path);
// Puts a copy of the file from (content and modification time) at to: written to a
// temporary file beside to and renamed over it, so a failure leaves what was there.
// A symbolic link at to is replaced, never followed.
bool CopyFileReplacing(const std::string& from, const std::string& to);
// The same copy, left written and not yet flushed or renamed, for copies made many
// at a time (AtomicFile::FlushTogether); nullptr when it could not be made.
std::unique_ptr<AtomicFile> CopyFileBeside(const std::string& from, const std::string& to);
void DeleteFolderTree(const std::string& folder);
// A new, empty, private working folder under the temporary folder ("~oe" + five
// digits, or "scr" + a number); yields through the prompter while it searches.
// Never a folder that existed before: when no free name can be found, "".
std::string MakeTempFolder(Prompter* prompter = nullptr);
// The same with the random numbers drawn from random(lo, hi), both bounds included.
std::string MakeTempFolderWith(const std::function<int(int, int)>& random, Prompter* prompter);
std::string GetTempFolder();
std::string GetSystemFolder();
std::string GetAppFolder();
std::string GetSpecialFolder(long csidl);
bool IsWindowsNT();
// The running program's file name without folder and extension (App.EXEName).
std::string GetAppName();

inline constexpr long kCsidlPersonal = 5;

struct ShellError {
    long number = 0;
    std::string source;
    std::string description;
};

inline constexpr long kSwHide = 0;
inline constexpr long kSwShowNormal = 1;
inline constexpr long kSwShowDefault = 10;

// Opens a document with its program, or starts a program, through the shell. On
// Linux: xdg-open (or the program itself), never through a command shell; a
// missing document fails before anything starts (result 2). *error gets the report.
bool ShellOpen(const std::string& file, long showCmd, const std::string& parameters,
               const std::string& workingFolder, std::string& verb, ShellError* error = nullptr);

// Maps a shell result code (0..32) to the error it reports.
ShellError ShellErrorFor(long shellResult);

} // namespace mailstow
