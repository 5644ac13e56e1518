#include "app/dispatch.h"

#include "util/text.h"

namespace mailstow {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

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

} // namespace mailstow
