#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mailstow::test {

// Each test gets its own folder with its own registry store and temporary folder:
// MAILSTOW_REGISTRY and TMPDIR point inside it for the test's duration, so nothing
// touches the user's store or home.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The scratch folder, with a trailing separator.
    const std::string& Dir() const { return dir_; }
    std::string StorePath() const { return dir_ + "registry.db"; }
    std::string TempPath() const { return dir_ + "tmp/"; }
    // Writes bytes to Dir() + rel, creating folders; returns the full path.
    std::string WriteFile(const std::string& rel, const std::string& bytes);
    static std::string ReadFile(const std::string& path);

  private:
    std::string dir_;
    std::string oldRegistry_, oldTmp_;
    bool hadRegistry_ = false, hadTmp_ = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedWinTmp_;
};

// Runs a shell command, returns its exit status and collects its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// The shell-quoted form of a word.
std::string Quote(const std::string& word);

} // namespace mailstow::test
