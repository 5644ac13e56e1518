/*
 * Checks the Wine registry code against a prefix that an installed Wine has made, with Wine's own
 * reg.exe as the second opinion. Each test gets a fresh prefix in its scratch directory and is
 * skipped where Wine is missing. Data goes both ways: values written here are flushed to the files
 * and queried through Wine, then a value added by Wine is read back once its server has stopped.
 * The other test keeps the server running and expects reads to work and writes to be refused.
 */
#include "registry/RegistryRoutines.h"
#include "registry/wine/WineRegistry.h"
#include "support/ScratchTest.h"
#include "support/WinePrefix.h"

#include <gtest/gtest.h>

namespace mailstow::reg::wine {
namespace {

class RealPrefix : public test::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // The skip leaves SetUp before prefix_ is set, and TearDown takes the empty prefix_ as the
        // sign that there is no server to stop.
        if (test::WineLoader().empty())
            GTEST_SKIP() << "Wine is not installed";
        prefix_ = Dir() + "prefix";
        ASSERT_TRUE(test::MakeWinePrefix(prefix_)) << "wineboot made no prefix";
    }
    void TearDown() override {
        if (!prefix_.empty())
            test::StopWineServer(prefix_);
        ScratchTest::TearDown();
    }

    std::string prefix_;
};

TEST_F(RealPrefix, WinebootsFilesComeBackByteForByteAndWineReadsWhatWeWrite) {
    for (const char* name : {"/user.reg", "/system.reg"}) {
        const std::string text = ReadFile(prefix_ + name);
        EXPECT_EQ(WriteWineRegFile(ParseWineRegFile(text, name)), text) << name;
    }
    {
        WineRegistry wine(prefix_);
        RegistryRoutines r(wine);
        r.hKey = kHkeyCurrentUser;
        r.KeyRoot = "Software\\Mailstow Test";
        ASSERT_TRUE(r.CreateKey("Sub"));
        // The literal is split because a hex escape takes in every hex digit after it: \x9f
        // followed directly by e would be read as one longer escape.
        ASSERT_TRUE(r.SetRegistryValue("Text",
                                       std::string("Gr\xc3\xbc\xc3\x9f"
                                                   "e \"q\" \\x"),
                                       kRegSz));
        ASSERT_TRUE(r.SetRegistryValue("Root", std::string("%UserProfile%\\Mail"), kRegExpandSz));
        ASSERT_TRUE(r.SetRegistryValue("Count", std::int32_t{7}, kRegDword));
        ASSERT_TRUE(r.SetRegistryValue("Blob", Bytes{0xde, 0xad}, kRegBinary));
        // The changes must be in the prefix's files before reg.exe runs, as Wine's server loads
        // the registry from there.
        wine.Flush();
    }
    std::string out;
    ASSERT_EQ(test::RunWine(prefix_, "reg query 'HKCU\\Software\\Mailstow Test' /s", &out), 0)
        << out;
    // (reg.exe shows the characters beyond ASCII in the console's code page.)
    EXPECT_NE(out.find("Text    REG_SZ    Gr"), std::string::npos) << out;
    EXPECT_NE(out.find("e \"q\" \\x"), std::string::npos) << out;
    EXPECT_NE(out.find("Root    REG_EXPAND_SZ    %UserProfile%\\Mail"), std::string::npos) << out;
    EXPECT_NE(out.find("Count    REG_DWORD    0x7"), std::string::npos) << out;
    EXPECT_NE(out.find("Blob    REG_BINARY    DEAD"), std::string::npos) << out;
    EXPECT_NE(out.find("HKEY_CURRENT_USER\\Software\\Mailstow Test\\Sub"), std::string::npos)
        << out;

    // And the other way: what Wine writes, once its server has saved it, reads here.
    ASSERT_EQ(test::RunWine(prefix_,
                            "reg add 'HKCU\\Software\\Mailstow Test' /v Added /t REG_MULTI_SZ "
                            "/d 'a\\0b' /f >/dev/null"),
              0);
    test::StopWineServer(prefix_);
    WineRegistry again(prefix_);
    RegKey key = 0;
    ASSERT_EQ(again.OpenKey(kHkeyCurrentUser, "Software\\Mailstow Test", kKeyRead, &key),
              kErrorSuccess);
    char data[16] = {};
    std::uint32_t type = 0, size = sizeof data;
    ASSERT_EQ(again.QueryValue(key, "Added", &type, reinterpret_cast<std::uint8_t*>(data), &size),
              kErrorSuccess);
    EXPECT_EQ(type, kRegMultiSz);
    // reg.exe takes \0 in its argument as the separator between strings. The result is a, nul, b,
    // nul and the nul that ends the list: five bytes.
    EXPECT_EQ(std::string(data, size), std::string("a\0b\0\0", 5));
}

TEST_F(RealPrefix, WhileItsServerRunsThePrefixIsReadAndNotWritten) {
    const std::string before = ReadFile(prefix_ + "/user.reg");
    test::StartWineServer(prefix_);
    // Without a running server, the refusal below would prove nothing.
    ASSERT_TRUE(WineServerRunning(prefix_));
    WineRegistry wine(prefix_);
    RegistryRoutines r(wine);
    EXPECT_FALSE(r.EnumRegistryKeys(kHkeyCurrentUser, "Software").empty());
    r.hKey = kHkeyCurrentUser;
    r.KeyRoot = "Software";
    // A running server holds the registry in memory and saves it over the files, so a key written
    // beside it could be lost.
    EXPECT_FALSE(r.CreateKey("Mailstow Test"));
    EXPECT_EQ(ReadFile(prefix_ + "/user.reg"), before);
    test::StopWineServer(prefix_);
    EXPECT_FALSE(WineServerRunning(prefix_));
}

} // namespace
} // namespace mailstow::reg::wine
