/*
 * Checks that restore puts back what backup saved, and that it reports what it cannot restore. The
 * tests create a demo profile with the tool, then either back it up or build an archive by hand
 * with short Python scripts, which allows contents that backup would not write. After the restore
 * they compare registry dumps and file bytes, or look at messages, file modes and progress lines.
 * The hand-made archives need an IdList.lst member, because restore learns from it which
 * identities they hold.
 */
#include "cli/CliFixture.h"
#include "environment/DemoProfile.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// The real mailstow-cli: demo profile, backup, remove what it holds, restore.
class CliRestore : public CliFixture {
  protected:
    // The tool's home is the scratch folder: signature files may go there, and the
    // documents folder is the scratch folder's.
    void SetUp() override {
        // The fixture's own preparation comes first, as the scratch folder has to exist before it
        // can serve as the home.
        CliFixture::SetUp();
        HomeInScratch();
    }
    // An archive made with Python's zipfile, members stored; a member named in
    // corrupt gets one byte of its data flipped.
    std::string Zip(const std::string& name, const std::vector<std::string>& members,
                    const std::string& corrupt = "") {
        const std::string zip = Dir() + name;
        // Names are pasted into Python literals in single quotes, so they must be plain ASCII
        // without quotes or backslashes.
        std::string script = "import zipfile\n"
                             "z = zipfile.ZipFile('" +
                             zip + "', 'w')\n";
        for (const auto& m : members)
            script += "z.writestr('" + m + "', b'data of " + m + " ' * 20)\n";
        // Closing writes the archive's directory, which the lookup below and any reader depend on.
        script += "z.close()\n";
        // Finds the data through the member's local header: 30 fixed bytes, then the name and an
        // extra field whose lengths stand at offsets 26 and 28. For a 10-byte name and no extra
        // field the data starts at o + 40, and the byte at o + 43 is inverted. The sizes stay
        // right and the checksum no longer fits.
        if (!corrupt.empty())
            script += "i = zipfile.ZipFile('" + zip + "').getinfo('" + corrupt +
                      "')\n"
                      "d = bytearray(open('" +
                      zip +
                      "', 'rb').read())\n"
                      "o = i.header_offset\n"
                      "s = o + 30 + int.from_bytes(d[o+26:o+28], 'little') + "
                      "int.from_bytes(d[o+28:o+30], 'little')\n"
                      "d[s + 3] ^= 0xFF\n"
                      "open('" +
                      zip + "', 'wb').write(d)\n";
        const std::string py = WriteFile(name + ".py", script);
        EXPECT_EQ(RunCommand("python3 " + Quote(py)), 0);
        return zip;
    }
    // Returns the dump of a key, or an empty string if the export fails. The old file is removed
    // first, so a leftover from an earlier call can be neither returned nor cause a question about
    // overwriting.
    std::string Export(const std::string& key) {
        const std::string file = Dir() + "export.bkr";
        fs::remove(file);
        Result r = Cli("reg export " + Quote(key) + " " + Quote(file));
        return r.status == 0 ? ReadFile(file) : "";
    }
};

