#include "autobackup/run_value.h"

#include "autobackup/autostart.h"
#include "autobackup/silent_run.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"
#include "util/path.h"
#include "util/text.h"

#include <cmath>
#include <cstdio>

namespace mailstow {

namespace {

constexpr const char* kRunParent = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kRunLeaf = "Run";

reg::RegistryRoutines RunKey(reg::RegistryPrimitives& registry) {
    reg::RegistryRoutines r(registry);
    r.hKey = reg::kHkeyCurrentUser;
    r.KeyRoot = kRunKey;
    r.Subkey.clear();
    return r;
}

std::string WithoutQuotes(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '"')
            out.push_back(c);
    return out;
}

// A number as Basic writes it: whole numbers without a point.
std::string NumberText(double value) {
    if (!std::isfinite(value))
        return "0";
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

} // namespace

std::string MakeRunValue(const std::string& programFile, const std::string& script,
                         const std::string& interval, bool overwrite) {
    return "\"" + programFile + "\"" + " /S " + script + " " + "/I " + interval + " " +
           (overwrite ? "/O" : "");
}

std::vector<std::string> RunCommand(const std::string& programFile, const std::string& script,
                                    const std::string& interval, bool overwrite) {
    std::vector<std::string> command = {programFile, "/S", script, "/I", interval};
    if (overwrite)
        command.push_back("/O");
    return command;
}

RunValueSettings ReadRunValueText(const std::string& value, const std::string& programFile) {
    RunValueSettings settings;
    std::string programName = path::FileName(programFile);
#ifdef _WIN32
    programName = programName.substr(0, programName.rfind('.'));
    const std::string name = Upper(programName) + ".EXE";
#else
    const std::string name = Upper(programName);
#endif
    // The value quotes the program path itself: only the quote that closes it goes,
    // so a script path holding a quote keeps it. A value written without that
    // quoting loses every quote, as it always did.
    // Upper-casing touches ASCII letters only, so both texts keep the same positions.
    std::string text = Trim(value);
    std::string upper = Upper(text);
    std::string marker = name + "\" ";
    size_t at = upper.find(marker);
    if (at == std::string::npos) {
        text = WithoutQuotes(text);
        upper = Upper(text);
        marker = name + " ";
        at = upper.find(marker);
    }
#ifdef _WIN32
    const std::string& source = upper;
#else
    const std::string& source = text;
#endif
    if (text.empty() || programName.empty() || at == std::string::npos)
        return settings;
    settings.enabled = true;
    const std::string rest = Trim(source.substr(at + marker.size()));
    for (const std::string& part : SplitCommandText(rest, kNativeSwitchRule)) {
        if (part.size() == 1 && Upper(part[0]) == 'O') {
            settings.overwrite = true;
        } else if (part.size() >= 2 && Upper(part[0]) == 'S' && part[1] == ' ') {
            settings.script = Trim(part.substr(2));
        } else if (part.size() >= 2 && Upper(part[0]) == 'I' && part[1] == ' ') {
            settings.interval = NumberText(LeadingNumber(std::string_view(part).substr(2)));
        }
    }
    return settings;
}

std::string ReadRunValue(reg::RegistryPrimitives& registry) {
    reg::RegistryRoutines r = RunKey(registry);
    if (!r.KeyExists())
        return "";
    return reg::ValueText(r.GetRegistryValue(kRunValueName));
}

bool WriteRunValue(reg::RegistryPrimitives& registry, const std::string& programFile,
                   const std::string& script, const std::string& interval, bool overwrite,
                   std::string* failure) {
    auto fail = [failure](const std::string& why) {
        if (failure)
            *failure = why;
        return false;
    };
    // The entry first: a Run value without it would read back as set up while
    // nothing starts at log-on.
    if (!WriteAutostartEntry(RunCommand(programFile, script, interval, overwrite)))
        return fail("The autostart entry " + AutostartEntryFile() + " cannot be written.");
    const std::string before = ReadRunValue(registry);
    reg::RegistryRoutines r = RunKey(registry);
    // Windows always has the Run key; a new registry store does not.
    r.KeyRoot = kRunParent;
    bool ok = r.CreateKey(kRunLeaf);
    r.KeyRoot = kRunKey;
    ok = ok &&
         r.SetRegistryValue(kRunValueName, MakeRunValue(programFile, script, interval, overwrite),
                            reg::kRegSz);
    if (ok)
        return true;
    // The entry goes back to what the Run value still says.
    const RunValueSettings old = ReadRunValueText(before, programFile);
    if (old.enabled)
        WriteAutostartEntry(RunCommand(programFile, old.script, old.interval, old.overwrite));
    else
        RemoveAutostartEntry();
    return fail("The Run value " + std::string(kRunValueName) + " cannot be written.");
}

bool DeleteRunValue(reg::RegistryPrimitives& registry, std::string* failure) {
    reg::RegistryRoutines r = RunKey(registry);
    const long rc = r.DeleteValue(kRunValueName);
    const bool gone = rc == reg::kErrorSuccess || rc == reg::kErrorFileNotFound;
    if (!RemoveAutostartEntry()) {
        if (failure)
            *failure = "The autostart entry " + AutostartEntryFile() + " cannot be removed.";
        return false;
    }
    if (!gone && failure)
        *failure = "The Run value " + std::string(kRunValueName) + " cannot be removed.";
    return gone;
}

} // namespace mailstow
