#include "util/fileutil.h"

#include "util/Error.h"

#include <cstdint>

namespace mailstow {

namespace {

// Visual Basic's vbObjectError (0x80040000) plus 0x418, as the 32-bit signed
// number an error object carries.
long DefaultNumber(long shellResult) {
    return static_cast<int32_t>(0x80040418u + static_cast<uint32_t>(shellResult));
}

} // namespace

ShellError ShellErrorFor(long shellResult) {
    ShellError e;
    e.source = GetAppName() + ".GShell";
    e.number = DefaultNumber(shellResult);
    switch (shellResult) {
    case 0:
    case 8:
        e.number = errnum::kOutOfMemory;
        e.description = "Out of memory";
        break;
    case 2:
        e.number = errnum::kFileNotFound;
        e.description = "File not found";
        break;
    case 3:
        e.number = errnum::kPathNotFound;
        e.description = "Path not found";
        break;
    case 5:
        e.number = errnum::kPathFileAccessError;
        e.description = "Path/file access error";
        break;
    case 11:
        e.description = "The executable file is invalid or corrupt";
        break;
    case 26:
        e.number = errnum::kPathFileAccessError;
        e.description = "A sharing violation occurred.";
        break;
    case 27:
        e.description = "This file type does not have a valid file association.";
        break;
    case 28:
        e.number = errnum::kDdeTimeout;
        e.description =
            "The file could not be opened due to time out. Please try again in a moment.";
        break;
    case 29:
        e.number = errnum::kDdeRefused;
        e.description = "The file could not be opened because the DDE transaction failed. "
                        "Please try again in a moment.";
        break;
    case 30:
        e.number = errnum::kDdeRefused;
        e.description = "The file could not be opened because the target application is busy. "
                        "Please try again in a moment.";
        break;
    case 31:
        e.description = "No application is associated with this file type.";
        break;
    case 32:
        e.number = errnum::kDllLoadError;
        e.description = "The specified dynamic-link library was not found.";
        break;
    default:
        e.description =
            "An error occurred occurred whilst trying to open or print the selected file.";
        break;
    }
    return e;
}

} // namespace mailstow
