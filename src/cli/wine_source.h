#pragma once

#include <memory>
#include <string>

namespace mailstow::cli {

// A Wine prefix's registry in the place of the platform's for one command. What
// the command changed reaches the prefix's files on Commit, each file whole.
class WineSource {
  public:
    // Throws with the reason when the prefix cannot be used: a command that writes
    // while the prefix's Wine server runs, or a platform without prefixes.
    WineSource(const std::string& prefix, bool writes);
    ~WineSource();
    WineSource(const WineSource&) = delete;
    WineSource& operator=(const WineSource&) = delete;

    void Commit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mailstow::cli
