// Registry dump files: the writer's exact bytes and the reader's rules.
#include "RegistryFixture.h"

#include "util/Error.h"

namespace mailstow::test {
namespace {

using namespace reg;
using namespace std::string_literals;

const std::string kNul(1, '\0');
const std::string kHead = "Mailstow Registry File\r\n\r\n";
const std::string kRoot = "[HKEY_CURRENT_USER\\<%MailstowKeyName%>";

class DumpTest : public RegistryFixture {
  protected:
    RegistryRoutines Reg(const std::string& keyRoot = "") {
        RegistryRoutines r;
        r.hKey = kHkeyCurrentUser;
        r.KeyRoot = keyRoot;
        return r;
    }
    // Saves Base()\rel and returns the file's bytes.
    std::string Save(const std::string& rel) {
        std::string file = Dir() + "dump.bkr";
        RegistryRoutines r = Reg(At(rel));
        EXPECT_TRUE(r.SaveKey(At(rel), file, kHkeyCurrentUser, true, false));
        return ReadFile(file);
    }
    bool Restore(const std::string& bytes, const std::string& targetRel) {
        std::string file = WriteFile("in.bkr", bytes);
        RegistryRoutines r = Reg();
        return r.RestoreKey(At(targetRel), file, kHkeyCurrentUser);
    }
    std::string Raw(const std::string& rel, const std::string& name, std::uint32_t* type) {
        std::string bytes;
        EXPECT_TRUE(GetRaw(At(rel), name, type, &bytes)) << rel << " " << name;
        return bytes;
    }
    // Every key and value below a key, as text, for comparing whole subtrees.
    std::string Snapshot(const std::string& key) {
        RegistryRoutines r;
        std::string out = "[" + key + "]";
        for (const auto& e : r.EnumRegistryValuesEx(kHkeyCurrentUser, key)) {
            std::uint32_t type = 0;
            std::string bytes;
            GetRaw(key, e.name, &type, &bytes);
            out += e.name + "=" + std::to_string(type) + ":" + bytes + ";";
        }
        for (const auto& k : r.EnumRegistryKeys(kHkeyCurrentUser, key))
            out += Snapshot(key + "\\" + k);
        return out;
    }
};

TEST_F(DumpTest, ExampleComesOutByteForByteAndRestoresWithItsTypes) {
    SetRaw(At("Settings"), "", kRegSz, "Main" + kNul);
    SetRaw(At("Settings"), "Path", kRegSz, "C:\\Mail\\\"Inbox\"" + kNul);
    SetRaw(At("Settings"), "Count", kRegDword, "\xFE\xFF\xFF\xFF");
    SetRaw(At("Settings"), "Flags", kRegBinary, "\x01\x0A\xFF");
    SetRaw(At("Settings"), "List", kRegMultiSz, "a" + kNul + "b" + kNul + kNul);
    SetRaw(At("Settings\\Rules"), "On", kRegDword, std::string("\x01\x00\x00\x00", 4));
    MakeKey(At("Settings\\Rules\\Old"));

    std::string file = Dir() + "example.bkr";
    RegistryRoutines r = Reg();
    ASSERT_TRUE(r.SaveKey(At("Settings") + "\\", file, kHkeyCurrentUser, true, false));
    EXPECT_EQ(r.Subkey, At("Settings"));
    EXPECT_EQ(ReadFile(file),
              kHead + kRoot + "]\r\n" +
                  ValueLines({{"", "@=\"Main\"\r\n"},
                              {"Path", "\"Path\"=\"C:\\\\Mail\\\\\\\"Inbox\\\"\"\r\n"},
                              {"Count", "\"Count\"=dword:-2\r\n"},
                              {"Flags", "\"Flags\"=hex:01,0A,FF\r\n"},
                              {"List", "\"List\"=\"a,b\"\r\n"}}) +
                  "\r\n" + kRoot +
                  "\\Rules]\r\n"
                  "\"On\"=dword:1\r\n"
                  "\r\n" +
                  kRoot + "\\Rules\\Old]\r\n\r\n");

    RegistryRoutines back = Reg("ignored");
    back.Subkey = "ignored";
    ASSERT_TRUE(back.RestoreKey("\\" + At("Copy") + "\\", file, kHkeyCurrentUser));
    EXPECT_EQ(back.hKey, kHkeyCurrentUser);
    EXPECT_EQ(back.Subkey, "");
    EXPECT_EQ(back.KeyRoot, At("Copy\\Rules\\Old"));
    struct Want {
        const char* key;
        const char* name;
        std::uint32_t type;
        std::string bytes;
    } wants[] = {
        {"Copy", "", kRegSz, "Main" + kNul},
        {"Copy", "Path", kRegSz, "C:\\Mail\\\"Inbox\"" + kNul},
        {"Copy", "Count", kRegDword, "\xFE\xFF\xFF\xFF"},
        {"Copy", "Flags", kRegBinary, "\x01\x0A\xFF"},
        {"Copy", "List", kRegSz, "a,b" + kNul},
        {"Copy\\Rules", "On", kRegDword, std::string("\x01\x00\x00\x00", 4)},
    };
    for (const auto& w : wants) {
        std::uint32_t type = 0;
        EXPECT_EQ(Raw(w.key, w.name, &type), w.bytes) << w.name;
        EXPECT_EQ(type, w.type) << w.name;
    }
    EXPECT_TRUE(HasKey(At("Copy\\Rules\\Old")));
}

TEST_F(DumpTest, ValuesRoundTrip) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string bytes;
        const char* line; // as written, without the name part
    };
    const std::string bin3000(3000, '\xAB');
    std::string hex3000 = "hex:AB";
    for (int i = 1; i < 3000; ++i)
        hex3000 += ",AB";
    const Case cases[] = {
        {"trailing", kRegSz, "ends\\" + kNul, "\"ends\\\\\""},
        {"doubled", kRegSz, "a\\\\b" + kNul, "\"a\\\\\\\\b\""},
        {"quoted", kRegSz, "say \"hi\"" + kNul, "\"say \\\"hi\\\"\""},
        {"backslash quote", kRegSz, "x\\\"" + kNul, "\"x\\\\\\\"\""},
        {"empty", kRegSz, kNul, "\"\""},
        {"min", kRegDword, std::string("\x00\x00\x00\x80", 4), "dword:-2147483648"},
        {"max", kRegDword, "\xFF\xFF\xFF\x7F", "dword:2147483647"},
        {"zero", kRegDword, std::string(4, '\0'), "dword:0"},
        {"big", kRegBinary, bin3000, hex3000.c_str()},
        {"nothing", kRegBinary, "", "hex:"},
    };
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& c : cases) {
        SetRaw(At("Src"), c.name, c.type, c.bytes);
        lines.push_back({c.name, "\"" + std::string(c.name) + "\"=" + c.line + "\r\n"});
    }
    SetRaw(At("Src"), "", kRegDword, std::string("\x05\x00\x00\x00", 4));
    lines.push_back({"", "@=dword:5\r\n"});
    const std::string want = kHead + kRoot + "]\r\n" + ValueLines(lines) + "\r\n";
    EXPECT_EQ(Save("Src"), want);
    ASSERT_TRUE(Restore(Save("Src"), "Dst"));
    for (const auto& c : cases) {
        std::uint32_t type = 0;
        EXPECT_EQ(Raw("Dst", c.name, &type), c.bytes) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    std::uint32_t type = 0;
    EXPECT_EQ(Raw("Dst", "", &type), std::string("\x05\x00\x00\x00", 4));
    EXPECT_EQ(type, kRegDword);
}

