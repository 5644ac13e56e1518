/*
 * Decides from the command line alone which way the program starts. ChooseStart trims the text,
 * then picks the wizard for an empty one, the silent run if the /S switch is there, and opening a
 * backup otherwise. SilentRunHasNothingToDo builds on that choice and asks the auto-backup code
 * whether a run would do anything. ChooseInfoRequest is separate and looks at the untrimmed line.
 */
#include "app/dispatch.h"

#include "archive/engine_check.h"
#include "autobackup/ScriptCFG.h"
#include "autobackup/silent_run.h"
#include "util/Prompter.h"
#include "util/oledate.h"
#include "util/text.h"

namespace mailstow {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

// Skips the program name and joins the rest without adding quotes. A file passed as the single
// argument "my mail.msw" still arrives whole, because ChooseStart takes the entire text as the
// file name.
std::string CommandLineFromArgs(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line.push_back(' ');
        line += argv[i];
    }
    return line;
}

std::string CommandText(const std::string& commandLine) {
    // For a line of blanks only, b runs up to e and the result is empty, which ChooseStart reads
    // as the wizard.
    size_t b = 0, e = commandLine.size();
    while (b < e && IsBlank(commandLine[b]))
        ++b;
    while (e > b && IsBlank(commandLine[e - 1]))
        --e;
    std::string text = commandLine.substr(b, e - b);
#ifdef _WIN32
    text = Upper(text);
#endif
    return text;
}

bool HasSilentSwitch(const std::string& commandText) {
    std::string upper = Upper(commandText);
#ifdef _WIN32
    return upper.find("/S") != std::string::npos;
#else
    // Checks each occurrence, since an earlier one may be part of a path. In /srv/Sales/x.msw the
    // match at 0 is followed by R and the one at 4 follows V, so neither counts; in "/S a.oes" the
    // first does.
    for (size_t i = upper.find("/S"); i != std::string::npos; i = upper.find("/S", i + 1)) {
        bool startsWord = i == 0 || IsBlank(upper[i - 1]);
        bool endsWord = i + 2 == upper.size() || IsBlank(upper[i + 2]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
#endif
}

StartChoice ChooseStart(const std::string& commandLine) {
    StartChoice choice;
    choice.commandText = CommandText(commandLine);
    if (choice.commandText.empty()) {
        choice.entry = StartEntry::Wizard;
    } else if (!HasSilentSwitch(choice.commandText)) {
        choice.entry = StartEntry::OpenBackup;
        for (char c : choice.commandText)
            if (c != '"')
                choice.backupFile.push_back(c);
    } else {
        choice.entry = StartEntry::SilentRun;
    }
    return choice;
}

bool SilentRunHasNothingToDo(const std::string& commandLine) {
    const StartChoice choice = ChooseStart(commandLine);
    // A broken archive engine is reported by the run that starts the window system.
    if (choice.entry != StartEntry::SilentRun || !ArchiveEngineWorks())
        return false;
    // Anything the run would say needs the window system: that run says it then.
    struct Quiet : SilentPrompter {
        // Gives the same answer as SilentPrompter but notes that something was said. The caller
        // then returns false, so the full run takes place and can show the message.
        Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                          const std::string& title, DefaultButton button) override {
            spoke = true;
            return SilentPrompter::MessageBox(text, buttons, icon, title, button);
        }
        bool spoke = false;
    } quiet;
    ScriptCFG script(quiet);
    // Only these two decisions let the program end early; other outcomes go on to the full run.
    const RunDecision decision =
        PrepareRun(ParseCommandText(choice.commandText), script, quiet, oledate::Now());
    return !quiet.spoke &&
           (decision == RunDecision::NotDue || decision == RunDecision::NothingToBackUp);
}

// Compares the whole line, so "--version" with a further argument or a leading blank is no info
// request.
InfoRequest ChooseInfoRequest(const std::string& commandLine) {
    if (commandLine == "--version")
        return InfoRequest::Version;
    if (commandLine == "--help")
        return InfoRequest::Help;
    return InfoRequest::None;
}

std::string VersionText() {
    return std::string("mailstow ") + MAILSTOW_VERSION + "\n";
}

std::string UsageText() {
    return "usage: mailstow [--wine-prefix DIR] [FILE | /S SCRIPT [/I DAYS] [/O]]\n"
           "       mailstow --hive NTUSER.DAT [--software-hive SOFTWARE] [--drive C:=DIR]...\n"
           "                [FILE | /S SCRIPT [/I DAYS] [/O]]\n"
           "       mailstow --version | --help\n"
           "Backs up and restores the mail data of Outlook Express and Windows Messenger.\n"
           "\n"
           "  (nothing)                 open the wizard\n"
           "  FILE                      open the backup FILE (.msw) to restore from it\n"
           "  /S SCRIPT [/I DAYS] [/O]  run the auto-backup script SCRIPT (.oes) without a\n"
           "                            window, when DAYS days (1 to 299, default 7) have\n"
           "                            passed since its last run; /O replaces the backup\n"
           "                            file, otherwise a new numbered name is chosen\n"
           "  --version                 print the version and exit\n"
           "  --help                    print this help and exit\n"
#ifndef _WIN32
           "\n"
           "/S, /I and /O are switches only at the start or after a blank, so a path such\n"
           "as /srv/Sales/x.msw opens that backup.\n"
           "The registry store is the file named by MAILSTOW_REGISTRY, by default\n"
           "$XDG_DATA_HOME/mailstow/registry.db. With --wine-prefix DIR (first), the\n"
           "registry and files are those of the Wine prefix DIR. With --hive, the\n"
           "registry is an old Windows disk's: the user's NTUSER.DAT (changes replace it,\n"
           "the old one kept as NTUSER.DAT.mailstow-bak) and the SOFTWARE hive (read\n"
           "only), its paths leading to the folders --drive gives for its drive letters.\n"
#endif
        ;
}

} // namespace mailstow
