#pragma once

// A small Outlook Express user in the test's own registry store, and helpers to
// back it up and look into the archive with Python's zipfile. Shared with the
// restore tests.

#include "backup/BackupEngine.h"
#include "backup/backup_layout.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"
#include "support/ScratchTest.h"
#include "support/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mailstow::test {

// Key names sort in this order, which is the catalogue's order.
inline const std::string kNoStoreKey = "{00000000-0000-0000-0000-000000000001}";
inline const std::string kAliceKey = "{00000000-0000-0000-0000-000000000002}";
inline const std::string kBobKey = "{00000000-0000-0000-0000-000000000003}";
inline const std::string kNeverKey = "{00000000-0000-0000-0000-000000000004}";

// The system's Python when there is one: version-manager shims start slowly.
inline std::string Python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

class BackupFixture : public ScratchTest {
  protected:
    reg::RegistryPrimitives& Registry() { return reg::PlatformRegistry(); }

    void MakeKey(const std::string& key) {
        reg::RegistryRoutines r(Registry());
        r.hKey = reg::kHkeyCurrentUser;
        r.KeyRoot.clear();
        ASSERT_TRUE(r.CreateKey(key)) << key;
    }
    void SetValue(const std::string& key, const std::string& name, const reg::RegValue& value,
                  std::uint32_t type = reg::kRegSz) {
        MakeKey(key);
        reg::RegistryRoutines r(Registry());
        r.hKey = reg::kHkeyCurrentUser;
        r.KeyRoot = key;
        r.Subkey.clear();
        ASSERT_TRUE(r.SetRegistryValue(name, value, type)) << key << " " << name;
    }
    static std::string IdKey(const std::string& keyName, const std::string& tail = {}) {
        return "Identities\\" + keyName + "\\Software\\Microsoft\\" + tail;
    }

    // Alice: everything, two store files plus a hidden file and a subfolder, one
    // file signature, one text signature, one signature whose file is missing.
    // Bob: Outlook Express data but no accounts of his own, one store file.
    // NoStore: Outlook Express key without "Store Root". Never: never opened
    // Outlook Express. Shared accounts, Messenger caches, an address book.
    void BuildProfile() {
        SetValue("Identities\\" + kNoStoreKey, "Username", std::string("NoStore"));
        SetValue(IdKey(kNoStoreKey, "Outlook Express\\5.0"), "Last Mailbox", std::string("x"));
        SetValue("Identities\\" + kAliceKey, "Username", std::string("Alice"));
        SetValue("Identities\\" + kBobKey, "Username", std::string("Bob"));
        SetValue("Identities\\" + kNeverKey, "Username", std::string("Never"));

        aliceStore = Dir() + "stores/alice/";
        WriteFile("stores/alice/Inbox.dbx", std::string(3000, 'i'));
        WriteFile("stores/alice/Folders.dbx", std::string(500, 'f'));
        WriteFile("stores/alice/.hidden.dbx", "h");
        WriteFile("stores/alice/sub/Deep.dbx", "d");
        SetValue(IdKey(kAliceKey, "Outlook Express\\5.0"), "Store Root", aliceStore,
                 reg::kRegExpandSz);
        SetValue(IdKey(kAliceKey, "Internet Account Manager\\Accounts\\00000001"), "Account Name",
                 std::string("Alice mail"));
        SetValue(IdKey(kAliceKey, "Outlook Express\\5.0\\Rules\\Mail\\000"), "Name",
                 std::string("Rule 1"));
        SetValue(IdKey(kAliceKey, "Outlook Express\\5.0\\Block Senders\\Mail\\Criteria\\0"),
                 "Value", std::string("spam@example.com"));
        aliceSignature = WriteFile("sigs/alice.txt", "-- \r\nAlice\r\n");
        SetValue(IdKey(kAliceKey, "Outlook Express\\5.0\\Signatures\\00000000"), "file",
                 aliceSignature);
        SetValue(IdKey(kAliceKey, "Outlook Express\\5.0\\Signatures\\00000001"), "file",
                 std::string());
        SetValue(IdKey(kAliceKey, "Outlook Express\\5.0\\Signatures\\00000001"), "text",
                 std::string("Regards"));
        SetValue(IdKey(kAliceKey, "Outlook Express\\5.0\\Signatures\\00000002"), "file",
                 Dir() + "sigs/missing.txt");

        bobStore = Dir() + "stores/bob/";
        WriteFile("stores/bob/Bob.dbx", std::string(800, 'b'));
        SetValue(IdKey(kBobKey, "Outlook Express\\5.0"), "Store Root", bobStore, reg::kRegExpandSz);

        SetValue("Software\\Microsoft\\Internet Account Manager", "Default Mail Account",
                 std::string("00000001"));
        SetValue("Software\\Microsoft\\MessengerService\\GroupStateCache", "g", std::string("1"));
        SetValue("Software\\Microsoft\\MessengerService\\ListCache\\Contacts", "c",
                 std::string("2"));
        addressBook = WriteFile("wab/alice.wab", std::string(1200, 'w'));
        SetValue(backup::kAddressBookKey, "", addressBook);
    }

    // A catalogue with the given identities selected (by key name) and their flags.
    cProcessItem Choose(const std::vector<std::pair<std::string, std::string>>& selection) {
        cProcessItem catalogue(Registry());
        catalogue.SelectIdentity.assign(catalogue.Count(), false);
        for (const auto& [key, flags] : selection) {
            const int pos = catalogue.FindByKey(key);
            EXPECT_NE(pos, 0) << key;
            if (pos == 0)
                continue;
            catalogue.Detail[pos - 1] = flags;
            catalogue.SelectIdentity[pos - 1] = true;
        }
        return catalogue;
    }

    // Runs the engine over a catalogue; boxes go to prompter.
    bool Backup(cProcessItem& catalogue, const std::string& archive, ScriptedPrompter& prompter,
                const std::string& password = {}, const std::string& comment = {},
                backup::BackupObserver* observer = nullptr, std::string* tempDir = nullptr) {
        backup::BackupEngine engine(catalogue, prompter, Registry());
        engine.SetObserver(observer);
        long total = 0;
        for (bool b : catalogue.SelectIdentity)
            total += b ? 1 : 0;
        engine.SetTotalItem(total);
        engine.SetZipFileName(archive);
        engine.SetPassword(password);
        engine.SetComment(comment);
        const bool ok = engine.StartBackup();
        if (tempDir)
            *tempDir = engine.TempDir();
        return ok;
    }

    // Member names as Python's zipfile lists them, with their count (to see repeats).
    static std::multiset<std::string> Members(const std::string& archive) {
        std::string out;
        const int rc =
            RunCommand(Python() +
                           " -c 'import sys,zipfile\n"
                           "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)' " +
                           Quote(archive),
                       &out);
        EXPECT_EQ(rc, 0) << archive;
        std::multiset<std::string> names;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            names.insert(out.substr(start, nl - start));
        return names;
    }

    // One member's bytes, read by Python's zipfile (password optional).
    static std::string Member(const std::string& archive, const std::string& name,
                              const std::string& password = {}) {
        std::string out;
        RunCommand(Python() +
                       " -c 'import sys,zipfile\n"
                       "z=zipfile.ZipFile(sys.argv[1])\n"
                       "pw=sys.argv[3].encode(\"cp1252\") or None\n"
                       "sys.stdout.buffer.write(z.read(sys.argv[2], pwd=pw))' " +
                       Quote(archive) + " " + Quote(name) + " " + Quote(password),
                   &out);
        return out;
    }

    std::string aliceStore, bobStore, aliceSignature, addressBook;
};

} // namespace mailstow::test
