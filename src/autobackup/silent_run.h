#pragma once

#include <string>
#include <string_view>
#include <vector>

// The decisions of the silent auto-backup run ("/S") that need no window: the
// command text, the script checks, the due test and the target file.
namespace mailstow {

class Prompter;
class ScriptCFG;

// How the command text is cut into switches.
enum class SwitchRule {
    // At every "/": the system's own rule, sound where paths use "\".
    EverySlash,
    // Only where a "/" starts a switch: at the start or after a blank, followed
    // by S, I or O and then a blank or the end. Paths that begin with "/" survive.
    SwitchStart,
};

#ifdef _WIN32
inline constexpr SwitchRule kNativeSwitchRule = SwitchRule::EverySlash;
#else
inline constexpr SwitchRule kNativeSwitchRule = SwitchRule::SwitchStart;
#endif

struct RunParameters {
    std::string scriptPath;
    int interval = 7;
    bool overwrite = false;
};

inline constexpr int kDefaultInterval = 7;
inline constexpr int kMaxInterval = 299;

// The number at the start of a text, read the way Basic's Val reads it: blanks,
// tabs and line feeds are skipped anywhere, reading stops at the first character
// that cannot continue the number, and no number reads as 0.
double LeadingNumber(std::string_view s);

// The parts between switch slashes, in order (the text before the first one too).
std::vector<std::string> SplitCommandText(std::string_view text, SwitchRule rule);
// Switch letters are matched in either case; the script path keeps its case and
// loses its trailing blanks.
RunParameters ParseCommandText(std::string_view text, SwitchRule rule = kNativeSwitchRule);

// True when at least interval calendar days (midnights) lie between the last run
// and now; the times of day do not count.
bool IsDue(double lastBackupDate, double now, int interval);

// A numbered variant of path that does not exist yet. Numbering starts one past
// the position of the file name's last dot (".msw" and 1 when it has none).
std::string AutoRenameBackupFile(const std::string& path, Prompter* prompter = nullptr);

enum class RunDecision {
    ScriptNotFound, // "Cannot find the script file: " shown
    InvalidScript,  // "Invalid script file: " shown
    NotDue,
    NothingToBackUp,
    Due,
};

// Reads the script for a run, stores the run parameters into it and decides
// whether the backup is due; shows the run's own messages through the prompter.
RunDecision PrepareRun(const RunParameters& params, ScriptCFG& script, Prompter& prompter,
                       double now);

// The backup file of a due run: the script's own, or a new numbered name when the
// file exists and overwriting is off.
std::string ChooseTargetFile(const ScriptCFG& script, Prompter* prompter = nullptr);

} // namespace mailstow
