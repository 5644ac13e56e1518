#include "cli/hive_source.h"

#include <stdexcept>

namespace mailstow::cli {

struct HiveSource::Impl {};

// On Windows the registry is the system's own; an old disk's hives are read on Linux.
HiveSource::HiveSource(const HiveOptions&, bool) {
    throw std::runtime_error("--hive works on Linux, where an old Windows disk's hives are read");
}

HiveSource::~HiveSource() = default;

void HiveSource::Commit() {}

} // namespace mailstow::cli
