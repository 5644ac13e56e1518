#include "ArchiveFixture.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace mailstow::test {

namespace fs = std::filesystem;

bool ArchiveFixture::Pack(const std::string& folder, const std::string& archive, ZipRecorder& rec,
                          bool encrypt) {
    cZip z;
    z.SetReceiver(&rec);
    z.SetZipFile(Dir() + archive);
    z.SetEncrypt(encrypt);
    z.SetAddComment(true);
    z.SetBasePath(Dir() + folder);
    z.ClearFileSpecs();
    z.AddFileSpec("*.*");
    z.SetStoreFolderNames(true);
    z.SetRecurseSubDirs(true);
    z.Zip();
    return z.Success();
}

void ArchiveFixture::List(cUnzip& u, const std::string& archive, UnzipRecorder* rec) {
    u.SetReceiver(rec);
    u.SetZipFile(Dir() + archive);
    u.Directory();
}

std::vector<std::pair<std::string, std::string>> ArchiveFixture::Tree(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return out;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file())
            continue;
        // Size and FNV-1a digest: a readable failure message even for big files.
        std::string bytes = ReadFile(e.path().string());
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bytes)
            h = (h ^ c) * 1099511628211ull;
        out.emplace_back(fs::relative(e.path(), folder).generic_string(),
                         std::to_string(bytes.size()) + ":" + std::to_string(h));
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool ArchiveFixture::HaveTool(const std::string& name) {
    return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

} // namespace mailstow::test
