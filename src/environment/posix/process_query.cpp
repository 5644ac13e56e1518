#include "environment/process_query.h"

#include "util/Error.h"
#include "util/file_io.h"
#include "util/text.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace mailstow {

namespace {

// The last component, split at "/" and "\" alike: a program run under Wine has its
// Windows path as its first argument.
std::string LastComponent(const std::string& p) {
    size_t i = p.find_last_of("/\\");
    return i == std::string::npos ? p : p.substr(i + 1);
}

std::vector<std::string> ProgramNames(const std::string& proc) {
    std::vector<std::string> names;
    std::vector<char> buf(4096);
    ssize_t n = readlink((proc + "/exe").c_str(), buf.data(), buf.size() - 1);
    if (n > 0) {
        std::string exe(buf.data(), static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() &&
            exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.erase(exe.size() - deleted.size());
        names.push_back(LastComponent(exe));
    }
    if (auto cmdline = fileio::ReadWholeFile(proc + "/cmdline"); cmdline && !cmdline->empty())
        names.push_back(LastComponent(Trim(std::string(cmdline->c_str()))));
    if (auto comm = fileio::ReadWholeFile(proc + "/comm")) {
        while (!comm->empty() && comm->back() == '\n')
            comm->pop_back();
        names.push_back(*comm);
    }
    return names;
}

// The first number after a status line's label, as text; "" when there is none.
std::string FirstNumber(const std::string& line) {
    size_t b = line.find_first_of("0123456789");
    if (b == std::string::npos)
        return {};
    size_t e = line.find_first_not_of("0123456789", b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

struct ProcessStatus {
    std::string realUid;
    std::string workingSetKb;
};

// The real user id and VmRSS (kB) of /proc/PID/status; VmRSS is "" for a process
// without memory (a zombie or a kernel thread), both are "" when it cannot be read.
ProcessStatus ReadStatus(const std::string& proc) {
    std::ifstream in(proc + "/status");
    ProcessStatus status;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Uid:") == 0)
            status.realUid = FirstNumber(line);
        else if (line.compare(0, 6, "VmRSS:") == 0)
            status.workingSetKb = FirstNumber(line);
    }
    return status;
}

} // namespace

std::string QueryProcessByName(const std::string& fileName) {
    std::string wanted = Upper(Trim(fileName));
    if (wanted.empty())
        return {};
    DIR* d = opendir("/proc");
    if (!d)
        throw Error(errno, "QueryProcessByName", "ProcessInfo");
    // Windows lets no one look into another account's processes, so a program that
    // another user runs does not count as running.
    const std::string ownUid = std::to_string(getuid());
    std::string result;
    while (dirent* e = readdir(d)) {
        if (strspn(e->d_name, "0123456789") != strlen(e->d_name))
            continue;
        std::string proc = std::string("/proc/") + e->d_name;
        ProcessStatus status = ReadStatus(proc);
        if (status.realUid != ownUid)
            continue;
        bool match = false;
        for (const auto& name : ProgramNames(proc))
            match = match || Upper(Trim(name)) == wanted;
        if (match && !status.workingSetKb.empty())
            result = status.workingSetKb;
    }
    closedir(d);
    return result;
}

} // namespace mailstow
