// QueryProcessByName over the process status interface, with copies of a small
// program that only waits, started under the names the tests look for.
#include "environment/process_query.h"
#include "support/ScratchTest.h"
#include "util/fileutil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace mailstow {
namespace {

class ProcessQueryWin32 : public test::ScratchTest {
  protected:
    void TearDown() override {
        for (HANDLE p : children_) {
            TerminateProcess(p, 0);
            WaitForSingleObject(p, 5000);
            CloseHandle(p);
        }
        children_.clear();
        ScratchTest::TearDown();
    }

    // A copy of the sleeper named `name` in the scratch folder, started.
    HANDLE Start(const std::string& name) {
        std::string program = Dir() + name;
        CopyFileA((GetAppFolder() + "mailstow_sleeper.exe").c_str(), program.c_str(), TRUE);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::string cmd = "\"" + program + "\"";
        EXPECT_TRUE(CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi))
            << program << " " << GetLastError();
        CloseHandle(pi.hThread);
        // Its modules are listed once it has started.
        WaitForInputIdle(pi.hProcess, 2000);
        children_.push_back(pi.hProcess);
        return pi.hProcess;
    }

    void Stop(HANDLE p) {
        TerminateProcess(p, 0);
        WaitForSingleObject(p, 5000);
    }

    static std::string QueryWhenStarted(const std::string& name) {
        std::string r;
        for (int i = 0; i < 200 && r.empty(); ++i) {
            r = QueryProcessByName(name);
            if (r.empty())
                Sleep(20);
        }
        return r;
    }

  private:
    std::vector<HANDLE> children_;
};

bool IsNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(ProcessQueryWin32, FindsAProgramByItsFileNameInAnyCase) {
    EXPECT_EQ(QueryProcessByName("msimn.exe"), "");
    HANDLE p = Start("msimn.exe");
    for (const char* name : {"msimn.exe", "MSIMN.EXE", "  Msimn.Exe  "}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsNumber(QueryWhenStarted(name)));
    }
    EXPECT_EQ(QueryProcessByName("msimn"), "");
    EXPECT_EQ(QueryProcessByName(""), "");
    Stop(p);
    EXPECT_EQ(QueryProcessByName("msimn.exe"), "");
}

TEST_F(ProcessQueryWin32, ANameThatOnlyBeginsWithTheWantedOneIsNotIt) {
    Start("msimn.exe.bak");
    Start("old-msimn.exe");
    ASSERT_TRUE(IsNumber(QueryWhenStarted("msimn.exe.bak")));
    ASSERT_TRUE(IsNumber(QueryWhenStarted("old-msimn.exe")));
    EXPECT_EQ(QueryProcessByName("msimn.exe"), "");
}

TEST_F(ProcessQueryWin32, TwoCopiesBothCount) {
    HANDLE first = Start("msmsgs.exe");
    HANDLE second = Start("msmsgs.exe");
    ASSERT_TRUE(IsNumber(QueryWhenStarted("msmsgs.exe")));
    Stop(first);
    EXPECT_TRUE(IsNumber(QueryProcessByName("MSMSGS.EXE")));
    Stop(second);
    EXPECT_EQ(QueryProcessByName("msmsgs.exe"), "");
}

TEST_F(ProcessQueryWin32, ManyProcessesAreAllListed) {
    // More than the first room of four identifiers: the list grows to take them.
    for (int i = 0; i < 6; ++i)
        Start("filler" + std::to_string(i) + ".exe");
    HANDLE last = Start("msimn.exe");
    EXPECT_TRUE(IsNumber(QueryWhenStarted("msimn.exe")));
    Stop(last);
}

} // namespace
} // namespace mailstow