TEST_F(DumpTest, KeyWithoutValuesAndOtherTypes) {
    MakeKey(At("Empty"));
    EXPECT_EQ(Save("Empty"), kHead + kRoot + "]\r\n\r\n");
    // A missing key still gives the header and its one empty block.
    EXPECT_EQ(Save("Missing"), kHead + kRoot + "]\r\n\r\n");
    SetRaw(At("Odd"), "q", kRegQword, std::string(8, '\x01'));
    SetRaw(At("Odd"), "x", kRegExpandSz, "%PATH%" + kNul);
    // Line ends inside a text would start a line of their own.
    SetRaw(At("Odd"), "lines", kRegSz, "one\r\n\"injected\"=\"x\"" + kNul);
    EXPECT_EQ(Save("Odd"),
              kHead + kRoot + "]\r\n" +
                  ValueLines({{"q", "\"q\"=\r\n"},
                              {"x", "\"x\"=\"%PATH%\"\r\n"},
                              {"lines", "\"lines\"=\"one  \\\"injected\\\"=\\\"x\\\"\"\r\n"}}) +
                  "\r\n");
    ASSERT_TRUE(Restore(Save("Odd"), "OddCopy"));
    RegistryRoutines r;
    auto entries = r.EnumRegistryValuesEx(kHkeyCurrentUser, At("OddCopy"));
    ASSERT_EQ(entries.size(), 2u); // the REG_QWORD is not restored
    const auto order = ValueOrder({"x", "lines"});
    EXPECT_EQ(entries[0].name, order[0]);
    EXPECT_EQ(entries[1].name, order[1]);
}

