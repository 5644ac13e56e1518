#pragma once

#include "support/ScratchTest.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace mailstow::test {

// Runs the real mailstow-cli (MAILSTOW_CLI, set by CTest) in the test's scratch
// folder, against the test's own registry store.
class CliFixture : public ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        const char* cli = std::getenv("MAILSTOW_CLI");
        ASSERT_NE(cli, nullptr) << "MAILSTOW_CLI is not set";
        cli_ = std::filesystem::absolute(cli).string(); // the tool runs in Dir()
    }

    struct Result {
        int status;
        std::string out, err;
    };

    // arguments go to the shell as they stand, quoted as a person would quote them;
    // input, when given, is one line on standard input (otherwise it is empty).
    Result Cli(const std::string& arguments, const std::string& input = {}) {
        const std::string errFile = Dir() + "stderr.txt";
        std::string command = "cd " + Quote(Dir()) + " && ";
        if (!input.empty())
            command += "printf '%s\\n' " + Quote(input) + " | ";
        command += Quote(cli_) + " " + arguments + " 2>" + Quote(errFile);
        if (input.empty())
            command += " </dev/null";
        Result r;
        r.status = RunCommand(command, &r.out);
        r.err = ReadFile(errFile);
        std::filesystem::remove(errFile);
        return r;
    }

  private:
    std::string cli_;
};

} // namespace mailstow::test
