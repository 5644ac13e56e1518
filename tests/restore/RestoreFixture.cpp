/*
 * Test support for restores: it builds ZIP archives to feed in, plants registry keys and values,
 * and reads back registry and disk state for comparison. Archives and their staging folders live
 * in the scratch folder, which also serves as HOME between SetUp and TearDown outside Windows. The
 * registry helpers share one registry object whose hKey and KeyRoot act as a cursor, so a helper
 * that works through that cursor points it at its own key first and leaves it there afterwards.
 */
#include "RestoreFixture.h"

#include "util/path.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <variant>

namespace mailstow::test {

namespace fs = std::filesystem;

void RestoreFixture::SetUp() {
    ScratchTest::SetUp();
    // An unset HOME leaves oldHome_ empty, which tells TearDown to unset the variable again
    // instead of restoring an empty string.
    if (const char* home = std::getenv("HOME"))
        oldHome_ = home;
#ifndef _WIN32
    setenv("HOME", path::WithoutTrailingSep(Dir()).c_str(), 1);
#endif
}

void RestoreFixture::TearDown() {
#ifndef _WIN32
    if (oldHome_)
        setenv("HOME", oldHome_->c_str(), 1);
    else
        unsetenv("HOME");
#endif
    ScratchTest::TearDown();
}

std::string RestoreFixture::MakeArchive(const std::string& name, const Members& members,
                                        const std::string& password, const std::string& comment,
                                        bool stored) {
    const std::string zip = Dir() + name;
    const std::string stage = Dir() + "stage-" + name + "/";
    fs::remove_all(stage);
    fs::create_directories(stage);
    // Without a password, member names only reach the manifest and the bytes go to files named 0,
    // 1, 2, so names that are no valid path, or that repeat, still reach the archive in order. The
    // comment and stored arguments take effect in this branch only.
    if (password.empty()) {
        std::ofstream manifest(stage + "manifest", std::ios::binary);
        for (size_t i = 0; i < members.size(); ++i) {
            std::ofstream(stage + std::to_string(i), std::ios::binary) << members[i].second;
            manifest << members[i].first << "\n";
        }
        // Python reads the manifest while this stream is still in scope, so it must be closed to
        // flush its buffer; the unnamed streams flush when their statement ends.
        manifest.close();
        std::ofstream(stage + "comment", std::ios::binary) << comment;
        // The [:-1] drops the empty piece after the last newline: "a\nb\n" splits into a, b and an
        // empty string. Reading as latin-1 turns each byte into one character, so a name byte 0xE9
        // becomes é, which zipfile stores as UTF-8.
        const std::string script =
            "import sys, zipfile\n"
            "stage, out = sys.argv[1], sys.argv[2]\n"
            "names = open(stage + 'manifest', encoding='latin-1').read().split('\\n')[:-1]\n"
            "method = zipfile.ZIP_STORED if sys.argv[3] == '1' else zipfile.ZIP_DEFLATED\n"
            "with zipfile.ZipFile(out, 'w', method) as z:\n"
            "    for i, n in enumerate(names):\n"
            "        info = zipfile.ZipInfo(n, (2001, 2, 3, 4, 5, 6))\n"
            "        info.compress_type = method\n"
            "        info.external_attr = 0o600 << 16\n"
            "        z.writestr(info, open(stage + str(i), 'rb').read())\n"
            "    z.comment = open(stage + 'comment', 'rb').read()\n";
        std::ofstream(stage + "make.py") << script;
        EXPECT_EQ(RunCommand("python3 " + Quote(stage + "make.py") + " " + Quote(stage) + " " +
                             Quote(zip) + (stored ? " 1" : " 0")),
                  0);
    } else {
        const std::string tree = stage + "tree/";
        // Here members become real files, so their names must be relative paths the file system
        // accepts, and a repeated name overwrites the earlier file.
        for (const auto& [member, bytes] : members) {
            fs::path p = fs::path(tree) / member;
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << bytes;
        }
        // Running inside the tree keeps the stage path out of member names, and -D leaves out
        // directory entries.
        std::string cmd = "cd " + Quote(tree) + " && zip -q -r -D -P " + Quote(password) + " " +
                          Quote(zip) + " .";
        // Traditional encryption checks a password against one byte of a random header,
        // so one wrong answer in 256 gets past the check and fails only at the CRC. Tests
        // count the prompts a wrong answer brings, so the archive is written again until
        // Python's reader refuses the test's wrong answer at the check.
        const std::string check = stage + "check.py";
        std::ofstream(check) << "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "for info in z.infolist():\n"
                                "    if not info.flag_bits & 1:\n"
                                "        continue\n"
                                "    try:\n"
                                "        z.open(info, pwd=b'wrong').close()\n"
                                "    except RuntimeError:\n"
                                "        continue\n"
                                "    sys.exit(1)\n";
        for (int tries = 0; tries < 20; ++tries) {
            // zip updates an archive that already exists, so the old one is removed to have every
            // member encrypted afresh.
            fs::remove(zip);
            EXPECT_EQ(RunCommand(cmd), 0);
            if (RunCommand("python3 " + Quote(check) + " " + Quote(zip)) == 0)
                break;
        }
    }
    fs::remove_all(stage);
    return zip;
}

void RestoreFixture::SetValue(std::uint32_t root, const std::string& key, const std::string& name,
                              const reg::RegValue& value, std::uint32_t type) {
    registry.hKey = root;
    registry.KeyRoot = key;
    registry.Subkey.clear();
    registry.CreateKey();
    // ASSERT_TRUE returns from this helper only; the calling test runs on after a failure.
    ASSERT_TRUE(registry.SetRegistryValue(name, value, type)) << key << " " << name;
}

reg::RegValue RestoreFixture::GetValue(std::uint32_t root, const std::string& key,
                                       const std::string& name) {
    registry.hKey = root;
    registry.KeyRoot = key;
    registry.Subkey.clear();
    return registry.GetRegistryValue(name);
}

bool RestoreFixture::KeyExists(std::uint32_t root, const std::string& key) {
    registry.hKey = root;
    registry.KeyRoot = key;
    registry.Subkey.clear();
    return registry.KeyExists();
}

void RestoreFixture::AddIdentity(const std::string& key, const std::string& name,
                                 const std::string& storeRoot) {
    SetValue(reg::kHkeyCurrentUser, "Identities\\" + key, "Username", name);
    if (!storeRoot.empty())
        SetValue(reg::kHkeyCurrentUser,
                 "Identities\\" + key + "\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root",
                 storeRoot, reg::kRegExpandSz);
}

void RestoreFixture::DeleteTree(std::uint32_t root, const std::string& key) {
    for (const std::string& sub : registry.EnumRegistryKeys(root, key))
        DeleteTree(root, key + "\\" + sub);
    // Subkeys go first, and the cursor is set only after the recursion has moved it. For "A\B"
    // KeyRoot becomes "A" and "B" is deleted; a key without a backslash is deleted from the empty
    // KeyRoot.
    size_t cut = key.rfind('\\');
    registry.hKey = root;
    registry.KeyRoot = cut == std::string::npos ? "" : key.substr(0, cut);
    registry.DeleteKey(cut == std::string::npos ? key : key.substr(cut + 1));
}

std::map<std::string, std::vector<std::string>> RestoreFixture::Snapshot(std::uint32_t root,
                                                                         const std::string& key) {
    std::map<std::string, std::vector<std::string>> out;
    // Paths here are relative to key, and the empty one stands for key itself, so the result
    // always has an entry under "".
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        std::string full = rel.empty() ? key : key.empty() ? rel : key + "\\" + rel;
        std::vector<std::string> lines;
        for (const reg::RegEntry& e : registry.EnumRegistryValuesEx(root, full)) {
            // Indexed by the numeric value of e.kind, so the order must match that enum.
            static const char* kinds[] = {"text", "int", "bytes", "none"};
            lines.push_back(e.name + "=" + kinds[static_cast<int>(e.kind)] + ":" +
                            reg::ValueText(e.data));
        }
        // Sorting makes snapshots comparable whatever order the values are enumerated in.
        std::sort(lines.begin(), lines.end());
        // Only the map key is lowered; the walk goes on with the original spelling.
        std::string low = rel;
        std::transform(low.begin(), low.end(), low.begin(), ::tolower);
        out[low] = lines;
        for (const std::string& sub : registry.EnumRegistryKeys(root, full))
            todo.push_back(rel.empty() ? sub : rel + "\\" + sub);
    }
    return out;
}

std::vector<std::string> RestoreFixture::FilesBelow(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder gives an empty list, the same as a folder without files. Directories are
    // not listed, so empty ones leave no trace.
    if (!fs::exists(folder, ec))
        return out;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            out.push_back(fs::relative(it->path(), folder).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string RestoreFixture::Dump(const std::vector<std::string>& lines) {
    // Only the header and line ends are added, so the caller's lines must include the key line
    // itself. One line "x" gives the header, a blank line, "x" and a closing blank line, all
    // ending in CRLF.
    std::string out = std::string(reg::kDumpHeader) + "\r\n\r\n";
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out + "\r\n";
}

} // namespace mailstow::test
