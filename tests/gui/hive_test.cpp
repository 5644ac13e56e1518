#include "support/HiveFile.h"
#include "support/ScratchTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace mailstow {
namespace {

using WizardHive = test::ScratchTest;

// Answered before any window system starts; the hive is opened before the version
// is, so a good one shows that it opens and is left as it was.
TEST_F(WizardHive, AHiveOpensOrIsRefusedByNameAndIsNotWritten) {
    const char* program = std::getenv("MAILSTOW_PROGRAM");
    ASSERT_NE(program, nullptr);
    const std::string good = test::WriteEmptyHive(Dir() + "disk/Me/NTUSER.DAT");
    const std::string bad = WriteFile("disk/You/NTUSER.DAT", "not a hive");
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    for (const Case& c : {
             Case{"--hive " + test::Quote(good) + " --drive " +
                      test::Quote("C:=" + Dir() + "disk") + " --version",
                  0, "mailstow "},
             Case{"--hive " + test::Quote(bad) + " --version", 1,
                  bad + " cannot be used: it is no registry hive"},
             Case{"--hive " + test::Quote(good) + " --software-hive " + test::Quote(bad) +
                      " --version",
                  1, bad + " cannot be used"},
             Case{"--hive " + test::Quote(good) + " --wine-prefix " + test::Quote(Dir()), 2,
                  "give one"},
             Case{"--drive C:=/mnt --version", 2, "go with --hive"},
             Case{"--hive " + test::Quote(good) + " --drive /mnt", 2, "--drive needs a mapping"},
             Case{"--hive", 2, "--hive needs a file"},
         }) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        EXPECT_EQ(
            test::RunCommand(test::Quote(program) + " " + c.arguments + " 2>&1 </dev/null", &out),
            c.status);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_EQ(ReadFile(good), test::EmptyHive());
    EXPECT_EQ(ReadFile(bad), "not a hive");
    EXPECT_FALSE(std::filesystem::exists(good + ".mailstow-bak"));
}

} // namespace
} // namespace mailstow
