#include "environment/process_query.h"

#include "util/Error.h"
#include "util/codec.h"
#include "util/text.h"

#include <windows.h>

#include <psapi.h>

#include <string>
#include <vector>

namespace mailstow {

namespace {

constexpr DWORD kQueryAndRead = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ; // 0x0410
constexpr DWORD kModuleRoom = 50;

// Upper case as the system's code page has it.
std::string UpperAnsi(std::string s) {
    if (!s.empty())
        CharUpperBuffA(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

[[noreturn]] void Fail() {
    throw Error(static_cast<long>(GetLastError()), "QueryProcessByName", "ProcessInfo");
}

bool IsNtFamily() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        Fail();
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

std::vector<DWORD> ProcessIds() {
    std::vector<DWORD> ids(4);
    for (;;) {
        DWORD room = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        DWORD used = 0;
        if (!EnumProcesses(ids.data(), room, &used))
            Fail();
        if (used < room) {
            ids.resize(used / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

// The program file's name, upper case, without its folder; "" when unreadable.
std::string ProgramName(HANDLE process) {
    HMODULE modules[kModuleRoom];
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof modules, &needed))
        return {};
    char buf[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameExA(process, modules[0], buf, MAX_PATH);
    std::string name;
    for (DWORD i = 0; i < n; ++i)
        if (buf[i] != '\0')
            name.push_back(buf[i]);
    name = UpperAnsi(Trim(name));
    size_t slash = name.rfind('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

std::string QueryProcessByName(const std::string& fileName) {
    std::string wanted = UpperAnsi(Trim(codec::ToAnsi(fileName)));
    if (!IsNtFamily())
        return {};
    std::string result;
    for (DWORD id : ProcessIds()) {
        HANDLE process = OpenProcess(kQueryAndRead, FALSE, id);
        if (!process)
            continue;
        std::string name = ProgramName(process);
        if (!name.empty() && name == wanted) {
            PROCESS_MEMORY_COUNTERS counters{};
            counters.cb = sizeof counters;
            // A process that matched runs, even when its counters cannot be read.
            if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
                counters.WorkingSetSize = 0;
            result = std::to_string(counters.WorkingSetSize / 1024);
        }
        CloseHandle(process);
    }
    return result;
}

} // namespace mailstow