TEST_F(DumpTest, HeaderAndLineRules) {
    const std::string body = "[HKEY_CURRENT_USER\\<%MailstowKeyName%>]\r\n\"v\"=\"1\"\r\n";
    struct Case {
        const char* label;
        std::string file;
        bool accepted;
    };
    const Case cases[] = {
        {"plain", "Mailstow Registry File\r\n" + body, true},
        {"spaces", "   Mailstow Registry File  \r\n" + body, true},
        {"lf only", "Mailstow Registry File\n" + body, true},
        {"letter case", "MAILSTOW Registry File\r\n" + body, false},
        {"regedit", "REGEDIT4\r\n" + body, false},
        {"header later", "\r\nMailstow Registry File\r\n" + body, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Restore(c.file, c.label), c.accepted);
        EXPECT_EQ(HasKey(At(c.label)), c.accepted);
    }
    RegistryRoutines r = Reg();
    EXPECT_FALSE(r.RestoreKey(At("x"), Dir() + "no such file", kHkeyCurrentUser));

    // Lines of other kinds and short lines are passed over.
    ASSERT_TRUE(Restore("Mailstow Registry File\r\n"
                        "\"early\"=\"before any key\"\r\n" +
                            kRoot +
                            "]\r\n"
                            "; a comment\r\n"
                            "\"a\"\r\n"
                            "@=\r\n"
                            "\"b\"=x\r\n"
                            "\"c\"=zz\r\n"
                            "\"d\"=\"\"\r\n"
                            "\"n\"=\r\n"
                            "Windows Registry Editor Version 5.00\r\n"
                            "\"ok\"=\"yes\"\r\n",
                        "Lines"));
    RegistryRoutines q;
    std::vector<std::string> names;
    for (const auto& e : q.EnumRegistryValuesEx(kHkeyCurrentUser, At("Lines")))
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"d", "ok"}));
}

TEST_F(DumpTest, BadDataNamesTheLineAndStopsThere) {
    const char* bad[] = {"hex:01,0G",        "hex:100",           "hex:01,,02", "hex:,",
                         "dword:2147483648", "dword:-2147483649", "dword:abc",  "dword:"};
    for (const char* data : bad) {
        SCOPED_TRACE(data);
        std::string file = WriteFile("bad.bkr", "Mailstow Registry File\r\n\r\n" + kRoot +
                                                    "]\r\n\"before\"=dword:1\r\n\"bad\"=" + data +
                                                    "\r\n\"after\"=dword:2\r\n");
        RegistryRoutines r = Reg();
        try {
            r.RestoreKey(At("Bad"), file, kHkeyCurrentUser);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Line 5"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(data), std::string::npos) << e.what();
        }
        std::uint32_t type;
        std::string bytes;
        EXPECT_TRUE(GetRaw(At("Bad"), "before", &type, &bytes));
        EXPECT_FALSE(GetRaw(At("Bad"), "bad", &type, &bytes));
        EXPECT_FALSE(GetRaw(At("Bad"), "after", &type, &bytes));
        DeleteTree(Prims(), kHkeyCurrentUser, At("Bad"));
    }
}

