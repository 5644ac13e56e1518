#include "environment/DemoProfile.h"

#include "registry/RegistryRoutines.h"
#include "util/Error.h"
#include "util/fs_path.h"
#include "util/path.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace mailstow {

namespace {

namespace fs = std::filesystem;
using reg::Bytes;

// Writes the demo's keys and values; any failure stops the build with a reason.
class Writer {
  public:
    explicit Writer(reg::RegistryPrimitives* p)
        : r_(p ? reg::RegistryRoutines(*p) : reg::RegistryRoutines()) {}

    Writer& Key(std::uint32_t root, const std::string& path) {
        r_.hKey = root;
        r_.KeyRoot = path;
        r_.Subkey.clear();
        if (!r_.CreateKey(""))
            Fail();
        return *this;
    }
    Writer& Sz(const std::string& name, const std::string& text) {
        return Set(name, text, reg::kRegSz);
    }
    Writer& ExpandSz(const std::string& name, const std::string& text) {
        return Set(name, text, reg::kRegExpandSz);
    }
    Writer& Dword(const std::string& name, std::int32_t v) { return Set(name, v, reg::kRegDword); }
    Writer& Binary(const std::string& name, const Bytes& b) {
        return Set(name, b, reg::kRegBinary);
    }

  private:
    Writer& Set(const std::string& name, const reg::RegValue& v, std::uint32_t type) {
        if (!r_.SetRegistryValue(name, v, type))
            Fail();
        return *this;
    }
    [[noreturn]] void Fail() const {
        throw Error(errnum::kRegistryIoFailed, "DemoProfile",
                    "Cannot write the registry key " + std::string(reg::RootName(r_.hKey)) + "\\" +
                        r_.KeyRoot);
    }
    reg::RegistryRoutines r_;
};

// Deterministic filler, so every run writes the same bytes.
std::string Filler(std::size_t size, std::uint32_t seed, const std::string& magic,
                   const std::string& text) {
    std::string out = magic;
    out.reserve(size);
    std::uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        if ((x >> 28) < 6) {
            out += text;
        } else {
            for (int i = 0; i < 64 && out.size() < size; ++i) {
                x = x * 1664525u + 1013904223u;
                out.push_back(static_cast<char>(x >> 24));
            }
        }
        x = x * 1664525u + 1013904223u;
    }
    out.resize(size);
    return out;
}

void WriteFile(const std::string& file, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path::Fs(file).parent_path(), ec);
    std::ofstream out(path::Fs(file), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw Error(errnum::kPathFileAccessError, "DemoProfile", "Cannot write the file " + file);
}

Bytes Seq(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 37);
    return b;
}

const std::string kDbxMagic("\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0"
                            "\x4F\xA3\x09\xD4",
                            20);
const std::string kFoldersMagic("\xCF\xAD\x12\xFE\xC6\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0"
                                "\x4F\xA3\x09\xD4",
                                20);
const std::string kWabMagic("\x9C\xCB\xCB\x8D\x13\x75\xD2\x11\x91\x58\x00\xC0\x4F\x79\x56\xA4", 16);

struct IdentitySpec {
    const char* key;
    const char* name;
    const char* user;
    bool mail;
    std::int32_t ordinal;
};

const IdentitySpec kIdentities[] = {
    {"{3C1A8F20-5B7E-4D2A-9E61-0A4B7C2D9F11}", "Main Identity", "main", true, 1},
    {"{7E4B0D93-1C2F-4A86-B5D3-62F9E8A17C40}", "Anna", "anna", true, 2},
    {"{A2D95C61-8F34-4B07-9C1E-4D7A0B6E3F25}", "Kids", "kids", false, 3},
};

void WriteStore(DemoIdentity& id, int n) {
    struct StoreFile {
        const char* name;
        std::size_t kb;
    };
    const StoreFile files[] = {
        {"Inbox.dbx", n == 0 ? 1536u : 704u},
        {"Sent Items.dbx", n == 0 ? 416u : 192u},
        {"Deleted Items.dbx", 148},
        {"Drafts.dbx", 24},
        {"Outbox.dbx", 12},
        {"Folders.dbx", 36},
        {"Offline.dbx", 8},
        {"pop3uidl.dbx", 16},
    };
    std::string text = "Received: from mail.example.com\r\nFrom: Friend <friend@example.com>\r\n"
                       "Subject: Holiday pictures\r\n\r\nHere are the pictures from last week.\r\n";
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const auto& f = files[i];
        const std::string& magic = std::string(f.name) == "Folders.dbx" ? kFoldersMagic : kDbxMagic;
        WriteFile(id.storeFolder + f.name,
                  Filler(f.kb * 1024, static_cast<std::uint32_t>(n * 16 + i), magic, text));
        id.storeFiles.push_back(f.name);
    }
    // Neither may go into a backup: a hidden file and a subfolder.
    WriteFile(id.storeFolder + ".compact.lock", "locked by msimn\r\n");
    WriteFile(path::Join(id.storeFolder + "Old Mail", "Archive 2003.dbx"),
              Filler(64 * 1024, 99, kDbxMagic, text));
}