TEST_F(CliRestore, DemoProfileComesBack) {
    ASSERT_EQ(Cli("demo-profile " + Quote(Dir() + "demo")).status, 0);
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    const std::string archive = Dir() + "demo.msw";
    const std::string pw = WriteFile("pw.txt", "Open Sesame\n");
    Result b = Cli("backup " + Quote(archive) + " --password-file " + Quote(pw));
    ASSERT_EQ(b.status, 0) << b.err;

    // Two keys belong to the user as a whole; the four added for each identity with mail lie under
    // its own key.
    std::vector<std::string> keys = {"HKCU\\Software\\Microsoft\\Internet Account Manager",
                                     "HKCU\\Software\\Microsoft\\MessengerService"};
    for (const auto& id : demo.identities)
        if (id.hasMail)
            for (const char* tail :
                 {"Internet Account Manager", "Outlook Express\\5.0\\Rules",
                  "Outlook Express\\5.0\\Block Senders", "Outlook Express\\5.0\\Signatures"})
                keys.push_back("HKCU\\Identities\\" + id.keyName + "\\Software\\Microsoft\\" +
                               tail);
    // Runs parallel to keys: entry i holds the dump of keys[i], which the comparison at the end
    // relies on.
    std::vector<std::string> before;
    for (const auto& k : keys)
        before.push_back(Export(k));
    // Maps each full path to its bytes, and later also serves as the list of files to delete.
    // Folder and name are joined directly, so storeFolder has to end in a separator.
    std::map<std::string, std::string> files;
    for (const auto& id : demo.identities)
        for (const auto& f : id.storeFiles)
            files[id.storeFolder + f] = ReadFile(id.storeFolder + f);
    files[demo.addressBook] = ReadFile(demo.addressBook);

    // Everything saved has to be gone before the restore, or the comparisons would succeed even if
    // it did nothing.
    for (const auto& k : keys)
        ASSERT_EQ(Cli("reg delete " + Quote(k) + " /f").status, 0) << k;
    for (const auto& [file, bytes] : files)
        fs::remove(file);

    // Tried while keys and files are missing and before the proper restore, which must still work
    // afterwards.
    Result wrong = Cli("restore " + Quote(archive) + " --password-file " +
                       Quote(WriteFile("bad.txt", "nope\n")));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("Incorrect backup file or password"), std::string::npos) << wrong.err;

    Result r = Cli("restore " + Quote(archive) + " --password-file " + Quote(pw));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Your Outlook Express data has been restored successfully!"),
              std::string::npos);
    // Progress goes to standard error, while the result and the mapping lines go to standard
    // output.
    EXPECT_NE(r.err.find("Extracting data..."), std::string::npos) << r.err;
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(Export(keys[i]), before[i]) << keys[i];
    for (const auto& [file, bytes] : files)
        EXPECT_EQ(ReadFile(file), bytes) << file;
}

TEST_F(CliRestore, MapsAndRefusals) {
    ASSERT_EQ(Cli("demo-profile " + Quote(Dir() + "demo")).status, 0);
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    const std::string archive = Dir() + "demo.msw";
    ASSERT_EQ(Cli("backup " + Quote(archive)).status, 0);
    // Relies on one of the first two identities having mail. The other could not be restored from,
    // as backup leaves it out.
    const auto& first = demo.identities[0].hasMail ? demo.identities[0] : demo.identities[1];

    EXPECT_EQ(
        Cli("restore " + Quote(archive) + " --map " + Quote(first.displayName + "=Nobody")).status,
        1);
    // A mapping without an equals sign is malformed, hence 2; an unknown target in a well-formed
    // one gives 1.
    EXPECT_EQ(Cli("restore " + Quote(archive) + " --map x").status, 2);
    EXPECT_EQ(Cli("restore").status, 2);
    EXPECT_EQ(Cli("restore " + Quote(WriteFile("junk.msw", "junk"))).status, 1);

    // Maps the identity to itself but selects the rules alone, so the other saved contents have to
    // be reported as not restored.
    Result r = Cli("restore " + Quote(archive) + " --map " +
                   Quote(first.displayName + "=" + first.displayName + ":0,0,0,1,0,0"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rules"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not restored"), std::string::npos) << r.out;
}

TEST_F(CliRestore, AnEmptyIdentityListIsExplained) {
    const std::string zip = Dir() + "empty.msw";
    // The member exists but has zero bytes, which is a different case from an archive without an
    // identity list.
    const std::string py =
        WriteFile("empty.py", "import zipfile\nwith zipfile.ZipFile('" + zip +
                                  "', 'w') as z:\n    z.writestr('IdList.lst', b'')\n");
    ASSERT_EQ(RunCommand("python3 " + Quote(py)), 0);
    Result r = Cli("restore " + Quote(zip));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("identity list"), std::string::npos) << r.err;
}

