#include "restore/password_prompt.h"

#include "util/Prompter.h"

namespace mailstow::restore {

namespace {

std::string TrimSpaces(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

} // namespace

std::optional<std::string> AskArchivePassword(Prompter& prompter) {
    for (;;) {
        std::optional<std::string> typed = prompter.Password(kPasswordPromptNote);
        if (!typed)
            return std::nullopt;
        std::string password = TrimSpaces(*typed);
        if (!password.empty())
            return password;
        prompter.MessageBox(kEnterPasswordText, Buttons::OK, Icon::Information);
    }
}

} // namespace mailstow::restore
