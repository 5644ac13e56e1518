#pragma once

#include "support/ScratchTest.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    void TearDown() override {
        if (homeMoved_) {
            if (oldHome_)
                setenv("HOME", oldHome_->c_str(), 1);
            else
                unsetenv("HOME");
        }
        ScratchTest::TearDown();
    }

    // Makes the scratch folder the tool's home for the test (restores put signature
    // files there, and the documents folder is the home's).
    void HomeInScratch() {
        if (!homeMoved_) {
            if (const char* home = std::getenv("HOME"))
                oldHome_ = home;
            homeMoved_ = true;
        }
        setenv("HOME", Dir().substr(0, Dir().size() - 1).c_str(), 1);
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

    // Runs the tool on a pseudo-terminal, so that its standard input and error are a
    // terminal; answer, when given, is typed once "Password: " shows. out is all the
    // terminal showed, line ends written as CR LF.
    Result OnTerminal(const std::string& arguments, const std::string& answer = {}) {
        const std::string script = WriteFile("on_terminal.py", R"(import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
answer = sys.argv[1].encode()
seen, sent, end = b"", not answer, time.time() + 120
while time.time() < end:
    if select.select([fd], [], [], 1)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    if not sent and b"Password: " in seen:
        os.write(fd, answer + b"\n")
        sent = True
done, status = os.waitpid(pid, os.WNOHANG)
while done == 0 and time.time() < end:
    time.sleep(0.05)
    done, status = os.waitpid(pid, os.WNOHANG)
if done == 0:
    os.kill(pid, 9)
    status = os.waitpid(pid, 0)[1]
sys.stdout.write(seen.decode("utf-8", "replace"))
sys.exit(status >> 8 if status & 0x7F == 0 else 1)
)");
        Result r;
        r.status = RunCommand("python3 " + Quote(script) + " " + Quote(answer) + " " + Quote(cli_) +
                                  " " + arguments,
                              &r.out);
        return r;
    }

    // One drawing of a progress bar: the caption column (with its indent, trailing
    // blanks removed), the filled cells of the bar and the percentage shown.
    struct Drawing {
        std::string caption;
        int filled;
        int percent;
    };
    // The drawings on one terminal line, each begun with a carriage return; a
    // piece of the line that is not a well-formed drawing fails the test.
    static std::vector<Drawing> Drawings(const std::string& line) {
        constexpr size_t kCaption = 44, kWidth = 30;
        std::vector<Drawing> drawings;
        size_t start = line.find('\r');
        while (start != std::string::npos) {
            const size_t end = line.find('\r', start + 1);
            const std::string piece = line.substr(start + 1, end - start - 1);
            start = end;
            const size_t open = kCaption, close = kCaption + 1 + kWidth;
            if (piece.size() < close + 5 || piece[open] != '[' ||
                piece.compare(close, 2, "] ") != 0 ||
                piece.compare(piece.size() - 3, 3, "%  ") != 0) {
                ADD_FAILURE() << "not a progress bar: '" << piece << "'";
                continue;
            }
            const std::string bar = piece.substr(open + 1, kWidth);
            const size_t filled = bar.find_first_not_of('#');
            EXPECT_EQ(bar.find_first_not_of(' ', filled == std::string::npos ? kWidth : filled),
                      std::string::npos)
                << piece;
            std::string caption = piece.substr(0, kCaption);
            caption.erase(caption.find_last_not_of(' ') + 1);
            drawings.push_back({caption,
                                static_cast<int>(filled == std::string::npos ? kWidth : filled),
                                std::stoi(piece.substr(close + 2))});
        }
        return drawings;
    }
    // What the terminal showed, as its lines (CR LF ends removed).
    static std::vector<std::string> TerminalLines(const std::string& shown) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = shown.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(shown.substr(start, end - start));
        if (start < shown.size())
            lines.push_back(shown.substr(start));
        return lines;
    }

  private:
    std::string cli_;
    std::optional<std::string> oldHome_;
    bool homeMoved_ = false;
};

} // namespace mailstow::test
