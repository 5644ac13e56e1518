#include "environment/DemoProfile.h"
#include "environment/ItemKind.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"
#include "support/ScratchTest.h"

#include <filesystem>

namespace mailstow::test {
namespace {

using namespace reg;
namespace fs = std::filesystem;

class CatalogueTest : public ScratchTest {
  protected:
    // An identity subkey; a null name leaves "Username" out.
    void Identity(const std::string& key, const char* name) {
        RegistryRoutines r;
        r.hKey = kHkeyCurrentUser;
        r.KeyRoot = "Identities\\" + key;
        ASSERT_TRUE(r.CreateKey());
        if (name) {
            ASSERT_TRUE(r.SetRegistryValue("Username", std::string(name), kRegSz));
        }
    }
};

TEST_F(CatalogueTest, NoIdentitiesKeyOrNoSubkeysGivesEmptyLists) {
    for (bool withKey : {false, true}) {
        if (withKey) {
            RegistryRoutines r;
            r.hKey = kHkeyCurrentUser;
            ASSERT_TRUE(r.CreateKey("Identities"));
        }
        cProcessItem c;
        EXPECT_TRUE(c.IdentitiesID.empty());
        EXPECT_TRUE(c.Identities.empty());
        EXPECT_TRUE(c.Detail.empty());
        EXPECT_TRUE(c.SelectIdentity.empty());
        EXPECT_EQ(c.Count(), 0);
    }
}

TEST_F(CatalogueTest, KeepsIdentitiesWithADisplayNameInRegistryOrder) {
    Identity("{D0}", "Alice");
    Identity("{A1}", nullptr); // no "Username"
    Identity("{A2}", "");      // empty one
    Identity("{A3}", "Zed");
    Identity("{b4}", nullptr);
    Identity("{B5}", "");
    Identity("{C6}", "   ");   // blanks are a name
    Identity("{C7}", "Alice"); // names may repeat
    cProcessItem c;
    EXPECT_EQ(c.IdentitiesID, (std::vector<std::string>{"{A3}", "{C6}", "{C7}", "{D0}"}));
    EXPECT_EQ(c.Identities, (std::vector<std::string>{"Zed", "   ", "Alice", "Alice"}));
    EXPECT_EQ(c.Detail, std::vector<std::string>(4, kDefaultItemFlags));
    EXPECT_TRUE(c.SelectIdentity.empty());
    EXPECT_EQ(c.FindByName("Alice"), 3);
    EXPECT_EQ(c.FindByName("alice"), 0);
    EXPECT_EQ(c.FindByKey("{d0}"), 4);
}

// Stands in for a registry in which one identity's key refuses to open.
class Unopenable : public RegistryPrimitives {
  public:
    Unopenable(RegistryPrimitives& real, std::string locked) : r_(real), locked_(locked) {}
    long OpenKey(RegKey p, const std::string& s, std::uint32_t a, RegKey* out) override {
        std::string path = !s.empty() && s.back() == '\\' ? s.substr(0, s.size() - 1) : s;
        return path == locked_ ? kErrorAccessDenied : r_.OpenKey(p, s, a, out);
    }
    long CreateKey(RegKey p, const std::string& s, std::uint32_t a, RegKey* out, bool* c) override {
        return r_.CreateKey(p, s, a, out, c);
    }
    long CloseKey(RegKey k) override { return r_.CloseKey(k); }
    long DeleteKey(RegKey p, const std::string& s) override { return r_.DeleteKey(p, s); }
    long DeleteValue(RegKey k, const std::string& n) override { return r_.DeleteValue(k, n); }
    long EnumKey(RegKey k, std::uint32_t i, char* n, std::uint32_t* c) override {
        return r_.EnumKey(k, i, n, c);
    }
    long EnumValue(RegKey k, std::uint32_t i, char* n, std::uint32_t* c, std::uint32_t* t,
                   std::uint8_t* d, std::uint32_t* b) override {
        return r_.EnumValue(k, i, n, c, t, d, b);
    }
    long QueryValue(RegKey k, const std::string& n, std::uint32_t* t, std::uint8_t* d,
                    std::uint32_t* b) override {
        return r_.QueryValue(k, n, t, d, b);
    }
    long SetValue(RegKey k, const std::string& n, std::uint32_t t, const std::uint8_t* d,
                  std::uint32_t b) override {
        return r_.SetValue(k, n, t, d, b);
    }
    std::uint32_t ExpandEnvironment(const char* s, char* d, std::uint32_t n) override {
        return r_.ExpandEnvironment(s, d, n);
    }

