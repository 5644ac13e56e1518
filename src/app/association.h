#pragma once

#include <string>

namespace mailstow::reg {
class RegistryPrimitives;
class RegistrySource;
} // namespace mailstow::reg

// The ".msw" backup file type, registered at every start so that opening a backup
// from the desktop starts this program on it.
namespace mailstow {

inline constexpr const char* kBackupExtension = ".msw";
inline constexpr const char* kBackupProgId = "MailstowFile";
inline constexpr const char* kBackupTypeName = "Mailstow File";

// The program file the registration names: on Windows the program's folder, its
// name and ".exe"; on Linux the running program's real path. "" when it cannot be
// found (a program file replaced while it runs).
std::string AssociationProgramFile();

// The file type under HKEY_CLASSES_ROOT, then the platform's own part. Nothing is
// compared first; a failure leaves the registration as it was, silently.
void CheckExtName(reg::RegistrySource& source);
void CheckExtName(reg::RegistryPrimitives& registry, const std::string& programFile);

// What the desktop reads besides the registry: on Linux the per-user desktop entry,
// MIME types, icon and default application; on Windows nothing, as the shell reads
// the registry values. Silent on failure.
void RegisterDesktopIntegration(const std::string& programFile);

} // namespace mailstow
