#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mailstow::test {

// Each test gets its own folder with its own registry store, temporary folder and
// XDG data and configuration folders: MAILSTOW_REGISTRY, TMPDIR, XDG_DATA_HOME and
// XDG_CONFIG_HOME point inside it for the test's duration, so nothing touches the
// user's store or home.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The scratch folder, with a trailing separator.
    const std::string& Dir() const { return dir_; }
    std::string StorePath() const { return dir_ + "registry.db"; }
    std::string TempPath() const { return dir_ + "tmp/"; }
    std::string DataHome() const { return dir_ + "data/"; }
    std::string ConfigHome() const { return dir_ + "config/"; }
    // Writes bytes to Dir() + rel, creating folders; returns the full path.
    std::string WriteFile(const std::string& rel, const std::string& bytes);
    static std::string ReadFile(const std::string& path);
    // Points a variable at value for the test; TearDown puts the old one back.
    void Redirect(const char* name, const std::string& value);

  private:
    std::string dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs a shell command, returns its exit status and collects its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// The shell-quoted form of a word.
std::string Quote(const std::string& word);

} // namespace mailstow::test
