#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mailstow::cli {

// Where an old Windows installation's files are now: its user's NTUSER.DAT, the
// machine's SOFTWARE hive (optional) and its drives ("C:=/mnt/old").
struct HiveOptions {
    std::string hive;
    std::string softwareHive;
    std::vector<std::string> drives;
};

// The hives of an old Windows disk in the place of the platform's registry for one
// command. What the command changed reaches NTUSER.DAT on Commit, the file whole.
class HiveSource {
  public:
    // Throws with the reason when the hives cannot be used: a file that is damaged
    // or no hive, a drive mapping that is none, or a platform without the backend.
    HiveSource(const HiveOptions& options, bool writes);
    ~HiveSource();
    HiveSource(const HiveSource&) = delete;
    HiveSource& operator=(const HiveSource&) = delete;

    void Commit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mailstow::cli
