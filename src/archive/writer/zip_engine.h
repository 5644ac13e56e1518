#pragma once

#include "archive/writer/cZip.h"

#include <string>
#include <vector>

// The Zip engine over libzip, with the Zip 2.3 library's calling shape: four
// callbacks, an option record, a list of names, and Info-ZIP's result codes.
namespace mailstow::zipengine {

struct Callbacks {
    int (*print)(const char* text, unsigned long length) = nullptr;
    int (*comment)(char* buffer) = nullptr;
    int (*password)(char* buffer, int size, const char* prompt, const char* name) = nullptr;
    int (*service)(const char* name, unsigned long size) = nullptr;
};

// Info-ZIP's result codes.
inline constexpr long kOk = 0;
inline constexpr long kErrForm = 3;
inline constexpr long kErrMem = 4;
inline constexpr long kErrAbort = 9;
inline constexpr long kErrNone = 12;
inline constexpr long kErrWrite = 14;
inline constexpr long kErrCreate = 15;
inline constexpr long kErrParms = 16;
inline constexpr long kErrOpen = 18;

// The size of the password buffer the engine hands to the password callback.
inline constexpr int kPasswordBufferSize = 81;
// The comment buffer holds at most this many bytes and a NUL.
inline constexpr int kMaxCommentBytes = 255;

// Archives (or, with options.fDeleteEntries, removes) the files matching specs
// below options.szRootDir into zipFile; returns the result code.
long Archive(const Callbacks& callbacks, const ZipOptions& options, const std::string& zipFile,
             const std::vector<std::string>& specs);

} // namespace mailstow::zipengine
