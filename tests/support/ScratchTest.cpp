#include "support/ScratchTest.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mailstow::test {

namespace fs = std::filesystem;

namespace {

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

} // namespace

void ScratchTest::SetUp() {
    auto base = fs::temp_directory_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.')
            c = '_';
    for (int i = 0;; ++i) {
        fs::path p = base / ("mailstow-test-" + name + "-" + std::to_string(i));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            dir_ = p.string() + static_cast<char>(fs::path::preferred_separator);
            break;
        }
        ASSERT_LT(i, 1000) << "cannot make a scratch folder";
    }
    fs::create_directories(TempPath());
    Redirect("MAILSTOW_REGISTRY", StorePath());
    Redirect("TMPDIR", TempPath());
    // The desktop files and the default-application list live here.
    Redirect("XDG_DATA_HOME", DataHome());
    Redirect("XDG_CONFIG_HOME", ConfigHome());
#ifdef _WIN32
    // Windows takes its temporary folder from TMP, then TEMP.
    Redirect("TMP", TempPath());
    Redirect("TEMP", TempPath());
#endif
}

void ScratchTest::Redirect(const char* name, const std::string& value) {
    const char* v = getenv(name);
    saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    SetEnv(name, value);
}

void ScratchTest::TearDown() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            SetEnv(it->first.c_str(), *it->second);
        else
            UnsetEnv(it->first.c_str());
    }
    saved_.clear();
    if (!dir_.empty() && !HasFailure()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::string ScratchTest::WriteFile(const std::string& rel, const std::string& bytes) {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

std::string ScratchTest::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int RunCommand(const std::string& command, std::string* output) {
#ifdef _WIN32
    FILE* p = _popen(command.c_str(), "r");
#else
    FILE* p = popen(command.c_str(), "r");
#endif
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (output)
            output->append(buf, n);
#ifdef _WIN32
    return _pclose(p);
#else
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string Quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

} // namespace mailstow::test
