#pragma once

#include <optional>
#include <string>

namespace mailstow {
class Prompter;
}

namespace mailstow::restore {

inline constexpr const char* kPasswordPromptNote =
    "Note: This Outlook Express Backup file is protected with a password, please enter "
    "password for the encrypted file.";
inline constexpr const char* kEnterPasswordText = "Please enter a password.  ";

// The password prompt of an opened backup: the typed text without surrounding spaces;
// an empty answer is refused with a notice and asked again; nothing when cancelled.
std::optional<std::string> AskArchivePassword(Prompter& prompter);

} // namespace mailstow::restore
