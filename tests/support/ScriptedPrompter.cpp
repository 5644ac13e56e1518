#include "support/ScriptedPrompter.h"

#include <gtest/gtest.h>

namespace mailstow::test {

Answer ScriptedPrompter::MessageBox(const std::string& text, Buttons buttons, Icon icon,
                                    const std::string& title, DefaultButton defaultButton) {
    boxes.push_back({text, buttons, icon, title, defaultButton, {}, {}});
    if (!answers_.empty()) {
        Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    if (fallback_)
        return *fallback_;
    ADD_FAILURE() << "unexpected message box: \"" << text << "\"";
    return buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel ? Answer::No
                                                                        : Answer::Cancel;
}

Answer ScriptedPrompter::DetailBox(const std::string& text, const std::string& detail,
                                   Buttons buttons, Icon icon) {
    // Recorded as a box without a detail area shows it, the detail kept apart too.
    const Answer answer = MessageBox(detail.empty() ? text : text + "\n" + detail, buttons, icon);
    boxes.back().summary = text;
    boxes.back().detail = detail;
    return answer;
}

std::optional<std::string> ScriptedPrompter::OpenFile(const FileDialog& dialog) {
    dialogs.push_back(dialog);
    if (files_.empty()) {
        ADD_FAILURE() << "unexpected open dialog: " << dialog.title;
        return std::nullopt;
    }
    auto f = files_.front();
    files_.pop_front();
    return f;
}

std::optional<std::string> ScriptedPrompter::SaveFile(const FileDialog& dialog) {
    return OpenFile(dialog);
}

std::optional<std::string> ScriptedPrompter::Password(const std::string& prompt) {
    passwordPrompts.push_back(prompt);
    if (passwords_.empty()) {
        ADD_FAILURE() << "unexpected password prompt: " << prompt;
        return std::nullopt;
    }
    auto p = passwords_.front();
    passwords_.pop_front();
    return p;
}

std::vector<std::string> ScriptedPrompter::Texts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes)
        out.push_back(b.text);
    return out;
}

} // namespace mailstow::test