void WriteIdentityRegistry(Writer& w, const IdentitySpec& s, const DemoIdentity& id,
                           const std::string& workSignature) {
    const std::string base = std::string("Identities\\") + s.key;
    w.Key(reg::kHkeyCurrentUser, base)
        .Sz("Username", s.name)
        .Sz("User ID", s.key)
        .Dword("Identity Ordinal", s.ordinal)
        .Dword("Use Password", 0)
        .Binary("Password", Seq(12, static_cast<std::uint8_t>(s.ordinal)));
    w.Key(reg::kHkeyCurrentUser, base + "\\Software\\Microsoft");
    if (!s.mail)
        return;
    const std::string oe = base + "\\Software\\Microsoft\\Outlook Express\\5.0";
    w.Key(reg::kHkeyCurrentUser, oe)
        .ExpandSz("Store Root", path::WithoutTrailingSep(id.storeFolder))
        .Dword("Store Migrated", 1)
        .Dword("First Run Done", 1)
        .Sz("Default Folder", "Inbox");

    const std::string iam = base + "\\Software\\Microsoft\\Internet Account Manager";
    w.Key(reg::kHkeyCurrentUser, iam)
        .Sz("Default Mail Account", "00000001")
        .Dword("Server ID", 3)
        .Binary("Account Manager Flags", {0x01, 0x00, 0x00, 0x00});
    const std::string user = s.user;
    w.Key(reg::kHkeyCurrentUser, iam + "\\Accounts\\00000001")
        .Sz("Account Name", std::string(s.name) + " (Home)")
        .Dword("Connection Type", 3)
        .Sz("POP3 Server", "pop.example.com")
        .Sz("POP3 User Name", user)
        .Binary("POP3 Password2", Seq(34, static_cast<std::uint8_t>(0x40 + s.ordinal)))
        .Dword("POP3 Port", 110)
        .Dword("Leave Mail On Server", 0)
        .Sz("SMTP Server", "smtp.example.com")
        .Sz("SMTP Display Name", s.name)
        .Sz("SMTP Email Address", user + "@example.com")
        .Dword("SMTP Port", 25)
        .Binary("Account ID", Seq(16, static_cast<std::uint8_t>(0x90 + s.ordinal)));

    const std::string rules = oe + "\\Rules";
    w.Key(reg::kHkeyCurrentUser, rules + "\\Mail").Sz("Order", "000 001").Dword("Version", 5);
    const char* ruleNames[] = {"Newsletters", "From the boss"};
    for (int r = 0; r < 2; ++r) {
        std::string rk = rules + "\\Mail\\00" + std::to_string(r);
        w.Key(reg::kHkeyCurrentUser, rk)
            .Sz("Name", ruleNames[r])
            .Dword("Enabled", 1)
            .Dword("Version", 5);
        w.Key(reg::kHkeyCurrentUser, rk + "\\Criteria\\000")
            .Dword("Type", r == 0 ? 11 : 3)
            .Dword("Flags", 0)
            .Sz("Value", r == 0 ? "newsletter" : "boss@example.com")
            .Dword("ValueType", 31);
        w.Key(reg::kHkeyCurrentUser, rk + "\\Actions\\000")
            .Dword("Type", r == 0 ? 2 : 5)
            .Dword("Flags", 0)
            .Binary("Value", Seq(8, static_cast<std::uint8_t>(r + 1)));
    }
    w.Key(reg::kHkeyCurrentUser, rules + "\\News").Sz("Order", "").Dword("Version", 5);

    const std::string block = oe + "\\Block Senders";
    const char* blocked[] = {"offers@spam.example", "lottery.example"};
    for (int b = 0; b < 2; ++b)
        w.Key(reg::kHkeyCurrentUser, block + "\\Mail\\Criteria\\0" + std::to_string(b))
            .Sz("Value", blocked[b])
            .Dword("Flags", b == 0 ? 1 : 2);
    w.Key(reg::kHkeyCurrentUser, block + "\\News\\Criteria");

    const std::string sigs = oe + "\\Signatures";
    w.Key(reg::kHkeyCurrentUser, sigs).Sz("Default Signature", "00000000");
    w.Key(reg::kHkeyCurrentUser, sigs + "\\00000000")
        .Sz("name", "Personal")
        .Dword("type", 1)
        .Sz("text", std::string("Best regards, ") + s.name)
        .Sz("file", "");
    w.Key(reg::kHkeyCurrentUser, sigs + "\\00000001")
        .Sz("name", "Work")
        .Dword("type", 2)
        .Sz("text", "")
        .Sz("file", workSignature);
}

} // namespace