TEST_F(DumpTest, AppendingWritesNoSecondHeader) {
    SetRaw(At("One"), "a", kRegSz, "1" + kNul);
    SetRaw(At("Two\\Sub"), "b", kRegSz, "2" + kNul);
    std::string file = Dir() + "two.bkr";
    RegistryRoutines r = Reg();
    ASSERT_TRUE(r.SaveKey(At("One"), file, kHkeyCurrentUser, true, false));
    ASSERT_TRUE(r.SaveKey(At("Two"), file, kHkeyCurrentUser, true, true));
    // The unrelated key keeps its own path; the saved root is still "One".
    EXPECT_EQ(ReadFile(file), kHead + kRoot + "]\r\n\"a\"=\"1\"\r\n\r\n" + "[HKEY_CURRENT_USER\\" +
                                  At("Two") + "]\r\n\r\n" + "[HKEY_CURRENT_USER\\" +
                                  At("Two\\Sub") + "]\r\n\"b\"=\"2\"\r\n\r\n");
    // Appending to a file that does not exist yet writes the header first.
    std::string fresh = Dir() + "fresh.bkr";
    RegistryRoutines f = Reg();
    f.Subkey = At("One");
    ASSERT_TRUE(f.SaveKey(At("One"), fresh, kHkeyCurrentUser, false, true));
    EXPECT_EQ(ReadFile(fresh), kHead + kRoot + "]\r\n\"a\"=\"1\"\r\n\r\n");
    // Other roots name themselves.
    RegistryRoutines m = Reg();
    ASSERT_TRUE(m.SaveKey(At("Nothing"), fresh, kHkeyLocalMachine, false, false));
    EXPECT_EQ(ReadFile(fresh), kHead + "[HKEY_LOCAL_MACHINE\\<%MailstowKeyName%>]\r\n\r\n");
}

TEST_F(DumpTest, SavedRootTextOnlyReplacedAsThePathsStart) {
    // "A" inside "A\Alpha\A" must not become the placeholder twice more.
    MakeKey(At("A\\Alpha\\A"));
    std::string dump = Save("A");
    EXPECT_NE(dump.find(kRoot + "\\Alpha\\A]"), std::string::npos) << dump;
    ASSERT_TRUE(Restore(dump, "B"));
    EXPECT_TRUE(HasKey(At("B\\Alpha\\A")));
}

TEST_F(DumpTest, RestoringTwiceEqualsRestoringOnce) {
    SetRaw(At("S"), "v", kRegSz, "x" + kNul);
    SetRaw(At("S\\K\\L"), "w", kRegBinary, "\x01\x02");
    std::string dump = Save("S");
    SetRaw(At("T"), "kept", kRegSz, "old" + kNul);
    SetRaw(At("T"), "v", kRegDword, std::string(4, '\0'));
    ASSERT_TRUE(Restore(dump, "T"));
    std::string once = Snapshot(At("T"));
    ASSERT_TRUE(Restore(dump, "T"));
    EXPECT_EQ(Snapshot(At("T")), once);
    std::uint32_t type = 0;
    EXPECT_EQ(Raw("T", "kept", &type), "old" + kNul); // the reader never deletes
    EXPECT_EQ(Raw("T", "v", &type), "x" + kNul);
}

TEST_F(DumpTest, RestoreWritesOnlyAtOrBelowItsTarget) {
    const std::string crafted =
        "Mailstow Registry File\r\n\r\n" + kRoot +
        "]\r\n\"ok\"=\"1\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\" +
        At("Run") +
        "]\r\n\"evil\"=\"x\"\r\n@=\"y\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\<%MailstowKeyName%>Sibling]\r\n\"evil\"=\"x\"\r\n\r\n"
        "[HKEY_CURRENT_USER]\r\n\"evil\"=\"x\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\<%MailstowKeyName%>\\Sub]\r\n\"ok\"=\"2\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\" +
        At("TARGET\\Upper") + "]\r\n\"ok\"=\"3\"\r\n";
    ASSERT_TRUE(Restore(crafted, "Target"));
    std::uint32_t type;
    std::string bytes;
    EXPECT_FALSE(HasKey(At("Run")));
    EXPECT_FALSE(HasKey(At("TargetSibling")));
    EXPECT_FALSE(GetRaw(Base(), "evil", &type, &bytes));
    EXPECT_TRUE(GetRaw(At("Target"), "ok", &type, &bytes));
    EXPECT_TRUE(GetRaw(At("Target\\Sub"), "ok", &type, &bytes));
    EXPECT_TRUE(GetRaw(At("Target\\Upper"), "ok", &type, &bytes));
}

