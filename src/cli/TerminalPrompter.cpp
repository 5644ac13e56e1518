/*
 * Writes message boxes to standard error with a prefix for their severity and leaves the choice of
 * answer to a silent prompter, so that a command does not wait on a box.
 */
#include "cli/TerminalPrompter.h"

#include "cli/commands.h"

#include <iostream>

namespace mailstow::cli {

std::string BoxTextAsLines(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Takes the LF of a CR LF pair along with its CR, so "a\r\nb" gives two lines and no
            // blank one between them.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

Answer TerminalPrompter::MessageBox(const std::string& text, Buttons buttons, Icon icon,
                                    const std::string&, DefaultButton) {
    ++boxes_;
    const char* kind = icon == Icon::Critical  ? "error: "
                       : icon == Icon::Warning ? "warning: "
                                               : "";
    // Box texts name identities, which come from the store or from a backup.
    std::cerr << kind << BoxTextAsLines(VisibleText(text, true)) << "\n";
    return SilentPrompter().MessageBox(text, buttons, icon, {});
}

std::optional<std::string> TerminalPrompter::Password(const std::string& prompt) {
    return AskPassword(prompt);
}

} // namespace mailstow::cli
