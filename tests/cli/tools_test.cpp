#include "support/ScratchTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// The scripts that build and then run something, over a copy of tools/ whose build
// fails as a compile error does: the compiler's words must reach the output.
class ToolScripts : public ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        const char* data = std::getenv("MAILSTOW_TEST_DATA");
        ASSERT_NE(data, nullptr) << "MAILSTOW_TEST_DATA is not set";
        const fs::path tools = fs::path(data).parent_path().parent_path() / "tools";
        fs::create_directories(Dir() + "root/tools");
        for (const char* name : {"build", "test", "demo"})
            fs::copy_file(tools / name, Dir() + "root/tools/" + name);
        Script("root/tools/setup", "exit 0\n");
        // Ninja writes a compiler's errors to standard output.
        Script("bin/cmake", "if [ \"$1\" = --build ]; then\n"
                            "    echo 'src/x.cpp:1:1: error: fake compile failure'\n"
                            "    exit 1\n"
                            "fi\n");
        Script("bin/ctest", "echo ctest ran\n");
    }

    void Script(const std::string& rel, const std::string& body) {
        const std::string file = WriteFile(rel, "#!/usr/bin/env bash\n" + body);
        fs::permissions(file, fs::perms::owner_all);
    }
};

TEST_F(ToolScripts, AFailingBuildIsShown) {
    for (const char* tool : {"test", "demo"}) {
        SCOPED_TRACE(tool);
        std::string out;
        const int status = RunCommand("PATH=" + Quote(Dir() + "bin") + ":\"$PATH\" " +
                                          Quote(Dir() + "root/tools/" + tool) + " 2>&1",
                                      &out);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find("error: fake compile failure"), std::string::npos) << out;
        EXPECT_EQ(out.find("ctest ran"), std::string::npos) << out;
    }
}

} // namespace
} // namespace mailstow::test
