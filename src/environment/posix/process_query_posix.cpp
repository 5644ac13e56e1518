#include "environment/process_query.h"

#include "util/error.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace mailstow {

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// The last component, split at "/" and "\" alike: a program run under Wine has its
// Windows path as its first argument.
std::string LastComponent(const std::string& p) {
    size_t i = p.find_last_of("/\\");
    return i == std::string::npos ? p : p.substr(i + 1);
}

bool ReadWhole(const std::string& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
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
    std::string text;
    if (ReadWhole(proc + "/cmdline", text) && !text.empty())
        names.push_back(LastComponent(Trim(std::string(text.c_str()))));
    if (ReadWhole(proc + "/comm", text)) {
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        names.push_back(text);
    }
    return names;
}

// VmRSS of /proc/PID/status in kB; "" for a process without memory (a zombie or a
// kernel thread) or one that cannot be read.
std::string WorkingSetKb(const std::string& proc) {
    std::ifstream in(proc + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmRSS:") != 0)
            continue;
        size_t b = line.find_first_of("0123456789");
        if (b == std::string::npos)
            return {};
        size_t e = line.find_first_not_of("0123456789", b);
        return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
    }
    return {};
}

} // namespace

std::string QueryProcessByName(const std::string& fileName) {
    std::string wanted = Upper(Trim(fileName));
    if (wanted.empty())
        return {};
    DIR* d = opendir("/proc");
    if (!d)
        throw Error(errno, "QueryProcessByName", "ProcessInfo");
    std::string result;
    while (dirent* e = readdir(d)) {
        if (strspn(e->d_name, "0123456789") != strlen(e->d_name))
            continue;
        std::string proc = std::string("/proc/") + e->d_name;
        bool match = false;
        for (const auto& name : ProgramNames(proc))
            match = match || Upper(Trim(name)) == wanted;
        if (!match)
            continue;
        if (std::string kb = WorkingSetKb(proc); !kb.empty())
            result = kb;
    }
    closedir(d);
    return result;
}

} // namespace mailstow
