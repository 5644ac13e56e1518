#include "util/environment_strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mailstow {
namespace {

// Sets (or, with nullptr, removes) a variable where the platform keeps it: on
// Windows the process environment, which is what the expansion reads.
void Set(const char* name, const char* utf8) {
#ifdef _WIN32
    auto widen = [](const char* s) {
        int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
        std::wstring w(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
        w.resize(static_cast<std::size_t>(n) - 1);
        return w;
    };
    SetEnvironmentVariableW(widen(name).c_str(), utf8 ? widen(utf8).c_str() : nullptr);
#else
    if (utf8)
        setenv(name, utf8, 1);
    else
        unsetenv(name);
#endif
}

class EnvironmentStrings : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [name, value] : kVars)
            Set(name, value);
    }
    void TearDown() override {
        for (const auto& [name, value] : kVars)
            Set(name, nullptr);
    }

    static constexpr std::pair<const char*, const char*> kVars[] = {
        {"MAILSTOW_ENV_DATA", "C:\\Data"},
        {"MAILSTOW_ENV_PERCENT", "100%"},
        {"MAILSTOW_ENV_TEXT", "Gr\u00fc\u00dfe \u20ac"},
        {"MAILSTOW_ENV_EMPTY", ""},
    };
};

TEST_F(EnvironmentStrings, EachKnownReferenceIsReplacedAndTheRestStands) {
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"", ""},
        {"no references", "no references"},
        {"%MAILSTOW_ENV_DATA%\\Mail", "C:\\Data\\Mail"},
        {"%mailstow_env_data%", "C:\\Data"},
        {"a%MAILSTOW_ENV_DATA%b%MAILSTOW_ENV_DATA%c", "aC:\\DatabC:\\Datac"},
        {"[%MAILSTOW_ENV_EMPTY%]", "[]"},
        {"%MAILSTOW_ENV_TEXT%!", "Gr\u00fc\u00dfe \u20ac!"},
        {"%MAILSTOW_ENV_NOT_SET%", "%MAILSTOW_ENV_NOT_SET%"},
        // The closing "%" of a name that is not set opens the next reference.
        {"%MAILSTOW_ENV_NOT_SET%MAILSTOW_ENV_DATA%", "%MAILSTOW_ENV_NOT_SETC:\\Data"},
        // What a value holds is not expanded again.
        {"%MAILSTOW_ENV_PERCENT%MAILSTOW_ENV_DATA%", "100%MAILSTOW_ENV_DATA%"},
        {"%%", "%%"},
        {"%%MAILSTOW_ENV_DATA%", "%C:\\Data"},
        {"50%", "50%"},
        {"%", "%"},
        {"%MAILSTOW_ENV_DATA", "%MAILSTOW_ENV_DATA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExpandEnvironment(c.text), c.expanded);
    }
}

TEST_F(EnvironmentStrings, VariablesAreFoundWithoutRegardToCase) {
    EXPECT_EQ(EnvironmentVariable("MAILSTOW_ENV_DATA"), "C:\\Data");
    EXPECT_EQ(EnvironmentVariable("Mailstow_Env_Data"), "C:\\Data");
    EXPECT_EQ(EnvironmentVariable("MAILSTOW_ENV_TEXT"), "Gr\u00fc\u00dfe \u20ac");
    EXPECT_EQ(EnvironmentVariable("MAILSTOW_ENV_EMPTY"), "");
    EXPECT_EQ(EnvironmentVariable("MAILSTOW_ENV_NOT_SET"), std::nullopt);
    EXPECT_EQ(EnvironmentVariable("MAILSTOW_ENV_DAT"), std::nullopt);
    Set("MAILSTOW_ENV_DATA", nullptr);
    EXPECT_EQ(EnvironmentVariable("mailstow_env_data"), std::nullopt);
}

} // namespace
} // namespace mailstow
