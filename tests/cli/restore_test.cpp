#include "cli/cli_test.h"
#include "environment/DemoProfile.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// The real mailstow-cli: demo profile, backup, remove what it holds, restore.
class CliRestore : public CliTest {
  protected:
    std::string Export(const std::string& key) {
        const std::string file = Dir() + "export.bkr";
        fs::remove(file);
        Result r = Cli("reg export " + Quote(key) + " " + Quote(file));
        return r.status == 0 ? ReadFile(file) : "";
    }
};

TEST_F(CliRestore, DemoProfileComesBack) {
    ASSERT_EQ(Cli("demo-profile " + Quote(Dir() + "demo")).status, 0);
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", &reg::PlatformRegistry());
    const std::string archive = Dir() + "demo.msw";
    const std::string pw = WriteFile("pw.txt", "Open Sesame\n");
    Result b = Cli("backup " + Quote(archive) + " --password-file " + Quote(pw));
    ASSERT_EQ(b.status, 0) << b.err;

    std::vector<std::string> keys = {"HKCU\\Software\\Microsoft\\Internet Account Manager",
                                     "HKCU\\Software\\Microsoft\\MessengerService"};
    for (const auto& id : demo.identities)
        if (id.hasMail)
            for (const char* tail :
                 {"Internet Account Manager", "Outlook Express\\5.0\\Rules",
                  "Outlook Express\\5.0\\Block Senders", "Outlook Express\\5.0\\Signatures"})
                keys.push_back("HKCU\\Identities\\" + id.keyName + "\\Software\\Microsoft\\" +
                               tail);
    std::vector<std::string> before;
    for (const auto& k : keys)
        before.push_back(Export(k));
    std::map<std::string, std::string> files;
    for (const auto& id : demo.identities)
        for (const auto& f : id.storeFiles)
            files[id.storeFolder + f] = ReadFile(id.storeFolder + f);
    files[demo.addressBook] = ReadFile(demo.addressBook);

    for (const auto& k : keys)
        ASSERT_EQ(Cli("reg delete " + Quote(k) + " /f").status, 0) << k;
    for (const auto& [file, bytes] : files)
        fs::remove(file);

    Result wrong = Cli("restore " + Quote(archive) + " --password-file " +
                       Quote(WriteFile("bad.txt", "nope\n")));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("Incorrect backup file or password"), std::string::npos) << wrong.err;

    Result r = Cli("restore " + Quote(archive) + " --password-file " + Quote(pw));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Your Outlook Express data has been restored successfully!"),
              std::string::npos);
    EXPECT_NE(r.err.find("Extracting data..."), std::string::npos) << r.err;
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(Export(keys[i]), before[i]) << keys[i];
    for (const auto& [file, bytes] : files)
        EXPECT_EQ(ReadFile(file), bytes) << file;
}

TEST_F(CliRestore, MapsAndRefusals) {
    ASSERT_EQ(Cli("demo-profile " + Quote(Dir() + "demo")).status, 0);
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", &reg::PlatformRegistry());
    const std::string archive = Dir() + "demo.msw";
    ASSERT_EQ(Cli("backup " + Quote(archive)).status, 0);
    const auto& first = demo.identities[0].hasMail ? demo.identities[0] : demo.identities[1];

    EXPECT_EQ(
        Cli("restore " + Quote(archive) + " --map " + Quote(first.displayName + "=Nobody")).status,
        1);
    EXPECT_EQ(Cli("restore " + Quote(archive) + " --map x").status, 2);
    EXPECT_EQ(Cli("restore").status, 2);
    EXPECT_EQ(Cli("restore " + Quote(WriteFile("junk.msw", "junk"))).status, 1);

    Result r = Cli("restore " + Quote(archive) + " --map " +
                   Quote(first.displayName + "=" + first.displayName + ":0,0,0,1,0,0"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rules"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not restored"), std::string::npos) << r.out;
}

} // namespace
} // namespace mailstow::test
