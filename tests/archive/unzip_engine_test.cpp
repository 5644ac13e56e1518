// What a hostile archive can make the reader do: members that write more or less
// than they declare, compression bombs, and more members than are read.
#include "ArchiveFixture.h"
#include "archive/reader/cUnzip.h"
#include "archive/reader/unzip_engine.h"
#include "support/PeakMemory.h"
#include "util/Error.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;
using unzipengine::kExpansionAllowance;
using unzipengine::kMaxExpansion;
using unzipengine::kMaxMembers;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class HostileArchiveTest : public ArchiveFixture {
  protected:
    // Runs a Python script with the scratch folder as its argument.
    void Python(const std::string& script) {
        std::string file =
            WriteFile("make.py", "import sys, zipfile, struct\nd = sys.argv[1]\n" + script);
        ASSERT_EQ(RunCommand("python3 " + Quote(file) + " " + Quote(Dir())), 0);
    }
    // Lists and extracts every member into out/; true when all came out.
    bool ExtractAll(const std::string& archive, UnzipRecorder& rec) {
        cUnzip u;
        List(u, archive, &rec);
        u.SetUseFolderNames(true);
        u.SetUnzipFolder(Dir() + "out");
        return !u.Unzip();
    }
    std::vector<std::string> Extracted() {
        std::vector<std::string> names;
        for (const auto& [name, digest] : Tree(Dir() + "out"))
            names.push_back(name);
        return names;
    }
};

