#include "environment/process_query.h"
#include "support/ScratchTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mailstow {
namespace {

namespace fs = std::filesystem;

// Runs copies of a small program under the names a test wants, and ends them.
class ProcessQuery : public test::ScratchTest {
  protected:
    void TearDown() override {
        for (pid_t pid : children_)
            Stop(pid);
        ScratchTest::TearDown();
    }

    // A copy of sleep named `name`, started as `argv0` (its own path by default).
    pid_t Start(const std::string& name, const std::string& argv0 = {}) {
        std::string program = Dir() + name;
        if (!fs::exists(program))
            fs::copy_file(SleepProgram(), program);
        std::string first = argv0.empty() ? program : argv0;
        std::string seconds = "300";
        char* argv[] = {first.data(), seconds.data(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        children_.push_back(pid);
        return pid;
    }

    // The same, run by another account: the child gives up root before its exec.
    pid_t StartAs(const std::string& name, uid_t uid) {
        std::string program = Dir() + name;
        if (!fs::exists(program))
            fs::copy_file(SleepProgram(), program);
        // Opened here: the other account may not search the scratch folder.
        int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        std::string seconds = "300";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(uid) != 0 || setuid(uid) != 0)
                _exit(126);
            fexecve(fd, argv, environ);
            _exit(127);
        }
        close(fd);
        EXPECT_GT(pid, 0);
        children_.push_back(pid);
        return pid;
    }

    void Stop(pid_t pid) {
        auto it = std::find(children_.begin(), children_.end(), pid);
        if (it == children_.end())
            return;
        children_.erase(it);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    static std::string SleepProgram() {
        for (const char* p : {"/bin/sleep", "/usr/bin/sleep"})
            if (fs::exists(p))
                return p;
        return "/bin/sleep";
    }

    // The process shows its own program file only once exec has replaced the parent's
    // image; the query is asked until then.
    static std::string QueryWhenStarted(const std::string& name) {
        std::string r;
        for (int i = 0; i < 200 && r.empty(); ++i) {
            r = QueryProcessByName(name);
            if (r.empty())
                usleep(10000);
        }
        return r;
    }

  private:
    std::vector<pid_t> children_;
};

// The first argument of a process, once it can be read.
std::string FirstArgument(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg;
    std::getline(in, arg, '\0');
    return arg;
}

bool IsNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Other test programs may run an "msimn.exe" of their own at the same time, so the
// cases that expect nothing use a name of this process alone.
std::string OwnName(const std::string& stem) {
    return stem + std::to_string(getpid()) + ".exe";
}

TEST_F(ProcessQuery, FindsAProgramByItsFileNameInAnyCase) {
    Start("msimn.exe");
    for (const char* name : {"msimn.exe", "MSIMN.EXE", "  Msimn.Exe  "}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsNumber(QueryWhenStarted(name)));
    }

    std::string own = OwnName("MsImn");
    EXPECT_EQ(QueryProcessByName(own), "");
    pid_t pid = Start(own);
    EXPECT_TRUE(IsNumber(QueryWhenStarted(OwnName("msimn"))));
    EXPECT_EQ(QueryProcessByName(own.substr(0, own.size() - 1)), "");
    EXPECT_EQ(QueryProcessByName(""), "");
    Stop(pid);
    EXPECT_EQ(QueryProcessByName(own), "");
}

TEST_F(ProcessQuery, ANameThatOnlyBeginsWithTheWantedOneIsNotIt) {
    std::string wanted = OwnName("msimn");
    Start(wanted + ".bak");
    Start("old-" + wanted);
    ASSERT_TRUE(IsNumber(QueryWhenStarted(wanted + ".bak")));
    ASSERT_TRUE(IsNumber(QueryWhenStarted("old-" + wanted)));
    EXPECT_EQ(QueryProcessByName(wanted), "");
}

TEST_F(ProcessQuery, TwoCopiesBothCount) {
    std::string name = OwnName("msmsgs");
    pid_t first = Start(name);
    pid_t second = Start(name);
    ASSERT_TRUE(IsNumber(QueryWhenStarted(name)));
    Stop(first);
    EXPECT_TRUE(IsNumber(QueryProcessByName(name)));
    Stop(second);
    EXPECT_EQ(QueryProcessByName(name), "");
}

TEST_F(ProcessQuery, AWindowsPathAsFirstArgumentIsFound) {
    // As under Wine: the program file is something else, the first argument names it.
    std::string name = OwnName("MSIMN");
    Start("wine-loader", "C:\\Program Files\\Outlook Express\\" + name);
    EXPECT_TRUE(IsNumber(QueryWhenStarted(name)));
}

TEST_F(ProcessQuery, AProgramOfAnotherAccountDoesNotCount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another account";
    const uid_t nobody = 65534;
    const std::string name = OwnName("msimn");
    pid_t other = StartAs(name, nobody);
    std::string first;
    for (int i = 0; i < 200 && first != Dir() + name; ++i) {
        usleep(10000);
        first = FirstArgument(other);
    }
    ASSERT_EQ(first, Dir() + name) << "the other account's copy did not start";
    EXPECT_EQ(QueryProcessByName(name), "");

    // Our own copy beside it is found, and only while it runs.
    pid_t own = Start(name);
    EXPECT_TRUE(IsNumber(QueryWhenStarted(name)));
    Stop(own);
    EXPECT_EQ(QueryProcessByName(name), "");
}

} // namespace
} // namespace mailstow
