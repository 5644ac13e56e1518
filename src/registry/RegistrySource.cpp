/*
 * Turns the registry options of a command line into one backend and hands it out by reference.
 * Parse opens nothing and reports trouble as text in error, so that text has to be looked at
 * before the options go to the constructor, which opens a prefix or hive files at once. Registry
 * and Commit then follow whichever pointer the constructor set. With neither set, Registry answers
 * with the platform's own and Commit does nothing. Windows builds refuse both kinds of foreign
 * registry in the constructor.
 */
#include "registry/RegistrySource.h"

#ifndef _WIN32
#include "registry/hive/HiveRegistry.h"
#include "registry/wine/WineRegistry.h"
#endif

#include <cctype>
#include <stdexcept>

namespace mailstow::reg {

namespace {

// "C:=/mnt/old" passes, while "C:=" fails because its three characters leave no folder. The size
// test runs first, which keeps the indexes in range.
bool IsDriveMapping(const std::string& value) {
    return value.size() >= 4 && value[1] == ':' && value[2] == '=' &&
           std::isalpha(static_cast<unsigned char>(value[0]));
}

} // namespace

RegistrySource::Parsed RegistrySource::Parse(const std::vector<std::string>& words,
                                             std::size_t first) {
    Parsed parsed;
    Options& o = parsed.options;
    std::size_t at = first;
    while (at < words.size()) {
        const std::string& option = words[at];
        if (option != "--wine-prefix" && option != "--hive" && option != "--software-hive" &&
            option != "--drive")
            break;
        // An empty word counts as missing, since an empty string in Options means the option was
        // not given.
        if (at + 1 >= words.size() || words[at + 1].empty()) {
            parsed.error = option + (option == "--wine-prefix" ? " needs a folder"
                                     : option == "--drive" ? " needs a mapping such as C:=/mnt/old"
                                                           : " needs a file");
            return parsed;
        }
        const std::string& value = words[at + 1];
        if (option == "--wine-prefix") {
            o.winePrefix = value;
        } else if (option == "--hive") {
            o.hive = value;
        } else if (option == "--software-hive") {
            o.softwareHive = value;
        } else if (IsDriveMapping(value)) {
            // Drives add up, while a repeated file or folder option replaces the earlier one.
            o.drives.push_back(value);
        } else {
            parsed.error = "--drive needs a mapping such as C:=/mnt/old, not '" + value + "'";
            return parsed;
        }
        at += 2;
    }
    // With first 0 and the words --hive, a.dat, list, next becomes 2. The early returns above
    // leave it at 0.
    parsed.next = at;
    if (!o.winePrefix.empty() && !o.hive.empty())
        parsed.error = "--wine-prefix and --hive name two registries; give one";
    else if (o.hive.empty() && (!o.softwareHive.empty() || !o.drives.empty()))
        parsed.error = "--software-hive and --drive go with --hive";
    return parsed;
}

#ifndef _WIN32

struct RegistrySource::Impl {
    std::unique_ptr<wine::WineRegistry> wine;
    std::unique_ptr<hive::HiveRegistry> hive;
};

RegistrySource::RegistrySource(const Options& options, bool writes)
    : impl_(std::make_unique<Impl>()) {
    if (!options.winePrefix.empty()) {
        // Tested before the prefix is opened; a run that only reads goes ahead beside a running
        // server.
        if (writes && wine::WineServerRunning(options.winePrefix))
            throw std::runtime_error(wine::WineServerRunningMessage(options.winePrefix));
        impl_->wine = std::make_unique<wine::WineRegistry>(options.winePrefix);
    } else if (!options.hive.empty()) {
        hive::HiveFiles files{options.hive, options.softwareHive, {}};
        // The dereference relies on each mapping having passed Parse, so options filled in by hand
        // need the same check.
        for (const auto& drive : options.drives)
            files.drives.push_back(*hive::ParseDriveMapping(drive));
        impl_->hive = std::make_unique<hive::HiveRegistry>(std::move(files), writes);
    }
}

RegistryPrimitives& RegistrySource::Registry() {
    if (impl_->wine)
        return *impl_->wine;
    if (impl_->hive)
        return *impl_->hive;
    return PlatformRegistry();
}

void RegistrySource::Commit() {
    if (impl_->wine && impl_->wine->Dirty())
        impl_->wine->Flush();
    if (impl_->hive && impl_->hive->Dirty())
        impl_->hive->Flush();
}

#else

struct RegistrySource::Impl {};

// On Windows the registry is the system's own; prefixes and old disks' hives are
// read on Linux.
RegistrySource::RegistrySource(const Options& options, bool) : impl_(std::make_unique<Impl>()) {
    if (!options.winePrefix.empty())
        throw std::runtime_error("--wine-prefix works on Linux, where Wine keeps its prefixes");
    if (!options.hive.empty())
        throw std::runtime_error(
            "--hive works on Linux, where an old Windows disk's hives are read");
}

RegistryPrimitives& RegistrySource::Registry() {
    return PlatformRegistry();
}

void RegistrySource::Commit() {}

#endif

// Defined here because unique_ptr needs the complete Impl to delete it. It does not call Commit.
RegistrySource::~RegistrySource() = default;

} // namespace mailstow::reg
