#include "support/Descriptors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace mailstow::test {

int DescriptorsOn(const std::string& path) {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        EXPECT_EQ(target.find("(deleted)"), std::string::npos) << target;
        for (const char* suffix : {"", "-wal", "-shm"})
            n += target == path + suffix;
    }
    return n;
}

} // namespace mailstow::test
