#include "support/ScratchTest.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mailstow {
namespace {

using WizardWinePrefix = test::ScratchTest;

// Both are answered before any window system starts.
TEST_F(WizardWinePrefix, AFolderThatIsNoPrefixOrNoneIsRefused) {
    const char* program = std::getenv("MAILSTOW_PROGRAM");
    ASSERT_NE(program, nullptr);
    std::string out;
    EXPECT_EQ(test::RunCommand(test::Quote(program) + " --wine-prefix " +
                                   test::Quote(Dir() + "none") + " 2>&1 </dev/null",
                               &out),
              1);
    EXPECT_NE(out.find("is not a Wine prefix: it has no user.reg"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(test::RunCommand(test::Quote(program) + " --wine-prefix 2>&1 </dev/null", &out), 2);
    EXPECT_NE(out.find("--wine-prefix needs a folder"), std::string::npos) << out;
}

} // namespace
} // namespace mailstow