  private:
    RegistryPrimitives& r_;
    std::string locked_;
};

TEST_F(CatalogueTest, UnopenableIdentityIsDroppedButAnErrorNamedOneIsKept) {
    Identity("{1}", "One");
    Identity("{2}", "Locked");
    Identity("{3}", "Error!");
    Unopenable registry(PlatformRegistry(), "Identities\\{2}");
    cProcessItem c(registry);
    EXPECT_EQ(c.IdentitiesID, (std::vector<std::string>{"{1}", "{3}"}));
    EXPECT_EQ(c.Identities, (std::vector<std::string>{"One", "Error!"}));
}

TEST_F(CatalogueTest, DemoProfileListsItsIdentitiesInRegistryOrder) {
    DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    ASSERT_EQ(demo.identities.size(), 3u);
    cProcessItem c;
    EXPECT_EQ(c.Identities, (std::vector<std::string>{"Main Identity", "Anna", "Kids"}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(c.IdentitiesID[i], demo.identities[i].keyName);

    RegistryRoutines r;
    r.hKey = kHkeyCurrentUser;
    for (const auto& id : demo.identities) {
        SCOPED_TRACE(id.displayName);
        const std::string prefix = "Identities\\" + id.keyName + "\\Software\\Microsoft\\";
        r.KeyRoot = prefix + "Outlook Express\\5.0";
        EXPECT_EQ(r.KeyExists(), id.hasMail);
        if (!id.hasMail)
            continue;
        auto entries = r.EnumRegistryValuesEx(kHkeyCurrentUser, r.KeyRoot);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].name, "Store Root");
        EXPECT_EQ(std::get<std::string>(r.GetRegistryValue("Store Root")) + "/", id.storeFolder);
        std::uint32_t type = 0;
        RegKey k;
        ASSERT_EQ(PlatformRegistry().OpenKey(kHkeyCurrentUser, r.KeyRoot, kKeyRead, &k), 0);
        PlatformRegistry().QueryValue(k, "Store Root", &type, nullptr, nullptr);
        PlatformRegistry().CloseKey(k);
        EXPECT_EQ(type, kRegExpandSz);
        for (const char* sub : {"Internet Account Manager\\Accounts\\00000001",
                                "Outlook Express\\5.0\\Rules\\Mail\\000\\Criteria\\000",
                                "Outlook Express\\5.0\\Block Senders\\Mail\\Criteria",
                                "Outlook Express\\5.0\\Signatures\\00000001"}) {
            r.KeyRoot = prefix + sub;
            EXPECT_TRUE(r.KeyExists()) << sub;
        }
        // Store files, a hidden file and a subfolder, all of them real.
        EXPECT_GE(id.storeFiles.size(), 5u);
        for (const auto& f : id.storeFiles)
            EXPECT_GT(fs::file_size(id.storeFolder + f), 4000u) << f;
        EXPECT_TRUE(fs::is_regular_file(id.storeFolder + ".compact.lock"));
        EXPECT_TRUE(fs::is_directory(id.storeFolder + "Old Mail"));
        ASSERT_EQ(id.signatureFiles.size(), 1u);
        r.KeyRoot = prefix + "Outlook Express\\5.0\\Signatures\\00000001";
        EXPECT_EQ(std::get<std::string>(r.GetRegistryValue("file")), id.signatureFiles[0]);
        EXPECT_TRUE(fs::is_regular_file(id.signatureFiles[0]));
    }
    for (const char* key : {"Software\\Microsoft\\Internet Account Manager\\Accounts",
                            "Software\\Microsoft\\MessengerService\\GroupStateCache",
                            "Software\\Microsoft\\MessengerService\\ListCache"}) {
        r.KeyRoot = key;
        EXPECT_TRUE(r.KeyExists()) << key;
    }
    r.KeyRoot = "Software\\Microsoft\\WAB\\WAB4\\Wab File Name";
    EXPECT_EQ(std::get<std::string>(r.GetRegistryValue("")), demo.addressBook);
    EXPECT_TRUE(fs::is_regular_file(demo.addressBook));
    r.hKey = kHkeyLocalMachine;
    r.KeyRoot = "SOFTWARE\\Microsoft\\Outlook Express";
    EXPECT_EQ(std::get<std::string>(r.GetRegistryValue("InstallRoot")), demo.installRoot);

    // Building it again changes nothing.
    std::string before;
    r.hKey = kHkeyCurrentUser;
    ASSERT_TRUE(r.SaveKey("Identities", Dir() + "a.bkr", kHkeyCurrentUser, true, false));
    BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    ASSERT_TRUE(r.SaveKey("Identities", Dir() + "b.bkr", kHkeyCurrentUser, true, false));
    EXPECT_EQ(ReadFile(Dir() + "a.bkr"), ReadFile(Dir() + "b.bkr"));
}

} // namespace
} // namespace mailstow::test
