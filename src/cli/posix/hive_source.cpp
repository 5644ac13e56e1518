/*
 * Opens the hive files as a registry and puts it in the platform registry's place for as long as
 * the object lives; Commit writes back when something changed.
 */
#include "cli/hive_source.h"

#include "registry/hive/HiveRegistry.h"

#include <stdexcept>

namespace mailstow::cli {

struct HiveSource::Impl {
    std::unique_ptr<reg::hive::HiveRegistry> registry;
};

HiveSource::HiveSource(const HiveOptions& options, bool writes) : impl_(std::make_unique<Impl>()) {
    reg::hive::HiveFiles files{options.hive, options.softwareHive, {}};
    for (const auto& drive : options.drives) {
        auto mapping = reg::hive::ParseDriveMapping(drive);
        if (!mapping)
            throw std::runtime_error("--drive needs a letter and a folder, such as C:=/mnt/old, "
                                     "not '" +
                                     drive + "'");
        files.drives.push_back(*mapping);
    }
    impl_->registry = std::make_unique<reg::hive::HiveRegistry>(std::move(files), writes);
    // Comes last: if the constructor throws earlier, the destructor does not run to take the
    // registry back.
    reg::SetPlatformRegistry(impl_->registry.get());
}

HiveSource::~HiveSource() {
    // Runs before impl_ is destroyed, so the platform never points at a registry that is gone.
    reg::SetPlatformRegistry(nullptr);
}

void HiveSource::Commit() {
    if (impl_->registry->Dirty())
        impl_->registry->Flush();
}

} // namespace mailstow::cli
