#pragma once

#include <cstddef>
#include <string>

// The rules a backup's password keeps, the same for the backup file page and the
// command line, and the one place where what the user gave becomes the password.
namespace mailstow::backup {

// What the backup file page lets a password box hold, in characters (each one
// byte of the code page once the password passes).
inline constexpr std::size_t kMinPasswordLength = 5;
inline constexpr std::size_t kMaxPasswordLength = 12;

// The password a backup is protected with, from the text the user gave: without
// the blanks around it. Empty means no protection.
std::string ProtectionPassword(const std::string& given);

// The message that refuses password as a backup's protection, checked with its
// confirmation in the page's order; "" when it passes. keptInScript: the
// password may also go into an auto-backup script, which ends a password at "ÿ".
std::string BackupPasswordRefusal(const std::string& password, const std::string& confirmation,
                                  bool keptInScript);

} // namespace mailstow::backup
