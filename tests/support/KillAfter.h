#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace mailstow::test {

// Runs argv (no shell; standard streams on /dev/null) in folder and kills it
// (SIGKILL) once delay has passed, unless it ended first; true when it ended on its
// own. The environment is this process's.
bool RunUntil(const std::vector<std::string>& argv, const std::string& folder,
              std::chrono::steady_clock::duration delay);

// Kills per operation in the kill tests: MAILSTOW_KILL_COUNT, 10 without it.
int KillCount();

} // namespace mailstow::test