// An identity list of 64 MiB of zero bytes packs into 64 KB: list and restore
// refuse it by its declared size, before extracting anything.
TEST_F(CliRestore, AHugeIdentityListIsRefusedUnread) {
    const std::string zip = Dir() + "huge.msw";
    const std::string py =
        WriteFile("huge.py", "import zipfile\nwith zipfile.ZipFile('" + zip +
                                 "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "    z.writestr('IdList.lst', bytes(64 << 20))\n");
    ASSERT_EQ(RunCommand("python3 " + Quote(py)), 0);
    // Makes sure that the member really was compressed; otherwise this would merely test a large
    // file.
    ASSERT_LT(fs::file_size(zip), 1u << 20);
    for (const char* command : {"list ", "restore "}) {
        SCOPED_TRACE(command);
        Result r = Cli(command + Quote(zip));
        EXPECT_EQ(r.status, 1);
        // 64 << 20 is 67108864, the size stated in the archive's directory.
        EXPECT_NE(r.err.find("The identity list of this backup is 67108864 bytes long"),
                  std::string::npos)
            << r.err;
        // Nothing was written to the temporary folder.
        std::uintmax_t written = 0;
        // Adds up the bytes of regular files, so an empty working folder would not count as a
        // failure.
        for (const auto& e : fs::recursive_directory_iterator(TempPath()))
            if (e.is_regular_file())
                written += e.file_size();
        EXPECT_EQ(written, 0u);
    }
}

TEST_F(CliRestore, MembersThatFailToExtractAreNamed) {
    ASSERT_EQ(Cli("demo-profile " + Quote(Dir() + "demo")).status, 0);
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    const auto& first = demo.identities[0].hasMail ? demo.identities[0] : demo.identities[1];
    // IdList.lst: one record "name\x01key\x01flags" for the first identity.
    const std::string idList = Dir() + "IdList.lst";
    {
        std::ofstream out(idList, std::ios::binary);
        // The control characters are inserted as single chars, because inside a literal a hex
        // escape would swallow following letters that are hex digits. The first flag selects
        // messages alone, and the zero byte ends the record.
        out << first.displayName << '\x01' << first.keyName << '\x01' << "1,0,0,0,0,0" << '\0';
    }
    // Both members are made the same way and one is damaged, so the intact one shows that the
    // error is tied to a single file.
    const std::string zip =
        Zip("bad.msw", {first.keyName + "/Inbox.dbx", first.keyName + "/Sent.dbx"},
            first.keyName + "/Sent.dbx");
    // Mode 'a' adds the list to the finished archive without touching the damaged member.
    const std::string add =
        WriteFile("add.py", "import zipfile\nwith zipfile.ZipFile('" + zip +
                                "', 'a') as z:\n    z.write('" + idList + "', 'IdList.lst')\n");
    ASSERT_EQ(RunCommand("python3 " + Quote(add)), 0);
    Result r = Cli("restore " + Quote(zip));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("not extracted: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Sent.dbx"), std::string::npos) << r.err;
    // Naming an intact file would send the user looking for a loss that did not happen.
    EXPECT_EQ(r.err.find("Inbox.dbx"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("There is at least one error"), std::string::npos) << r.out;
}

// The extraction threads and the main thread ask for new files' modes at once; the
// process's mask must hold for every file and folder the restore makes.
TEST_F(CliRestore, ARestoreOfManyMembersKeepsTheUsersMask) {
    ASSERT_EQ(Cli("demo-profile " + Quote(Dir() + "demo")).status, 0);
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    const auto& first = demo.identities[0].hasMail ? demo.identities[0] : demo.identities[1];
    const std::string idList = Dir() + "IdList.lst";
    {
        std::ofstream out(idList, std::ios::binary);
        out << first.displayName << '\x01' << first.keyName << '\x01' << "1,0,0,0,0,0" << '\0';
    }
    std::vector<std::string> members;
    // A thousand small files give the threads many chances to overlap; with a few members a clash
    // would rarely show.
    for (int i = 0; i < 1000; ++i)
        members.push_back(first.keyName + "/Folder" + std::to_string(i) + ".dbx");
    const std::string zip = Zip("many.msw", members);
    const std::string add =
        WriteFile("add.py", "import zipfile\nwith zipfile.ZipFile('" + zip +
                                "', 'a') as z:\n    z.write('" + idList + "', 'IdList.lst')\n");
    ASSERT_EQ(RunCommand("python3 " + Quote(add)), 0);
    const std::string store = first.storeFolder;
    // Sets a known mask and remembers the caller's, which the last line puts back.
    const mode_t old = umask(022);
    // The last round repeats the first mask after the strict one, so a mode carried over from the
    // 077 round would not go unnoticed.
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(022)}) {
        SCOPED_TRACE(mask);
        // Existing files would keep their old modes, so the folder has to be made anew in every
        // round.
        fs::remove_all(store);
        umask(mask); // the child's, as a user's shell would have it
        Result r = Cli("restore " + Quote(zip));
        // Back to the usual mask at once, so that what the test itself creates does not depend on
        // the round.
        umask(022);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::size_t seen = 0;
        std::vector<std::string> open;
        // An entry is wrong if it has any permission bit that the mask forbids: mode 0644 under
        // mask 077 leaves 044, while 0600 leaves 0.
        for (const auto& e : fs::recursive_directory_iterator(store)) {
            ++seen;
            if ((static_cast<mode_t>(e.symlink_status().permissions()) & mask) != 0)
                open.push_back(e.path().string());
        }
        // Exactly the archive's members: a lost file or a leftover temporary one changes the
        // count.
        EXPECT_EQ(seen, 1000u);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(open.empty()) << open.size() << " entries, the first " << open.front();
        // The iterator visits what is inside the folder but not the folder itself.
        EXPECT_EQ(static_cast<mode_t>(fs::status(store).permissions()) & mask, 0u);
    }
    umask(old);
}

