#pragma once

#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"

#include <cstdint>
#include <string>

namespace mailstow::fuzz {

// Walks a foreign registry as a backup walks it, depth levels below key: every
// text value is expanded, mapped to a host path and read through the routines.
void Walk(reg::RegistryPrimitives& p, reg::RegistryRoutines& r, std::uint32_t root,
          const std::string& key, int depth);

} // namespace mailstow::fuzz
