/*
 * Puts a Wine prefix's registry in the platform registry's place while the object lives, and
 * flushes it on Commit if it changed.
 */
#include "cli/wine_source.h"

#include "registry/wine/WineRegistry.h"

#include <stdexcept>

namespace mailstow::cli {

struct WineSource::Impl {
    std::unique_ptr<reg::wine::WineRegistry> registry;
};

WineSource::WineSource(const std::string& prefix, bool writes) : impl_(std::make_unique<Impl>()) {
    // Checked before the prefix is opened; a command that only reads goes ahead beside a running
    // server.
    if (writes && reg::wine::WineServerRunning(prefix))
        throw std::runtime_error(reg::wine::WineServerRunningMessage(prefix));
    impl_->registry = std::make_unique<reg::wine::WineRegistry>(prefix);
    reg::SetPlatformRegistry(impl_->registry.get());
}

WineSource::~WineSource() {
    reg::SetPlatformRegistry(nullptr);
}

void WineSource::Commit() {
    if (impl_->registry->Dirty())
        impl_->registry->Flush();
}

} // namespace mailstow::cli