DemoProfile BuildDemoProfile(const std::string& dir, reg::RegistryPrimitives* registry) {
    DemoProfile profile;
    std::error_code ec;
    fs::create_directories(path::Fs(dir), ec);
    std::string absolute = path::Utf8(fs::absolute(path::Fs(dir), ec).lexically_normal());
    if (ec || !fs::is_directory(path::Fs(absolute)))
        throw Error(errnum::kPathFileAccessError, "DemoProfile", "Cannot make the folder " + dir);
    profile.dir = path::WithTrailingSep(absolute);
    Writer w(registry);

    const std::string appData = profile.dir + "Local Settings" + path::kSep + "Application Data" +
                                path::kSep + "Identities" + path::kSep;
    for (std::size_t n = 0; n < std::size(kIdentities); ++n) {
        const auto& s = kIdentities[n];
        DemoIdentity id;
        id.keyName = s.key;
        id.displayName = s.name;
        id.hasMail = s.mail;
        if (s.mail) {
            id.storeFolder = path::WithTrailingSep(path::Join(
                appData + s.key, std::string("Microsoft") + path::kSep + "Outlook Express"));
            WriteStore(id, static_cast<int>(n));
            std::string sig = profile.dir + "Signatures" + path::kSep + s.user + "-work.txt";
            WriteFile(sig, std::string(s.name) + "\r\nExample Ltd., 1 Main Street\r\n"
                                                 "Phone +1 555 0100\r\n");
            id.signatureFiles.push_back(sig);
        }
        WriteIdentityRegistry(w, s, id, id.signatureFiles.empty() ? "" : id.signatureFiles[0]);
        profile.identities.push_back(std::move(id));
    }
    w.Key(reg::kHkeyCurrentUser, "Identities")
        .Sz("Default User ID", kIdentities[0].key)
        .Sz("Last User ID", kIdentities[0].key)
        .Sz("Last Username", kIdentities[0].name)
        .Sz("Start As", kIdentities[0].key)
        .Dword("Identity Ordinal", 4)
        .Dword("Migrated5", 1);

    // Accounts shared by every identity: a news account and the directory services.
    const std::string iam = "Software\\Microsoft\\Internet Account Manager";
    w.Key(reg::kHkeyCurrentUser, iam)
        .Sz("Default News Account", "00000002")
        .Dword("Server ID", 4)
        .Binary("Account Manager Flags", {0x02, 0x00, 0x00, 0x00});
    w.Key(reg::kHkeyCurrentUser, iam + "\\Accounts\\00000002")
        .Sz("Account Name", "news.example.com")
        .Dword("Connection Type", 3)
        .Sz("NNTP Server", "news.example.com")
        .Dword("NNTP Port", 119)
        .Sz("NNTP Display Name", "Main Identity")
        .Sz("NNTP Email Address", "main@example.com")
        .Binary("Account ID", Seq(16, 0xA0));
    w.Key(reg::kHkeyCurrentUser, iam + "\\Accounts\\Bigfoot")
        .Sz("Account Name", "Bigfoot Internet Directory Service")
        .Sz("LDAP Server", "ldap.bigfoot.com")
        .Dword("LDAP Search Return", 100)
        .Dword("LDAP Timeout", 60);

    // The two Windows Messenger caches.
    const std::string messenger = "Software\\Microsoft\\MessengerService";
    w.Key(reg::kHkeyCurrentUser, messenger + "\\GroupStateCache")
        .Binary("main@example.com", Seq(24, 0x11))
        .Binary("anna@example.com", Seq(24, 0x22));
    w.Key(reg::kHkeyCurrentUser, messenger + "\\ListCache\\.NET Messenger Service")
        .Binary("Allow1", Seq(180, 0x31))
        .Binary("Block1", Seq(20, 0x32))
        .Binary("Contact1", Seq(420, 0x33))
        .Binary("Reverse1", Seq(160, 0x34))
        .Dword("IdentityMigrated", 1);

    // One address book for every identity.
    profile.addressBook = profile.dir + "Address Book" + path::kSep + "Main.wab";
    WriteFile(
        profile.addressBook,
        Filler(212 * 1024, 7, kWabMagic, "Friend <friend@example.com>; Boss <boss@example.com>; "));
    w.Key(reg::kHkeyCurrentUser, "Software\\Microsoft\\WAB\\WAB4\\Wab File Name")
        .Sz("", profile.addressBook);

    profile.installRoot = profile.dir + "Program Files" + path::kSep + "Outlook Express";
    fs::create_directories(path::Fs(profile.installRoot), ec);
    w.Key(reg::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Outlook Express")
        .ExpandSz("InstallRoot", profile.installRoot)
        .Sz("MediaVer", "6,0,2900,5512")
        .Sz("Version", "6,0,2900,5512");
    return profile;
}

} // namespace mailstow
