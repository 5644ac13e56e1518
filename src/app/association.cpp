/*
 * Ties the backup extension to this program. The first CheckExtName finds the program file and
 * opens the registry, and the second writes the keys. Both end in RegisterDesktopIntegration, so a
 * registry failure does not hold back the desktop part.
 */
#include "app/association.h"

#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"
#include "registry/RegistrySource.h"

namespace mailstow {

void CheckExtName(reg::RegistrySource& source) {
    const std::string program = AssociationProgramFile();
    if (program.empty())
        return;
    reg::RegistryPrimitives* registry = nullptr;
    try {
        registry = &source.Registry();
    } catch (...) {
        // A store that cannot be opened: the desktop part may still work.
    }
    if (registry)
        CheckExtName(*registry, program);
    else
        RegisterDesktopIntegration(program);
}

void CheckExtName(reg::RegistryPrimitives& registry, const std::string& programFile) {
    try {
        reg::RegistryRoutines routines(registry);
        routines.hKey = reg::kHkeyClassesRoot;
        routines.KeyRoot.clear();
        const std::string prog = kBackupProgId;
        routines.CreateKey(kBackupExtension);
        // SetRegistryValue takes no key: it writes under Subkey, which must be set before each
        // call that targets another key. An empty value name means the key's default value.
        routines.Subkey = kBackupExtension;
        routines.SetRegistryValue("", prog, reg::kRegSz);
        routines.CreateKey(prog);
        routines.Subkey = prog;
        routines.SetRegistryValue("", std::string(kBackupTypeName), reg::kRegSz);
        routines.CreateKey(prog + "\\DefaultIcon");
        routines.CreateKey(prog + "\\shell\\open\\command");
        routines.Subkey = prog + "\\DefaultIcon";
        routines.SetRegistryValue("", programFile + ",0", reg::kRegExpandSz);
        routines.Subkey = prog + "\\shell\\open\\command";
        // The quotes around %1 keep a backup path with blanks together as one argument.
        routines.SetRegistryValue("", "\"" + programFile + "\" \"%1\"", reg::kRegExpandSz);
    } catch (...) {
        // The registration stays as it was; the program starts all the same.
    }
    RegisterDesktopIntegration(programFile);
}

} // namespace mailstow