// The sizes a member declares are what was listed and planned for: a member
// whose data is longer or shorter fails, and leaves no file, not even part.
TEST_F(HostileArchiveTest, AMemberIsHeldToItsDeclaredSize) {
    struct Case {
        int declared;
        const char* message;
    };
    const Case cases[] = {{10, "larger than its declared size of 10 bytes"},
                          {100000, "shorter than its declared size of 100000 bytes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        fs::remove_all(Dir() + "out");
        // The data and its CRC are right; only the size fields lie.
        Python("data = bytes(range(256)) * 27\n"
               "with zipfile.ZipFile(d + 'lie.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    z.writestr('ok.txt', b'fine')\n"
               "    z.writestr('lie.bin', data)\n"
               "b = bytearray(open(d + 'lie.zip', 'rb').read())\n"
               "i = zipfile.ZipFile(d + 'lie.zip').getinfo('lie.bin')\n"
               "struct.pack_into('<I', b, i.header_offset + 22, " +
               std::to_string(c.declared) +
               ")\n"
               "cd = b.rfind(b'PK\\x01\\x02')\n"
               "struct.pack_into('<I', b, cd + 24, " +
               std::to_string(c.declared) +
               ")\n"
               "open(d + 'lie.zip', 'wb').write(b)\n");
        UnzipRecorder rec;
        EXPECT_FALSE(ExtractAll("lie.zip", rec));
        EXPECT_TRUE(rec.Said(c.message)) << testing::PrintToString(rec.messages);
        EXPECT_EQ(Extracted(), std::vector<std::string>{"ok.txt"});
        // No temporary file of the failed member stays behind either.
        EXPECT_EQ(std::distance(fs::directory_iterator(Dir() + "out"), fs::directory_iterator()),
                  1);
    }
}

// A member that expands more than kMaxExpansion-fold is not extracted; nor are
// members past kMaxExpansion times the archive's size together, which small
// members that each stay under the allowance can reach only with a compressor
// stronger than deflate (or by sharing data). bzip2 makes both from zeros.
TEST_F(HostileArchiveTest, CompressionBombsAreNotExtracted) {
    Python("with zipfile.ZipFile(d + 'one.zip', 'w', zipfile.ZIP_BZIP2) as z:\n"
           "    z.writestr('small.bin', bytes(1 << 20))\n"
           "    z.writestr('bomb.bin', bytes(64 << 20))\n"
           "with zipfile.ZipFile(d + 'many.zip', 'w', zipfile.ZIP_BZIP2) as z:\n"
           "    for i in range(100):\n"
           "        z.writestr('m%03d.bin' % i, bytes(1 << 20))\n");
    UnzipRecorder one;
    EXPECT_FALSE(ExtractAll("one.zip", one));
    EXPECT_TRUE(one.Said("\"bomb.bin\": it would expand more than " +
                         std::to_string(kMaxExpansion) + "-fold"))
        << testing::PrintToString(one.messages);
    EXPECT_EQ(Extracted(), std::vector<std::string>{"small.bin"});

    fs::remove_all(Dir() + "out");
    const std::uint64_t archive = fs::file_size(Dir() + "many.zip");
    const std::uint64_t budget = archive * kMaxExpansion + kExpansionAllowance;
    UnzipRecorder many;
    EXPECT_FALSE(ExtractAll("many.zip", many));
    EXPECT_TRUE(many.Said("the members would expand to more than " + std::to_string(kMaxExpansion) +
                          " times the archive's size"))
        << testing::PrintToString(many.messages);
    // Members in order until the next would pass the budget.
    EXPECT_EQ(Extracted().size(), budget / (1 << 20));
    EXPECT_LT(Extracted().size(), 100u);
}

// Deflate's best, a big file of zeros, is what a backup of a preallocated store can
// hold: it must always come back.
TEST_F(HostileArchiveTest, DeflatedZerosAreNeverTakenForABomb) {
    Python("with zipfile.ZipFile(d + 'zeros.zip', 'w', zipfile.ZIP_DEFLATED,\n"
           "                     compresslevel=9) as z:\n"
           "    z.writestr('a.dbx', bytes(8 << 20))\n"
           "    z.writestr('b.dbx', bytes(8 << 20))\n");
    UnzipRecorder rec;
    EXPECT_TRUE(ExtractAll("zeros.zip", rec)) << testing::PrintToString(rec.messages);
    EXPECT_EQ(Extracted(), (std::vector<std::string>{"a.dbx", "b.dbx"}));
    EXPECT_EQ(fs::file_size(Dir() + "out/a.dbx"), 8u << 20);
}

// A member with a compression or encryption method nobody knows is skipped as
// unsupported, without asking libzip to open it (which leaked memory doing so),
// with or without a password at hand.
TEST_F(HostileArchiveTest, MembersOfUnknownMethodsAreSkipped) {
    for (int flags : {0, 0xFFFF}) {
        SCOPED_TRACE(flags);
        fs::remove_all(Dir() + "out");
        Python("with zipfile.ZipFile(d + 'odd.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    z.writestr('ok.txt', b'fine')\n"
               "    z.writestr('odd.bin', b'data' * 50)\n"
               "b = bytearray(open(d + 'odd.zip', 'rb').read())\n"
               "i = zipfile.ZipFile(d + 'odd.zip').getinfo('odd.bin')\n"
               "cd = b.rfind(b'PK\\x01\\x02')\n"
               "for at in (i.header_offset + 6, cd + 8):\n"
               "    struct.pack_into('<HH', b, at, " +
               std::to_string(flags) +
               ", 0xFFFF)\n"
               "open(d + 'odd.zip', 'wb').write(b)\n");
        UnzipRecorder rec;
        rec.passwords = {"secret", "secret", "secret"};
        EXPECT_FALSE(ExtractAll("odd.zip", rec));
        EXPECT_TRUE(rec.Said("odd.bin  unsupported")) << testing::PrintToString(rec.messages);
        EXPECT_EQ(Extracted(), std::vector<std::string>{"ok.txt"});
    }
}

// A central directory of count members that all share one stored entry, with
// Zip64 end records past 65535 members: what a reader lists, made in moments.
std::string SharedEntryArchive(std::uint64_t count) {
    std::string out;
    auto le = [&out](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t crc = 0x8CDC1683; // of "x"
    out += "PK\x03\x04";
    le(20, 2), le(0, 2), le(0, 2), le(0, 2), le(0x21, 2), le(crc, 4), le(1, 4), le(1, 4);
    le(1, 2), le(0, 2);
    out += "mx";
    const std::uint64_t cdStart = out.size();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = "d/" + std::to_string(i);
        out += "PK\x01\x02";
        le(20, 2), le(20, 2), le(0, 2), le(0, 2), le(0, 2), le(0x21, 2), le(crc, 4), le(1, 4);
        le(1, 4), le(name.size(), 2), le(0, 2), le(0, 2), le(0, 2), le(0, 2), le(0, 4), le(0, 4);
        out += name;
    }
    const std::uint64_t cdSize = out.size() - cdStart;
    const std::uint64_t zip64End = out.size();
    out += "PK\x06\x06";
    le(44, 8), le(45, 2), le(45, 2), le(0, 4), le(0, 4), le(count, 8), le(count, 8);
    le(cdSize, 8), le(cdStart, 8);
    out += "PK\x06\x07";
    le(0, 4), le(zip64End, 8), le(1, 4);
    out += "PK\x05\x06";
    le(0, 2), le(0, 2), le(0xFFFF, 2), le(0xFFFF, 2), le(0xFFFFFFFF, 4), le(0xFFFFFFFF, 4);
    le(0, 2);
    return out;
}

// Up to kMaxMembers members are listed in little memory; an archive of more is
// refused, saying so, before its members are read.
TEST_F(HostileArchiveTest, MemberCountsAreBounded) {
    WriteFile("most.zip", SharedEntryArchive(kMaxMembers));
    cUnzip most;
    std::optional<std::uint64_t> growth = PeakGrowth([&] { List(most, "most.zip"); });
    EXPECT_EQ(most.FileCount(), static_cast<long>(kMaxMembers));
    EXPECT_EQ(most.Filename(kMaxMembers), std::to_string(kMaxMembers - 1));
    // (The sanitizers' own bookkeeping would count here.)
    if (growth && !kSanitized) {
        EXPECT_LT(*growth, std::uint64_t{64} << 20);
    }

    WriteFile("more.zip", SharedEntryArchive(kMaxMembers + 1));
    cUnzip more;
    try {
        List(more, "more.zip");
        ADD_FAILURE() << "listed " << more.FileCount();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("has 100001 members; archives of more than 100000 "
                                             "members are not read"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(more.FileCount(), 0);
}

} // namespace
} // namespace mailstow::test
