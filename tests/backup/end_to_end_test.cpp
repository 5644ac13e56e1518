/*
 * Backs up every demo identity that has mail, then opens the archive with unzip and Python's
 * zipfile, so that a mistake shared by the engine's writer and reader would still show.
 * ExpectedLayout works out the member names on its own, and the test compares them with what
 * Members lists. The password, the ZIP comment, the IdList.lst records and one store file are then
 * checked in turn. Both outside tools must be installed for the test to pass.
 */
#include "BackupFixture.h"
#include "backup/id_list.h"
#include "environment/DemoProfile.h"
#include "util/codec.h"
#include "util/path.h"

#include <filesystem>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

class DemoBackup : public BackupFixture {};

// What the demo user's archive must hold, worked out from the profile and the
// registry rather than from the engine.
std::multiset<std::string> ExpectedLayout(const DemoProfile& demo, reg::RegistryPrimitives& r) {
    // These shared members are expected once, however many identities are chosen. A multiset keeps
    // duplicates, so a member listed twice fails the comparison.
    std::multiset<std::string> names = {"IdList.lst", "Comment.lst", "GroupState.bkr",
                                        "UserList.bkr", path::FileName(demo.addressBook)};
    reg::RegistryRoutines routines(r);
    for (const auto& id : demo.identities) {
        if (!id.hasMail)
            continue;
        const std::string k = id.keyName + "/";
        routines.hKey = reg::kHkeyCurrentUser;
        routines.KeyRoot =
            "Identities\\" + id.keyName + "\\Software\\Microsoft\\Internet Account Manager";
        // Subkey stays empty for the signature reads below, which change only KeyRoot.
        routines.Subkey.clear();
        if (routines.KeyExists())
            names.insert(k + "Accounts.bkr");
        // These dumps are expected whether or not their registry keys exist, while Accounts.bkr
        // above depends on its key.
        for (const char* dump : {"Rules.bkr", "Blocked.bkr", "Signatures.bkr"})
            names.insert(k + dump);
        for (const auto& f : id.storeFiles)
            names.insert(k + f);
        const std::string sigKey =
            "Identities\\" + id.keyName + "\\Software\\Microsoft\\Outlook Express\\5.0\\Signatures";
        for (const auto& sub : routines.EnumRegistryKeys(reg::kHkeyCurrentUser, sigKey)) {
            routines.KeyRoot = sigKey + "\\" + sub;
            const std::string file =
                reg::ValueText(routines.GetRegistryValue("file", std::string()));
            // A signature counts only when its registered path equals one of the profile's
            // signature files exactly. The member goes under the signature's subkey, without the
            // folders of the path.
            for (const auto& sigFile : id.signatureFiles)
                if (sigFile == file)
                    names.insert(k + sub + "/" + path::FileName(file));
        }
    }
    return names;
}

TEST_F(DemoBackup, InfoZipAndPythonReadTheArchive) {
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", Registry());
    std::vector<std::pair<std::string, std::string>> selection;
    for (const auto& id : demo.identities)
        if (id.hasMail)
            selection.emplace_back(id.keyName, "1,1,1,1,1,1");
    // With one identity alone, a mix-up between identity folders could not show.
    ASSERT_GE(selection.size(), 2u);
    cProcessItem catalogue = Choose(selection);
    ScriptedPrompter prompter;
    const std::string archive = Dir() + "demo backup.msw";
    const std::string password = "Open Sesame";
    const std::string comment = "Weekly backup \xE2\x80\x94 caf\xC3\xA9";
    ASSERT_TRUE(Backup(catalogue, archive, prompter, password, comment));
    EXPECT_TRUE(prompter.boxes.empty());

    std::string out;
    EXPECT_EQ(RunCommand("unzip -t -P " + Quote(password) + " " + Quote(archive) + " 2>&1", &out),
              0)
        << out;
    // A wrong password has to fail, or the test above would also pass on an unencrypted archive.
    EXPECT_NE(RunCommand("unzip -t -P wrong " + Quote(archive) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(Members(archive), ExpectedLayout(demo, Registry()));

    // The comment as the ZIP file comment, in the ANSI code page.
    out.clear();
    // Only the ASCII start is looked for, since the display of other characters may vary; the raw
    // bytes are compared below.
    RunCommand("unzip -z " + Quote(archive), &out);
    EXPECT_NE(out.find("Weekly backup "), std::string::npos) << out;
    out.clear();
    RunCommand(Python() +
                   " -c 'import sys,zipfile\n"
                   "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).comment)' " +
                   Quote(archive),
               &out);
    EXPECT_EQ(out, codec::ToAnsi(comment));

    // Python reads the records by their tag and length.
    out.clear();
    // Each step reads a tag and a little-endian 16-bit length n, then n bytes of which the last is
    // the terminating zero, and moves on by 4+n. A failed assert gives a non-zero exit status,
    // which the ASSERT_EQ catches.
    const std::string script =
        "import struct,sys,zipfile\n"
        "b=zipfile.ZipFile(sys.argv[1]).read('IdList.lst',pwd=sys.argv[2].encode())\n"
        "i=0\n"
        "while i<len(b):\n"
        "  t,n=struct.unpack('<HH',b[i:i+4]); assert t==8\n"
        "  s=b[i+4:i+4+n]; assert s[-1:]==b'\\0'\n"
        "  print('|'.join(x.decode('cp1252') for x in s[:-1].split(b'\\x01')))\n"
        "  i+=4+n\n";
    ASSERT_EQ(
        RunCommand(Python() + " -c " + Quote(script) + " " + Quote(archive) + " " + Quote(password),
                   &out),
        0);
    std::string expected;
    for (size_t i = 0; i < catalogue.IdentitiesID.size(); ++i)
        if (catalogue.SelectIdentity[i])
            expected +=
                catalogue.Identities[i] + "|" + catalogue.IdentitiesID[i] + "|1,1,1,1,1,1\n";
    EXPECT_EQ(out, expected);

    // Store files byte for byte.
    const auto& first = demo.identities[0].hasMail ? demo.identities[0] : demo.identities[1];
    ASSERT_FALSE(first.storeFiles.empty());
    EXPECT_EQ(Member(archive, first.keyName + "/" + first.storeFiles[0], password),
              ReadFile(first.storeFolder + first.storeFiles[0]));
}

} // namespace
} // namespace mailstow::test
