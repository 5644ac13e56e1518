#pragma once

#include "backup/id_list.h"
#include "registry/RegistryRoutines.h"
#include "support/ScratchTest.h"
#include "support/ScriptedPrompter.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mailstow::test {

using Members = std::vector<std::pair<std::string, std::string>>;

// A scratch folder with helpers to build archives, identities and dumps.
class RestoreFixture : public ScratchTest {
  protected:
    // HOME is the scratch folder, so signature files may be written there.
    void SetUp() override;
    void TearDown() override;
    // Writes a ZIP with Python's zipfile (any member names), or with Info-ZIP zip
    // when a password is given.
    // Python's members are dated 2001-02-03 and deflated unless stored is set.
    std::string MakeArchive(const std::string& name, const Members& members,
                            const std::string& password = "", const std::string& comment = "",
                            bool stored = false);
    static std::string IdList(const std::vector<backup::IdRecord>& records) {
        return backup::EncodeIdList(records);
    }
    // Identities\<key> with "Username", and "Store Root" when storeRoot is not empty.
    void AddIdentity(const std::string& key, const std::string& name,
                     const std::string& storeRoot = "");
    void SetValue(std::uint32_t root, const std::string& key, const std::string& name,
                  const reg::RegValue& value, std::uint32_t type = reg::kRegSz);
    reg::RegValue GetValue(std::uint32_t root, const std::string& key, const std::string& name);
    bool KeyExists(std::uint32_t root, const std::string& key);
    void DeleteTree(std::uint32_t root, const std::string& key);
    // Every key below key (relative paths, lower case) with its values as
    // "name=kind:data" lines.
    std::map<std::string, std::vector<std::string>> Snapshot(std::uint32_t root,
                                                             const std::string& key);
    // Names of the files below folder, relative, sorted.
    static std::vector<std::string> FilesBelow(const std::string& folder);

    // A dump of one key with the given value lines.
    static std::string Dump(const std::vector<std::string>& lines);

    ScriptedPrompter prompter;
    reg::RegistryRoutines registry;

  private:
    std::optional<std::string> oldHome_;
};

} // namespace mailstow::test