TEST_F(CliRestore, ProgressIsShownForEveryStep) {
    ASSERT_EQ(Cli("demo-profile " + Quote(Dir() + "demo")).status, 0);
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    const std::string archive = Dir() + "demo.msw";
    ASSERT_EQ(Cli("backup " + Quote(archive)).status, 0);
    // Keeps the order of the profile, in which restore is expected to take the identities.
    std::vector<std::string> restored;
    for (const auto& id : demo.identities)
        if (id.hasMail)
            restored.push_back(id.displayName);
    ASSERT_FALSE(restored.empty());
    const std::vector<std::string> steps = {"Extracting data...", "Restoring Registry data...",
                                            "Restoring Outlook Express Data Files..."};

    // On a terminal: under each identity, one line per step with its bar redrawn in place.
    const Result shown = OnTerminal("restore " + Quote(archive));
    ASSERT_EQ(shown.status, 0) << shown.out;
    const std::vector<std::string> lines = TerminalLines(shown.out);
    std::vector<std::string> headings;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string heading = "Restoring identity: ";
        // Searching backwards from position 0 is a test for a prefix, so other lines are skipped.
        if (lines[i].rfind(heading, 0) != 0)
            continue;
        headings.push_back(lines[i].substr(heading.size()));
        // The three lines after the heading are read by index and have to exist.
        ASSERT_LT(i + steps.size(), lines.size()) << shown.out;
        for (size_t step = 0; step < steps.size(); ++step) {
            SCOPED_TRACE(headings.back() + ": " + steps[step]);
            const std::vector<Drawing> drawings = Drawings(lines[i + 1 + step]);
            ASSERT_FALSE(drawings.empty()) << shown.out;
            // Here the bar follows from the whole percentage: 50% gives 15 cells, 99% gives 2970 /
            // 100 = 29, and 30 cells appear at 100% alone.
            for (const Drawing& d : drawings) {
                EXPECT_EQ(d.caption, "  " + steps[step]);
                // Whole percentages: the bar holds 30 cells for 100%, rounded down.
                EXPECT_EQ(d.filled, d.percent * 30 / 100) << d.percent << "%";
            }
        }
        // The heading is line i and the steps follow it, so i + 3 is the line of the third step.
        const Drawing last = Drawings(lines[i + steps.size()]).back();
        EXPECT_EQ(last.filled, 30);
        EXPECT_EQ(last.percent, 100);
    }
    // Catches a missing, repeated or reordered heading, and also the case that the loop found
    // none.
    EXPECT_EQ(headings, restored) << shown.out;

    // Elsewhere the steps are plain lines.
    const Result plain = Cli("restore " + Quote(archive));
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string expected;
    for (const std::string& name : restored) {
        expected += "Restoring identity: " + name + "\n";
        for (const std::string& step : steps)
            expected += "  " + step + "\n";
    }
    // Comparing the whole text leaves no room for bar drawings or carriage returns when standard
    // error is not a terminal.
    EXPECT_EQ(plain.err, expected);
}

} // namespace
} // namespace mailstow::test
