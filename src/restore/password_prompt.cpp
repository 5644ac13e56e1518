#include "restore/password_prompt.h"

#include "util/Prompter.h"
#include "util/text.h"

namespace mailstow::restore {

std::optional<std::string> AskArchivePassword(Prompter& prompter) {
    for (;;) {
        std::optional<std::string> typed = prompter.Password(kPasswordPromptNote);
        if (!typed)
            return std::nullopt;
        std::string password = Trim(*typed);
        if (!password.empty())
            return password;
        prompter.MessageBox(kEnterPasswordText, Buttons::OK, Icon::Information);
    }
}

} // namespace mailstow::restore
