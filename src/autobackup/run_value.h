#pragma once

#include <string>
#include <vector>

namespace mailstow::reg {
class RegistryPrimitives;
}

// The Run value that starts the silent run at log-on: its text, what it says, and
// its place in the registry. On Linux the autostart entry follows it.
namespace mailstow {

inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValueName = "OutlookExpressAutoBackup";

// The program in double quotes, " /S ", the script, " /I ", the interval, a blank,
// and "/O" when the backup file is overwritten.
std::string MakeRunValue(const std::string& programFile, const std::string& script,
                         const std::string& interval, bool overwrite);
// The same command as separate arguments, the program first.
std::vector<std::string> RunCommand(const std::string& programFile, const std::string& script,
                                    const std::string& interval, bool overwrite);

struct RunValueSettings {
    bool enabled = false;
    std::string script;
    // The number the value holds, written in digits; "" when it names none.
    std::string interval;
    bool overwrite = false;
};

// What a Run value says, when it is to start programFile: it names the program's
// file name followed by a blank (on Windows its name without extension and ".exe ").
// On Windows the script comes back upper-cased, as the system has always read it;
// on Linux it keeps its case, since file names there depend on it.
RunValueSettings ReadRunValueText(const std::string& value, const std::string& programFile);

// The Run value's text under HKEY_CURRENT_USER; "" when there is none.
std::string ReadRunValue(reg::RegistryPrimitives& registry);
// Writes the autostart entry, then the Run value (creating the Run key when missing).
// False, with the reason in failure when given, when either failed; the Run value
// is then as it was, and so is the entry as far as it can be.
bool WriteRunValue(reg::RegistryPrimitives& registry, const std::string& programFile,
                   const std::string& script, const std::string& interval, bool overwrite,
                   std::string* failure = nullptr);
// Deletes the Run value and the autostart entry. False, with the reason in failure
// when given, when either is left.
bool DeleteRunValue(reg::RegistryPrimitives& registry, std::string* failure = nullptr);

} // namespace mailstow
