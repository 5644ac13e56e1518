#include "autobackup/script_io.h"

#include "util/AtomicFile.h"
#include "util/Error.h"
#include "util/file_io.h"

namespace mailstow::script_io {

namespace {

constexpr const char* kSource = "ScriptCFG";
// The complemented password is no secret from anyone who can read the file.
constexpr unsigned kOwnerOnly = 0600;

} // namespace

long long FileLength(const std::string& path) {
    const fileio::Status st = fileio::TargetStatus(path);
    if (st.kind != fileio::Kind::File)
        throw Error(errnum::kFileNotFound, kSource, "File not found: " + path);
    return static_cast<long long>(st.size);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& failure) {
    auto read = fileio::ReadWholeFile(path);
    if (!read) {
        failure = "Cannot open the script file " + path;
        return false;
    }
    bytes = std::move(*read);
    return true;
}

bool SaveWholeFile(const std::string& path, const std::string& bytes, std::string& failure) {
    AtomicFile out(path);
    out.SetMode(kOwnerOnly);
    if (!out.Open()) {
        failure = fileio::FailureText("Cannot create the script file " + path, out.Error());
        return false;
    }
    if (!out.Write(bytes) || !out.Commit()) {
        failure = fileio::FailureText("Cannot write the script file " + path, out.Error());
        return false;
    }
    return true;
}

} // namespace mailstow::script_io
