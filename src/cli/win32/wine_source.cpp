#include "cli/wine_source.h"

#include <stdexcept>

namespace mailstow::cli {

struct WineSource::Impl {};

// On Windows the registry is the system's own; a prefix is for Linux.
WineSource::WineSource(const std::string&, bool) {
    throw std::runtime_error("--wine-prefix works on Linux, where Wine keeps its prefixes");
}

WineSource::~WineSource() = default;

void WineSource::Commit() {}

} // namespace mailstow::cli