TEST_F(DumpTest, UnwritableDumpRaisesAnError) {
    WriteFile("plain", "x");
    RegistryRoutines r = Reg();
    EXPECT_THROW(r.SaveKey(At("Any"), Dir() + "plain/dump.bkr", kHkeyCurrentUser, true, false),
                 Error);
}

TEST_F(DumpTest, LongValueNamesAreSavedAndNoValueIsDropped) {
    const std::vector<std::string> names = {"first", std::string(300, 'n'), std::string(16383, 'm'),
                                            "last"};
    for (std::size_t i = 0; i < names.size(); ++i)
        SetRaw(At("Long"), names[i], kRegDword, std::string(1, char('1' + i)) + "\0\0\0"s);
    RegistryRoutines r;
    std::vector<std::string> listed;
    for (const auto& e : r.EnumRegistryValuesEx(kHkeyCurrentUser, At("Long")))
        listed.push_back(e.name);
    EXPECT_EQ(listed, ValueOrder(names));
    ASSERT_TRUE(Restore(Save("Long"), "Copy"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::uint32_t type = 0;
        EXPECT_EQ(Raw("Copy", names[i], &type), std::string(1, char('1' + i)) + "\0\0\0"s)
            << names[i].size();
    }
}

TEST_F(DumpTest, ValueNamesTheFileCannotCarryFailTheSaveNamingThem) {
    struct Case {
        std::string name;
        bool carried;
    };
    const Case cases[] = {
        {"one\\backslash", true}, {"quote\"inside", false}, {"two\\\\backslashes", false},
        {"ends in\\", false},     {"line\r\nend", false},   {std::string(200, 'q') + "\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTree(Prims(), kHkeyCurrentUser, At("Odd"));
        SetRaw(At("Odd"), c.name, kRegSz, "x" + kNul);
        RegistryRoutines r = Reg(At("Odd"));
        std::string file = Dir() + "odd.bkr";
        if (c.carried) {
            ASSERT_TRUE(r.SaveKey(At("Odd"), file, kHkeyCurrentUser, true, false));
            ASSERT_TRUE(Restore(ReadFile(file), "OddCopy"));
            std::uint32_t type = 0;
            EXPECT_EQ(Raw("OddCopy", c.name, &type), "x" + kNul);
            continue;
        }
        try {
            r.SaveKey(At("Odd"), file, kHkeyCurrentUser, true, false);
            ADD_FAILURE() << "saved";
        } catch (const Error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find(c.name.substr(0, 4)), std::string::npos) << m;
            EXPECT_LT(m.size(), 500u) << m;
        }
    }
}

TEST_F(DumpTest, KeyPathsBeyondWindowsLimitsFailFastNamingTheLine) {
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "\\E";
    const std::string paths[] = {deep, "\\" + std::string(256, 'k')};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.size());
        std::string file = WriteFile("deep.bkr", kHead + kRoot + path + "]\r\n\"v\"=dword:1\r\n");
        RegistryRoutines r = Reg();
        try {
            r.RestoreKey(At("Deep"), file, kHkeyCurrentUser);
            ADD_FAILURE() << "restored";
        } catch (const Error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find("Line 3"), std::string::npos) << m;
            EXPECT_LT(m.size(), 500u) << m;
        }
        EXPECT_FALSE(HasKey(At("Deep")));
    }
}

TEST_F(DumpTest, ALongBadLineIsQuotedByItsStartOnly) {
    std::string hex;
    for (int i = 0; i < 200000; ++i)
        hex += "01,";
    const std::string line = "\"big\"=hex:" + hex + "ZZ";
    std::string file = WriteFile("long.bkr", kHead + kRoot + "]\r\n" + line + "\r\n");
    RegistryRoutines r = Reg();
    try {
        r.RestoreKey(At("Big"), file, kHkeyCurrentUser);
        ADD_FAILURE() << "restored";
    } catch (const Error& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("Line 4"), std::string::npos) << m.substr(0, 300);
        EXPECT_NE(m.find(line.substr(0, 80) + "..."), std::string::npos) << m.substr(0, 300);
        EXPECT_LT(m.size(), 300u + Dir().size());
    }
}

} // namespace
} // namespace mailstow::test
