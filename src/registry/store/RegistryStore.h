#pragma once

#include "registry/RegistryPrimitives.h"

#include <memory>
#include <string>

// The registry store: the Linux stand-in for the Windows registry, one SQLite file.
namespace mailstow::reg {

// $MAILSTOW_REGISTRY, else $XDG_DATA_HOME/mailstow/registry.db, else
// ~/.local/share/mailstow/registry.db.
std::string DefaultStorePath();

// Opens (creating when absent, with its folder) the store at path. Throws
// mailstow::Error naming the file when it cannot be opened or is not a sound
// registry store; such a file is left untouched.
std::unique_ptr<RegistryPrimitives> OpenRegistryStore(const std::string& path);

} // namespace mailstow::reg
