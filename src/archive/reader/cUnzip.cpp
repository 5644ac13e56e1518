/*
 * Keeps the listing, the selection and the placements of one archive and turns them into a request
 * for mUnzip::Run. Directory fills members_ through that run; Unzip reduces the selected entries
 * to full names with "/" and runs the same way with the listing flag off. Placements are keyed by
 * the same "/" form, which is also how the engine's names are looked up.
 */
#include "archive/reader/cUnzip.h"

#include "archive/reader/mUnzip.h"
#include "archive/reader/unzip_engine.h"
#include "util/Error.h"

#include <algorithm>

namespace mailstow {

void cUnzip::SetZipFile(const std::string& v) {
    zipFile_ = v;
    members_.clear();
    ClearPlacements();
}

void cUnzip::SetPlacement(long n, const std::string& target) {
    const ZipMember& m = At(n);
    std::string name = m.FileDirectory.empty() ? m.Filename : m.FileDirectory + "/" + m.Filename;
    std::replace(name.begin(), name.end(), '\\', '/');
    placements_[name] = target;
}

void cUnzip::ClearPlacements() {
    placements_.clear();
    placed_.clear();
}

const ZipMember& cUnzip::At(long n) const {
    if (n < 1 || n > FileCount())
        throw Error(errnum::kSubscriptOutOfRange, "cUnzip", "Subscript out of range");
    return members_[static_cast<size_t>(n - 1)];
}

void cUnzip::SetFileSelected(long n, bool v) {
    // Called for its range check alone: it throws before the index below is formed, so 0 or
    // FileCount() + 1 never reaches the vector.
    At(n);
    members_[static_cast<size_t>(n - 1)].FileSelected = v;
}

void cUnzip::Directory() {
    options_.nvflag = 1;
    options_.lpszZipFN = zipFile_;
    options_.lpszExtractDir.clear();
    std::string comment;
    mUnzip::Run(*this, {}, &comment);
    comment_ = comment;
}

bool cUnzip::Unzip() {
    placed_.clear();
    if (zipFile_.empty())
        return false;
    std::vector<std::string> wanted;
    long selected = 0;
    for (const auto& m : members_) {
        if (!m.FileSelected)
            continue;
        ++selected;
        std::string name =
            m.FileDirectory.empty() ? m.Filename : m.FileDirectory + "/" + m.Filename;
        std::replace(name.begin(), name.end(), '\\', '/');
        wanted.push_back(std::move(name));
    }
    // Nothing selected from a listing means nothing to extract, not everything.
    if (!members_.empty() && selected == 0) {
        status_ = 0;
        return false;
    }
    // To the engine an empty list means every member, so a full selection needs no names. An empty
    // listing lands here too, 0 selected of 0, and extracts everything.
    if (selected == FileCount())
        wanted.clear();
    options_.nvflag = 0;
    options_.lpszZipFN = zipFile_;
    options_.lpszExtractDir = unzipFolder_;
    return mUnzip::Run(*this, wanted, nullptr) != 0;
}

void cUnzip::GetDllVersion(long& lMajor, long& lMinor, long& lRevision, double& dDate,
                           std::string& sExtraInfo) const {
    unzipengine::Version(lMajor, lMinor, lRevision);
    dDate = 0;
    sExtraInfo = "libzip";
}

} // namespace mailstow
