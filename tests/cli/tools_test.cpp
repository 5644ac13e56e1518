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

// tools/demo end to end with the real mailstow-cli, its build stood in for by a
// script that names a build folder inside the scratch folder.
class DemoTool : public ScratchTest {};

TEST_F(DemoTool, BacksUpAndListsTheDemoProfile) {
    const char* data = std::getenv("MAILSTOW_TEST_DATA");
    const char* cli = std::getenv("MAILSTOW_CLI");
    ASSERT_NE(data, nullptr) << "MAILSTOW_TEST_DATA is not set";
    ASSERT_NE(cli, nullptr) << "MAILSTOW_CLI is not set";
    const fs::path tools = fs::path(data).parent_path().parent_path() / "tools";
    fs::create_directories(Dir() + "root/tools");
    fs::copy_file(tools / "demo", Dir() + "root/tools/demo");
    const std::string build =
        WriteFile("root/tools/build", "#!/usr/bin/env bash\necho " + Quote(Dir() + "b") + "\n");
    fs::permissions(build, fs::perms::owner_all);
    fs::create_directories(Dir() + "b/src/cli");
    fs::create_symlink(fs::absolute(cli), Dir() + "b/src/cli/mailstow-cli");

    std::string out;
    EXPECT_EQ(RunCommand(Quote(Dir() + "root/tools/demo") + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("Mailstow demo backup"), std::string::npos) << out;
    // The archive is whole and opens with the password the demo wrote.
    std::string password = ReadFile(Dir() + "b/demo/password");
    if (!password.empty() && password.back() == '\n')
        password.pop_back();
    const std::string archive = Dir() + "b/demo/Demo backup.msw";
    EXPECT_EQ(RunCommand("unzip -t -P " + Quote(password) + " " + Quote(archive) + " 2>&1", &out),
              0)
        << out;
}

} // namespace
} // namespace mailstow::test
