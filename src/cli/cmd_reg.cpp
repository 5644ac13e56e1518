/*
 * Carries out query, add, delete, export and import on the given registry, with switches in the
 * style of reg.exe. Each operation first splits its key into a root and a path below it; query,
 * add and delete share one option parser, which is told which switches to accept. Malformed input
 * is thrown as UsageError, while failures met in the registry go to standard error and return 1.
 * RegistryRoutines keeps its target in hKey and KeyRoot, so these must be set before KeyExists,
 * ValueExists or DeleteValue is called.
 */
#include "cli/commands.h"
#include "cli/reg_format.h"
#include "cli/terminal.h"

#include "registry/RegistryRoutines.h"
#include "registry/RegistrySource.h"
#include "util/codec.h"

#include <cctype>
#include <cstdint>
#include <iostream>
#include <vector>

namespace mailstow::cli {

namespace {

using namespace reg;

constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

struct Key {
    std::uint32_t root = 0;
    std::string path; // UTF-8, below the root
    std::string Full() const {
        return std::string(RootName(root)) + (path.empty() ? "" : "\\" + path);
    }
    // The primitives are given the path in this form, whereas RegistryRoutines is given the UTF-8
    // path itself.
    std::string Ansi() const { return codec::ToAnsi(path); }
};

Key ParseKey(const std::string& text) {
    Key k;
    auto root = SplitRootPath(text, &k.path);
    if (!root)
        throw UsageError{"'" + text + "' does not begin with a registry root such as HKCU"};
    k.root = *root;
    // Drops trailing backslashes, so "HKCU\Software\" and "HKCU\Software" name the same key.
    // "HKCU\" ends with an empty path, which stands for the root.
    while (!k.path.empty() && k.path.back() == '\\')
        k.path.pop_back();
    return k;
}

std::string Upper(std::string s) {
    // The cast to unsigned char matters for bytes above 127, since toupper is undefined for
    // negative values other than EOF.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "/v" and "-v" both count; the words are reg.exe's.
bool IsSwitch(const std::string& arg, const char* name) {
    return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && Upper(arg.substr(1)) == name;
}

// hasValue with an empty value means the default value, as set by /ve. Without hasValue the
// operation concerns the key itself, so the two cases must not be told apart by the name alone.
struct Options {
    Key key;
    bool hasValue = false; // /v NAME or /ve
    std::string value;
    bool recurse = false;
    bool force = false;
    bool hasType = false;
    std::string type = "REG_SZ";
    bool hasData = false;
    std::string data;
};

// Expects the verb in args[0] and the key in args[1]. A switch that the operation does not permit
// falls through to the same error as an unknown word, so nothing is silently ignored.
Options ParseOptions(const Args& args, bool allowTypeData, bool allowRecurse, bool allowForce) {
    if (args.size() < 2)
        throw UsageError{"a registry key is needed"};
    Options o;
    o.key = ParseKey(args[1]);
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i past the value, which is taken whatever it looks like; "/d /f" therefore stores
        // the text "/f" and does not set force.
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError{a + " needs a value"};
            return args[++i];
        };
        // The check on hasValue lets only one /v or /ve through; a second one of either kind ends
        // in the "unexpected" error.
        if (IsSwitch(a, "V") && !o.hasValue) {
            o.hasValue = true;
            o.value = next();
        } else if (IsSwitch(a, "VE") && !o.hasValue) {
            o.hasValue = true;
        } else if (IsSwitch(a, "S") && allowRecurse) {
            o.recurse = true;
        } else if (IsSwitch(a, "F") && allowForce) {
            o.force = true;
        } else if (IsSwitch(a, "T") && allowTypeData) {
            o.hasType = true;
            o.type = Upper(next());
        } else if (IsSwitch(a, "D") && allowTypeData) {
            o.hasData = true;
            o.data = next();
        } else {
            throw UsageError{"unexpected '" + a + "'"};
        }
    }
    return o;
}

// One key block; with recurse, every key below in order. False when nothing matched.
bool QueryKey(RegistryPrimitives& p, const Key& key, const Options& o, bool& any) {
    // Each level of the recursion has its own routines object, so a child cannot change the target
    // fields its parent is using.
    RegistryRoutines r(p);
    r.hKey = key.root;
    r.KeyRoot = key.path;
    if (!r.KeyExists())
        return false;
    std::vector<RegRawEntry> shown;
    // Names are compared without regard to case, after both sides have been converted to ANSI.
    for (auto& v : r.EnumRegistryValuesRaw(key.root, key.path))
        if (!o.hasValue || Upper(codec::ToAnsi(v.name)) == Upper(codec::ToAnsi(o.value)))
            shown.push_back(std::move(v));
    // Without a value name the key is printed even when it holds no values. With one, keys that
    // lack the value print nothing, so a recursive search shows only its hits.
    if (!o.hasValue || !shown.empty()) {
        std::cout << "\n" << key.Full() << "\n";
        for (const auto& v : shown)
            std::cout << RegValueLine(v) << "\n";
        any = any || !shown.empty();
    }
    std::vector<std::string> subs = r.EnumRegistryKeys(key.root, key.path);
    if (!o.recurse) {
        // Subkey names are listed only when neither /s nor a value name was given; with /s the
        // children print their own blocks instead.
        if (!o.hasValue) {
            if (!subs.empty())
                std::cout << "\n";
            for (const auto& s : subs)
                std::cout << key.Full() << "\\" << s << "\n";
        }
        return true;
    }
    for (const auto& s : subs) {
        // Directly below a root there is no path to extend, and joining would put a backslash in
        // front of the first name.
        Key child{key.root, key.path.empty() ? s : key.path + "\\" + s};
        // The result is dropped on purpose of the loop going on: a child that no longer exists is
        // passed over, and hits are passed up through any.
        QueryKey(p, child, o, any);
    }
    return true;
}

int Query(const Args& args, RegistrySource& source) {
    Options o = ParseOptions(args, false, true, false);
    bool any = false;
    // A missing key fails at once. An existing key fails only if a value name was given and no
    // visited key held it.
    if (!QueryKey(source.Registry(), o.key, o, any) || (o.hasValue && !any)) {
        std::cerr << kNotFound << "\n";
        return 1;
    }
    std::cout << "\n";
    return 0;
}

// Reads decimal, or hex after 0x, and sets out only on success. Signs, spaces and an empty text
// are refused, and so is a bare "0x", because it is too short for the prefix test and 'x' is no
// decimal digit.
bool ParseUnsigned(const std::string& s, std::uint64_t max, std::uint64_t& out) {
    if (s.empty())
        return false;
    std::size_t start = 0;
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        start = 2;
        base = 16;
    }
    std::uint64_t v = 0;
    for (std::size_t i = start; i < s.size(); ++i) {
        int d;
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        // Tests before multiplying, so v cannot wrap around. With a max of 4294967295 and v at
        // 429496729, the digit 5 passes, but 6 lowers the limit to 429496728 and is refused. The
        // subtraction needs max to be at least as large as the digit, which holds for the limits
        // used here.
        if (v > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    out = v;
    return true;
}

// Lowest byte first, whatever the byte order of the machine: 0x12345678 with n = 4 gives 78 56 34
// 12.
std::string LittleEndianBytes(std::uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// The bytes reg.exe would store for this type and data; a usage error otherwise.
std::pair<std::uint32_t, std::string> Encode(const std::string& type, const std::string& data) {
    auto bad = [&](const std::string& why) {
        return UsageError{"'" + data + "' is not valid " + type + " data: " + why};
    };
    if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
        // The closing NUL is part of the stored data, so an empty string takes one byte and not
        // none.
        return {type == "REG_SZ" ? kRegSz : kRegExpandSz, codec::ToAnsi(data) + '\0'};
    }
    if (type == "REG_MULTI_SZ") {
        std::string out, rest = data;
        if (!data.empty()) {
            for (;;) {
                // The separator is the two typed characters backslash and zero, not a NUL byte.
                // "a\0b" becomes a, NUL, b, NUL and one more NUL for the end of the list. A
                // separator at the end leaves an empty last part and is refused.
                std::size_t sep = rest.find("\\0");
                std::string part = rest.substr(0, sep);
                if (part.empty())
                    throw bad("empty strings are not allowed in REG_MULTI_SZ");
                out += codec::ToAnsi(part) + '\0';
                if (sep == std::string::npos)
                    break;
                rest = rest.substr(sep + 2);
            }
        }
        return {kRegMultiSz, out + '\0'};
    }
    if (type == "REG_DWORD" || type == "REG_QWORD") {
        bool dword = type == "REG_DWORD";
        std::uint64_t v = 0;
        std::string text = data.empty() ? "0" : data;
        // Only REG_DWORD accepts a minus sign. The magnitude may reach 0x80000000, and the result
        // is stored as two's complement: -1 becomes 0xFFFFFFFF.
        bool negative = dword && text[0] == '-';
        if (negative) {
            if (!ParseUnsigned(text.substr(1), 0x80000000u, v))
                throw bad("not a number in range");
            v = static_cast<std::uint32_t>(-static_cast<std::int64_t>(v));
        } else if (!ParseUnsigned(text, dword ? 0xFFFFFFFFu : UINT64_MAX, v)) {
            throw bad("not a number in range");
        }
        return {dword ? kRegDword : kRegQword, LittleEndianBytes(v, dword ? 4 : 8)};
    }
    if (type == "REG_BINARY" || type == "REG_NONE") {
        // Checks length and digits first, so that stoi below always gets two hex digits and cannot
        // throw. Empty data passes and gives a value of zero bytes.
        if (data.size() % 2 ||
            data.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw bad("an even number of hex digits is needed");
        std::string out;
        for (std::size_t i = 0; i < data.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(data.substr(i, 2), nullptr, 16)));
        return {type == "REG_BINARY" ? kRegBinary : kRegNone, out};
    }
    throw UsageError{"unknown type '" + type +
                     "' (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, "
                     "REG_BINARY, REG_NONE)"};
}

// reg.exe asks before it overwrites or deletes; without a terminal, /f is needed.
bool Confirm(const std::string& question) {
    if (!terminal::StdinIsTerminal()) {
        std::cerr << question << " Not confirmed: add /f to do it without asking.\n";
        return false;
    }
    std::cerr << question << " (Yes/No)? ";
    std::string answer;
    std::getline(std::cin, answer);
    // Anything that does not begin with y or Y counts as no, including an empty line and the end
    // of input.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int Add(const Args& args, RegistrySource& source) {
    Options o = ParseOptions(args, true, false, true);
    if (!o.hasValue && (o.hasType || o.hasData))
        throw UsageError{"/t and /d need /v NAME or /ve"};
    // Checked before anything is written.
    auto [type, bytes] =
        o.hasValue ? Encode(o.type, o.data) : std::pair<std::uint32_t, std::string>{0, {}};
    // The question is put only when a value would be replaced; a new value, or a key without a
    // value, is written without asking.
    if (o.hasValue && !o.force) {
        RegistryRoutines r(source.Registry());
        r.hKey = o.key.root;
        r.KeyRoot = o.key.path;
        if (r.ValueExists(o.value) &&
            !Confirm("Value " + (o.value.empty() ? std::string("(Default)") : o.value) +
                     " exists, overwrite?"))
            return 1;
    }
    // Any type and its bytes as given, where SetRegistryValue takes only a few.
    RegistryPrimitives& p = source.Registry();
    RegKey k;
    long rc = p.CreateKey(o.key.root, o.key.Ansi(), kKeyAllAccess, &k);
    if (rc != kErrorSuccess) {
        std::cerr << "ERROR: cannot create " << o.key.Full() << " (code " << rc << ")\n";
        return 1;
    }
    // Without a value name the work ends with creating the key, and rc still holds the success of
    // CreateKey.
    if (o.hasValue)
        rc = p.SetValue(k, codec::ToAnsi(o.value), type,
                        reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()));
    // The key is closed whether or not the write succeeded. rc is left alone here, so that the
    // check below still sees the result of the write.
    p.CloseKey(k);
    if (rc != kErrorSuccess) {
        std::cerr << "ERROR: cannot write the value (code " << rc << ")\n";
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// Deletes from the leaves upwards, so that a key has no subkeys left when its own turn comes. The
// first failure stops the walk, and what was deleted before it stays deleted. The path must not be
// empty, which Delete ensures by refusing a root.
long DeleteTree(RegistryRoutines& r, std::uint32_t root, const std::string& path) {
    for (const auto& s : r.EnumRegistryKeys(root, path))
        if (long rc = DeleteTree(r, root, path + "\\" + s); rc != kErrorSuccess)
            return rc;
    // Set after the recursion because the calls for the children use the same object. KeyRoot is
    // emptied since path already runs all the way from the root.
    r.hKey = root;
    r.KeyRoot.clear();
    return r.DeleteKey(path);
}

int Delete(const Args& args, RegistrySource& source) {
    Options o = ParseOptions(args, false, false, true);
    if (!o.hasValue && o.key.path.empty())
        throw UsageError{"a registry root cannot be deleted"};
    RegistryRoutines r(source.Registry());
    r.hKey = o.key.root;
    r.KeyRoot = o.key.path;
    if (!r.KeyExists()) {
        std::cerr << kNotFound << "\n";
        return 1;
    }
    if (o.hasValue) {
        // Existence is checked before the question, so nobody is asked to confirm deleting a value
        // that is not there.
        if (!r.ValueExists(o.value)) {
            std::cerr << kNotFound << "\n";
            return 1;
        }
        if (!o.force && !Confirm("Delete the registry value " +
                                 (o.value.empty() ? std::string("(Default)") : o.value) + "?"))
            return 1;
        if (long rc = r.DeleteValue(o.value); rc != kErrorSuccess) {
            std::cerr << "ERROR: cannot delete the value (code " << rc << ")\n";
            return 1;
        }
    } else {
        // One confirmation covers the whole subtree; the keys below are not asked about
        // separately.
        if (!o.force && !Confirm("Permanently delete the registry key " + o.key.Full() + "?"))
            return 1;
        if (long rc = DeleteTree(r, o.key.root, o.key.path); rc != kErrorSuccess) {
            std::cerr << "ERROR: cannot delete " << o.key.Full() << " (code " << rc << ")\n";
            return 1;
        }
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

int Export(const Args& args, RegistrySource& source) {
    if (args.size() != 3)
        throw UsageError{"reg export KEY FILE"};
    Key key = ParseKey(args[1]);
    // A dump holds a key and its subtree in place of a placeholder; a whole root
    // has no such key, and its dump would import as nothing.
    if (key.path.empty())
        throw UsageError{"a whole registry root cannot be exported; name a key below it, such "
                         "as " +
                         key.Full() + "\\Software"};
    RegistryRoutines r(source.Registry());
    r.hKey = key.root;
    r.KeyRoot = key.path;
    // A missing key ends here, before SaveKey is called with the file name.
    if (!r.KeyExists()) {
        std::cerr << kNotFound << "\n";
        return 1;
    }
    r.SaveKey(key.path, args[2], key.root, true, false);
    std::cout << "The operation completed successfully.\n";
    return 0;
}

int Import(const Args& args, RegistrySource& source) {
    if (args.size() != 3)
        throw UsageError{"reg import FILE KEY"};
    // The key comes last here and first in an export, following the direction of the copy.
    Key key = ParseKey(args[2]);
    if (key.path.empty())
        throw UsageError{"a registry file cannot be imported into a whole registry root; name "
                         "the key that takes its place, such as " +
                         key.Full() + "\\Software\\Imported"};
    RegistryRoutines r(source.Registry());
    // The key may be new: unlike the export, the import does not test for its existence first.
    if (!r.RestoreKey(key.path, args[1], key.root)) {
        std::cerr << "ERROR: " << args[1] << " is missing or is not a Mailstow registry file.\n";
        return 1;
    }
    // KeyRoot names the last key line taken; empty, none lay under the key.
    if (r.KeyRoot.empty()) {
        std::cerr << "ERROR: nothing was imported: no key of " << args[1] << " lies under "
                  << key.Full() << " (every key line was skipped).\n";
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

} // namespace

int CmdReg(const Args& args, reg::RegistrySource& source) {
    if (args.empty())
        throw UsageError{"reg needs query, add, delete, export or import"};
    // The verb matches in any case. The arguments are handed on whole, verb included, which is why
    // the operations find their first operand at index 1 and why export and import count three.
    const std::string verb = Upper(args[0]);
    if (verb == "QUERY")
        return Query(args, source);
    if (verb == "ADD")
        return Add(args, source);
    if (verb == "DELETE")
        return Delete(args, source);
    if (verb == "EXPORT")
        return Export(args, source);
    if (verb == "IMPORT")
        return Import(args, source);
    throw UsageError{"unknown reg operation '" + args[0] + "'"};
}

} // namespace mailstow::cli
