#pragma once

#include "registry/RegistryPrimitives.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace mailstow::reg {

// The registry one run of a program works on, chosen once from the options that
// come before the rest of its command line: this platform's own, a Wine prefix's
// ("--wine-prefix DIR") or an old Windows disk's ("--hive NTUSER.DAT" with
// "--software-hive SOFTWARE" and "--drive C:=DIR"). What the run changed in a
// prefix or a hive reaches its files on Commit, each file whole.
class RegistrySource {
  public:
    struct Options {
        std::string winePrefix;
        std::string hive;
        std::string softwareHive;
        std::vector<std::string> drives; // "C:=/mnt/old", checked
    };
    struct Parsed {
        Options options;
        std::size_t next = 0; // the first word that is not a registry option
        std::string error;    // why the options cannot be used; "" when they can
    };
    // Reads the registry options at words[first...].
    static Parsed Parse(const std::vector<std::string>& words, std::size_t first);

    // Opens a prefix or hives now, for writing when writes; this platform's registry
    // is opened when first asked for. Throws with the reason when the registry cannot
    // be used: a prefix whose Wine server runs while the run may write, a damaged
    // hive, or a platform without these backends.
    RegistrySource(const Options& options, bool writes);
    ~RegistrySource();
    RegistrySource(const RegistrySource&) = delete;
    RegistrySource& operator=(const RegistrySource&) = delete;

    // Throws as PlatformRegistry does when this platform's store cannot be opened.
    RegistryPrimitives& Registry();
    // Writes what changed back to a prefix's or hive's files; throws when it cannot.
    void Commit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mailstow::reg
