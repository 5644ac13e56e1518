#include "autobackup/silent_run.h"

#include "autobackup/ScriptCFG.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/fileutil.h"
#include "util/oledate.h"
#include "util/path.h"
#include "util/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mailstow {

namespace {

bool StartsWith(std::string_view part, char letter) {
    return part.size() >= 2 && Upper(part[0]) == letter && part[1] == ' ';
}

bool IsSwitchStart(std::string_view text, size_t i) {
    if (text[i] != '/' || (i > 0 && text[i - 1] != ' ') || i + 1 >= text.size())
        return false;
    char letter = Upper(text[i + 1]);
    if (letter != 'S' && letter != 'I' && letter != 'O')
        return false;
    return i + 2 == text.size() || text[i + 2] == ' ';
}

} // namespace

double LeadingNumber(std::string_view s) {
    std::string number;
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
            ++i;
    };
    auto digits = [&] {
        size_t count = 0;
        for (skip(); i < s.size() && s[i] >= '0' && s[i] <= '9'; skip()) {
            number.push_back(s[i++]);
            ++count;
        }
        return count;
    };
    skip();
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            number.push_back('-');
        ++i;
    }
    size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        number.push_back('.');
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return 0;
    if (i < s.size() && (Upper(s[i]) == 'E' || Upper(s[i]) == 'D')) {
        size_t mark = number.size();
        size_t back = i;
        number.push_back('e');
        ++i;
        skip();
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            number.push_back(s[i++]);
        if (digits() == 0) {
            number.resize(mark);
            i = back;
        }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range)
        return number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return ec == std::errc() ? value : 0;
}

std::vector<std::string> SplitCommandText(std::string_view text, SwitchRule rule) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool cut = rule == SwitchRule::EverySlash ? text[i] == '/' : IsSwitchStart(text, i);
        if (!cut)
            continue;
        parts.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

RunParameters ParseCommandText(std::string_view text, SwitchRule rule) {
    RunParameters params;
    double interval = kDefaultInterval;
    for (const std::string& part : SplitCommandText(text, rule)) {
        if (part.size() < 3) {
            if (part.size() == 1 && Upper(part[0]) == 'O')
                params.overwrite = true;
        } else if (StartsWith(part, 'S')) {
            params.scriptPath = part.substr(2);
        } else if (StartsWith(part, 'I')) {
            // Rounded half to even, as the system's own conversion does.
            interval = std::nearbyint(LeadingNumber(std::string_view(part).substr(2)));
        }
    }
    // A Linux file name may end in a blank, but the Run value always puts one
    // after the path, and Windows ignores trailing blanks anyway.
    while (!params.scriptPath.empty() && params.scriptPath.back() == ' ')
        params.scriptPath.pop_back();
    params.interval =
        (interval >= 1 && interval <= kMaxInterval) ? static_cast<int>(interval) : kDefaultInterval;
    return params;
}

bool IsDue(double lastBackupDate, double now, int interval) {
    // A date that no calendar holds cannot hold the run back.
    constexpr double kFarOff = 3.0e6;
    if (!std::isfinite(lastBackupDate) || std::fabs(lastBackupDate) > kFarOff ||
        !std::isfinite(now) || std::fabs(now) > kFarOff)
        return true;
    return oledate::Day(now) - oledate::Day(lastBackupDate) >= interval;
}

std::string AutoRenameBackupFile(const std::string& file, Prompter* prompter) {
    // Only a dot in the file name counts, never one in a folder name.
    size_t nameStart = file.size();
    while (nameStart > 0 && !path::IsSep(file[nameStart - 1]))
        --nameStart;
    size_t dot = file.rfind('.');
    bool hasDot = dot != std::string::npos && dot >= nameStart;
    std::string stem = hasDot ? file.substr(0, dot) : file;
    std::string ext = hasDot ? file.substr(dot) : ".msw";
    long n = hasDot ? static_cast<long>(dot) + 1 : 0;
    std::string candidate;
    do {
        ++n;
        char digits[24];
        std::snprintf(digits, sizeof digits, "%04ld", n);
        candidate = stem + "_" + digits + ext;
        if (prompter)
            prompter->Yield();
    } while (FileExists(candidate) || PathExists(candidate));
    return candidate;
}

RunDecision PrepareRun(const RunParameters& params, ScriptCFG& script, Prompter& prompter,
                       double now) {
    if (!FileExists(params.scriptPath)) {
        prompter.MessageBox("Cannot find the script file: " + params.scriptPath, Buttons::OK,
                            Icon::Information, kAppTitle);
        return RunDecision::ScriptNotFound;
    }
    if (!script.ReadScriptFile(params.scriptPath)) {
        prompter.MessageBox("Invalid script file: " + params.scriptPath, Buttons::OK,
                            Icon::Information, kAppTitle);
        return RunDecision::InvalidScript;
    }
    script.SetInterval(params.interval);
    script.SetOverwriteFile(params.overwrite);
    if (!IsDue(script.LastBackupDate(), now, script.Interval()))
        return RunDecision::NotDue;
    if (script.IDdetails().empty())
        return RunDecision::NothingToBackUp;
    return RunDecision::Due;
}

std::string ChooseTargetFile(const ScriptCFG& script, Prompter* prompter) {
    if (!script.OverwriteFile() && FileExists(script.BackupFile()))
        return AutoRenameBackupFile(script.BackupFile(), prompter);
    return script.BackupFile();
}

} // namespace mailstow
