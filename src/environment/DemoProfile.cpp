/*
 * Builds a sample mail user on disk and in the registry, and returns a DemoProfile that names what
 * was made. BuildDemoProfile goes through kIdentities: for an identity with mail it first writes
 * the store and a signature file, then the registry keys that point to them; keys shared by the
 * identities, the address book and the install folder follow. Writer sends the registry values to
 * the key chosen last, so the order of its calls matters. Contents come from fixed texts and from
 * Filler and Seq, which use no clock or random source. The first failed write of a file or value
 * ends the build with an Error.
 */
#include "environment/DemoProfile.h"

#include "environment/StoreWriter.h"

#include "registry/RegistryRoutines.h"
#include "util/Error.h"
#include "util/fs_path.h"
#include "util/path.h"

#include <algorithm>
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
    // The Writer has its own RegistryRoutines on top of p, and with it the notion of a current
    // key.
    explicit Writer(reg::RegistryPrimitives& p) : r_(p) {}

    // Makes path the current key and creates it, even if no value follows. The values chained
    // behind it go there until the next call of Key, so a value written before the first Key would
    // have no place of its own.
    Writer& Key(std::uint32_t root, const std::string& path) {
        r_.hKey = root;
        r_.KeyRoot = path;
        r_.Subkey.clear();
        if (!r_.CreateKey(""))
            Fail();
        // Returning the Writer lets one statement hold a key and its values.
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
    // The typed functions above all end here, so one check covers each kind of value.
    Writer& Set(const std::string& name, const reg::RegValue& v, std::uint32_t type) {
        if (!r_.SetRegistryValue(name, v, type))
            Fail();
        return *this;
    }
    // Names the current key, not the value, from the root and path that Key left in r_.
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
    // The magic comes first and counts towards size, so the result has exactly size bytes.
    std::string out = magic;
    out.reserve(size);
    // Unsigned arithmetic wraps at 32 bits by rule, so the sequence is the same on each platform.
    // Seed 1 gives 2654435762, whose top four bits are 9: that output begins with noise right
    // behind the magic.
    std::uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        // The top four bits run from 0 to 15. The six values below 6 add the readable text once;
        // the other ten add a run of up to 64 noise bytes. The mix gives a file that compresses in
        // part, neither plain text nor pure noise.
        if ((x >> 28) < 6) {
            out += text;
        } else {
            for (int i = 0; i < 64 && out.size() < size; ++i) {
                x = x * 1664525u + 1013904223u;
                out.push_back(static_cast<char>(x >> 24));
            }
        }
        // Moves on after either branch. The text branch does not touch x, so without this step it
        // would be chosen again and again until the size is reached.
        x = x * 1664525u + 1013904223u;
    }
    // Cuts off what the last copy of the text added beyond size.
    out.resize(size);
    return out;
}

// Replaces a file of the same name. Binary mode keeps the CRLF line ends and the store bytes as
// they are on Windows too.
void WriteFile(const std::string& file, const std::string& bytes) {
    std::error_code ec;
    // The error code is not looked at, because a folder that could not be made shows up as a
    // failed open, which the check at the end reports.
    fs::create_directories(path::Fs(file).parent_path(), ec);
    std::ofstream out(path::Fs(file), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check: buffered bytes may reach the disk only now, and a failure here also
    // sets the stream's state.
    out.close();
    if (!out)
        throw Error(errnum::kPathFileAccessError, "DemoProfile", "Cannot write the file " + file);
}

// Recognizable bytes in place of real binary data, counting up by 37 modulo 256. Seq(8, 1) is 1,
// 38, 75, 112, 149, 186, 223 and 4, the last being 260 less 256. As 37 is odd, the bytes repeat
// only after 256 of them.
Bytes Seq(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 37);
    return b;
}

// The mail program's list of the messages it has fetched: a store file that holds no messages.
const std::string kPop3Magic("\xCF\xAD\x12\xFE\xC7\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0"
                             "\x4F\xA3\x09\xD4",
                             20);

// What differs between the identities. key is both the registry key's name and the folder's name,
// and user becomes the mail address and part of the signature file's name.
struct IdentitySpec {
    const char* key;
    const char* name;
    const char* user;
    // False leaves the identity without stores, accounts, rules or signatures, the case of one
    // that never opened the mail program.
    bool mail;
    // Also the seed of the identity's binary values, so that they differ between identities.
    std::int32_t ordinal;
};

// The order counts: the first entry becomes the default and last used identity, and WriteStore
// takes index 0 for "Main Identity" and another index for "Anna" when it writes the sender's name.
const IdentitySpec kIdentities[] = {
    {"{3C1A8F20-5B7E-4D2A-9E61-0A4B7C2D9F11}", "Main Identity", "main", true, 1},
    {"{7E4B0D93-1C2F-4A86-B5D3-62F9E8A17C40}", "Anna", "anna", true, 2},
    {"{A2D95C61-8F34-4B07-9C1E-4D7A0B6E3F25}", "Kids", "kids", false, 3},
};

// A plain message as a mail program of the time stored it.
std::string Mail(const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& date, const std::string& body) {
    return "Return-Path: <" + from.substr(from.find('<') + 1, from.find('>') - from.find('<') - 1) +
           ">\r\nReceived: from mail.example.com by pop.example.com; " + date +
           "\r\nFrom: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n\r\n" +
           body;
}

// A message with a picture attached, its size chosen by the caller.
std::string WithAttachment(const std::string& from, const std::string& to, std::size_t size,
                           std::uint32_t seed) {
    static const char kBase64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // size is that of the picture before encoding; Base64 makes it a third larger, so 1080 KiB
    // become 1474560 characters plus the line ends.
    const std::string picture = Filler(size, seed, "\xFF\xD8\xFF\xE0", "JFIF");
    std::string encoded;
    encoded.reserve(size * 4 / 3 + size / 38 + 8);
    std::size_t column = 0;
    for (std::size_t i = 0; i < picture.size(); i += 3) {
        // Up to three bytes go into the upper end of a 24-bit number; bytes missing at the end of
        // the picture stay zero. The casts to an unsigned byte keep a negative char from setting
        // bits outside its place.
        std::uint32_t v = static_cast<std::uint8_t>(picture[i]) << 16;
        const std::size_t n = std::min<std::size_t>(3, picture.size() - i);
        if (n > 1)
            v |= static_cast<std::uint8_t>(picture[i + 1]) << 8;
        if (n > 2)
            v |= static_cast<std::uint8_t>(picture[i + 2]);
        // n bytes need n + 1 characters, and '=' fills the group to four. FF D8 FF, the start of
        // the picture, becomes "/9j/"; a lone FF would become "/w==". Both sizes used by
        // WriteStore divide by three, so their pictures end without '='.
        for (std::size_t k = 0; k < 4; ++k)
            encoded += k <= n ? kBase64[(v >> (18 - 6 * k)) & 63] : '=';
        // 76 is a multiple of 4, so the column hits it exactly, after 19 groups or 57 bytes.
        if ((column += 4) == 76) {
            encoded += "\r\n";
            column = 0;
        }
    }
    // Ends a last line that is shorter than 76 characters; after a full line the break is already
    // there.
    if (column)
        encoded += "\r\n";
    // Each part starts with "--" and this text, and the message closes with a further "--" behind
    // it. Base64 has no '-' or '_', so the encoded picture cannot contain the boundary.
    const std::string boundary = "----=_NextPart_000_0012_01C4A1B2.3C4D5E60";
    return "From: " + from + "\r\nTo: " + to +
           "\r\nSubject: Holiday pictures\r\nDate: Sun, 15 Aug 2004 19:02:11 +0200\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" +
           boundary + "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--" +
           boundary +
           "\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n\r\nHere are the pictures from last "
           "week.\r\n\r\n--" +
           boundary +
           "\r\nContent-Type: image/jpeg; name=\"beach.jpg\"\r\nContent-Transfer-Encoding: "
           "base64\r\n"
           "Content-Disposition: attachment; filename=\"beach.jpg\"\r\n\r\n" +
           encoded + "\r\n--" + boundary + "--\r\n\r\n";
}

// The identity's message stores: a handful of messages in each folder, folders
// nested below Local Folders, a picture attached, a "From " line in a body and a
// deleted message whose blocks are still in the file.
void WriteStore(DemoIdentity& id, int n, const std::string& user) {
    using storewriter::Message;
    // The name has to agree with the identity's entry in kIdentities; the address is formed as
    // WriteIdentityRegistry forms the account's.
    const std::string me =
        std::string(n == 0 ? "Main Identity" : "Anna") + " <" + user + "@example.com>";
    const std::string friendAddr = "Friend <friend@example.com>";
    const std::string boss = "The Boss <boss@example.com>";
    // Fills the fields of the store's index from the same facts as the message text. Subject and
    // sender are passed a second time because nothing here parses them back out of the bytes, so
    // both places must be changed together.
    auto msg = [](std::string bytes, bool read, std::string subject, std::string sender,
                  std::uint64_t when) {
        Message m;
        m.bytes = std::move(bytes);
        m.read = read;
        m.subject = std::move(subject);
        m.sender = std::move(sender);
        // Everything behind '<', from which the next line drops the '>'. It reads m.sender, since
        // the parameter has been moved from by now.
        m.senderAddress = m.sender.substr(m.sender.find('<') + 1);
        m.senderAddress.pop_back();
        m.unixTime = when;
        return m;
    };
    // The moment in the Date header of the holiday pictures, 19:02:11 at +0200. Most other times
    // are whole days before it and match their headers to the day, not the hour: 13 days earlier
    // is 2 August.
    const std::uint64_t t0 = 1092589331; // August 2004
    // The report has body lines that start with "From " and ">From ", which an mbox export must
    // quote and other formats must leave alone. The picture is far larger than the other messages,
    // and its seed differs by identity, so the two stores do not hold the same bytes.
    std::vector<Message> inbox{
        msg(Mail(friendAddr, me, "Lunch on Friday?", "Mon, 2 Aug 2004 09:14:02 +0200",
                 "Shall we meet at noon at the usual place?\r\n"),
            true, "Lunch on Friday?", friendAddr, t0 - 13 * 86400),
        msg(Mail(boss, me, "Quarterly report", "Tue, 3 Aug 2004 17:40:55 +0200",
                 "Please send me the figures before Thursday.\r\n\r\n"
                 "From the figures we will plan the next quarter.\r\n"
                 ">From the last report: sales went up.\r\n"),
            true, "Quarterly report", boss, t0 - 12 * 86400),
        msg(WithAttachment(friendAddr, me, n == 0 ? 1080 * 1024 : 480 * 1024,
                           static_cast<std::uint32_t>(n + 1)),
            false, "Holiday pictures", friendAddr, t0),
        msg(Mail("Newsletter <newsletter@shop.example>", me, "Offers of the week",
                 "Wed, 4 Aug 2004 06:00:00 +0200", "This week only: everything half price.\r\n"),
            false, "Offers of the week", "Newsletter <newsletter@shop.example>", t0 - 11 * 86400),
    };
    Message gone = msg(Mail(friendAddr, me, "Old news", "Thu, 1 Jul 2004 08:00:00 +0200",
                            "Deleted, compacted away some day.\r\n"),
                       true, "Old news", friendAddr, t0 - 45 * 86400);
    // Marks the message as deleted; its bytes are still passed to the store writer with the
    // others.
    gone.deleted = true;
    // Goes between the first and second message, so the deleted one has live neighbours on both
    // sides and the inbox list has five entries.
    inbox.insert(inbox.begin() + 1, gone);
    std::vector<Message> sent{
        msg(Mail(me, friendAddr, "Re: Lunch on Friday?", "Mon, 2 Aug 2004 10:01:40 +0200",
                 "Noon is fine, see you there.\r\n"),
            true, "Re: Lunch on Friday?", me, t0 - 13 * 86400 + 2800),
        msg(Mail(me, boss, "Re: Quarterly report", "Wed, 4 Aug 2004 11:23:09 +0200",
                 "The figures are attached to the next mail.\r\n"),
            true, "Re: Quarterly report", me, t0 - 11 * 86400 + 19000),
    };
    std::vector<Message> deleted{
        msg(Mail("Lottery <win@lottery.example>", me, "You have won!",
                 "Fri, 30 Jul 2004 03:12:00 +0200", "Send us your bank details.\r\n"),
            true, "You have won!", "Lottery <win@lottery.example>", t0 - 16 * 86400),
    };
    std::vector<Message> drafts{
        msg(Mail(me, friendAddr, "Birthday", "Sat, 14 Aug 2004 21:30:00 +0200",
                 "Don't forget the present for\r\n"),
            true, "Birthday", me, t0 - 86400),
    };
    std::vector<Message> family{
        msg(Mail("Mum <mum@example.net>", me, "Sunday", "Sun, 8 Aug 2004 12:00:00 +0200",
                 "Come for dinner on Sunday, all of you.\r\n"),
            true, "Sunday", "Mum <mum@example.net>", t0 - 7 * 86400),
        msg(Mail("Mum <mum@example.net>", me, "Recipe", "Mon, 9 Aug 2004 08:30:00 +0200",
                 "The cake: 200 g flour, 100 g butter, 3 eggs.\r\n"),
            false, "Recipe", "Mum <mum@example.net>", t0 - 6 * 86400),
    };
    // Belongs to a folder inside Family, so that a reader has to follow more than one level of
    // parents.
    std::vector<Message> trips{
        msg(Mail("Travel <booking@travel.example>", me, "Your booking 2004-0815",
                 "Tue, 10 Jun 2004 14:00:00 +0200",
                 "Flight out on 7 August, back on 14 August.\r\n"),
            true, "Your booking 2004-0815", "Travel <booking@travel.example>", t0 - 66 * 86400),
    };
    struct StoreFile {
        const char* name;
        std::string bytes;
    };
    // A row of Folders.dbx holds a folder's number, its parent's number, its name and its file.
    // Trips is 8 under 7, Family is 7 under 1, and Local Folders is 1 under 0, the root. The file
    // names in the rows must equal those at the start of the entries, or the tree would lead to
    // files that do not exist. Outbox and Offline get stores without messages, the empty case.
    const StoreFile files[] = {
        {"Inbox.dbx", storewriter::MakeMessageDbx(inbox)},
        {"Sent Items.dbx", storewriter::MakeMessageDbx(sent)},
        {"Deleted Items.dbx", storewriter::MakeMessageDbx(deleted)},
        {"Drafts.dbx", storewriter::MakeMessageDbx(drafts)},
        {"Outbox.dbx", storewriter::MakeMessageDbx({})},
        {"Family.dbx", storewriter::MakeMessageDbx(family)},
        {"Trips.dbx", storewriter::MakeMessageDbx(trips)},
        {"Folders.dbx", storewriter::MakeFoldersDbx({{0, 0xffffffffu, "Outlook Express", ""},
                                                     {1, 0, "Local Folders", ""},
                                                     {2, 1, "Inbox", "Inbox.dbx"},
                                                     {3, 1, "Outbox", "Outbox.dbx"},
                                                     {4, 1, "Sent Items", "Sent Items.dbx"},
                                                     {5, 1, "Deleted Items", "Deleted Items.dbx"},
                                                     {6, 1, "Drafts", "Drafts.dbx"},
                                                     {7, 1, "Family", "Family.dbx"},
                                                     {8, 7, "Trips", "Trips.dbx"}})},
        {"Offline.dbx", storewriter::MakeMessageDbx({})},
    };
    for (const auto& f : files) {
        // Plain joining works because storeFolder ends with a separator. storeFiles gets the bare
        // name, as a list of what belongs to the store.
        WriteFile(id.storeFolder + f.name, f.bytes);
        id.storeFiles.push_back(f.name);
    }
    // Not a message store: the mail program's list of messages already fetched.
    WriteFile(id.storeFolder + "pop3uidl.dbx",
              Filler(16 * 1024, static_cast<std::uint32_t>(n * 16 + 7), kPop3Magic,
                     "UIDL 1092589331.4711\r\n"));
    // Listed with the stores all the same: it is part of the folder even though it has no
    // messages.
    id.storeFiles.push_back("pop3uidl.dbx");
    // Neither may go into a backup: a hidden file and a subfolder.
    WriteFile(id.storeFolder + ".compact.lock", "locked by msimn\r\n");
    // WriteFile makes the subfolder on the way. Neither this file nor the one before it is added
    // to storeFiles, so a comparison with that list shows whether one was picked up.
    WriteFile(path::Join(id.storeFolder + "Old Mail", "Archive 2003.dbx"),
              storewriter::MakeMessageDbx(
                  {msg(Mail(friendAddr, me, "Happy new year", "Wed, 31 Dec 2003 23:59:00 +0100",
                            "All the best for 2004!\r\n"),
                       true, "Happy new year", friendAddr, 1072911540)}));
}

void WriteIdentityRegistry(Writer& w, const IdentitySpec& s, const DemoIdentity& id,
                           const std::string& workSignature) {
    // The keys of one identity lie under this path, including its own Software branch.
    const std::string base = std::string("Identities\\") + s.key;
    w.Key(reg::kHkeyCurrentUser, base)
        .Sz("Username", s.name)
        .Sz("User ID", s.key)
        .Dword("Identity Ordinal", s.ordinal)
        .Dword("Use Password", 0)
        .Binary("Password", Seq(12, static_cast<std::uint8_t>(s.ordinal)));
    // Created without values, so an identity without mail still has the branch but no mail
    // program's key below it.
    w.Key(reg::kHkeyCurrentUser, base + "\\Software\\Microsoft");
    // From here on the identity has a store folder and a signature file; Kids stops at this point.
    if (!s.mail)
        return;
    const std::string oe = base + "\\Software\\Microsoft\\Outlook Express\\5.0";
    // An expandable string without the final separator, whereas id.storeFolder carries one for
    // joining.
    w.Key(reg::kHkeyCurrentUser, oe)
        .ExpandSz("Store Root", path::WithoutTrailingSep(id.storeFolder))
        .Dword("Store Migrated", 1)
        .Dword("First Run Done", 1)
        .Sz("Default Folder", "Inbox");

    const std::string iam = base + "\\Software\\Microsoft\\Internet Account Manager";
    // The default account is given by the name of its subkey, the 00000001 created below.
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
    // Order lists the names of the rule keys in the order they apply, so it has to match the keys
    // 000 and 001 that the loop makes.
    w.Key(reg::kHkeyCurrentUser, rules + "\\Mail").Sz("Order", "000 001").Dword("Version", 5);
    const char* ruleNames[] = {"Newsletters", "From the boss"};
    for (int r = 0; r < 2; ++r) {
        // The fixed "00" before the number gives three digits for up to ten rules; rule 10 would
        // become 0010.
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
    // An order without rules: the key is there and its list is empty.
    w.Key(reg::kHkeyCurrentUser, rules + "\\News").Sz("Order", "").Dword("Version", 5);

    const std::string block = oe + "\\Block Senders";
    const char* blocked[] = {"offers@spam.example", "lottery.example"};
    // These keys have two digits, 00 and 01, unlike the three of the rules. The first value is a
    // full address with Flags 1, the second a bare domain with Flags 2.
    for (int b = 0; b < 2; ++b)
        w.Key(reg::kHkeyCurrentUser, block + "\\Mail\\Criteria\\0" + std::to_string(b))
            .Sz("Value", blocked[b])
            .Dword("Flags", b == 0 ? 1 : 2);
    w.Key(reg::kHkeyCurrentUser, block + "\\News\\Criteria");

    const std::string sigs = oe + "\\Signatures";
    // Refers to the first signature by its key's name, as the default account does.
    w.Key(reg::kHkeyCurrentUser, sigs).Sz("Default Signature", "00000000");
    // The two signatures cover both kinds: type 1 carries its words in text, type 2 names a file.
    // The value that is not used is written empty rather than left out.
    w.Key(reg::kHkeyCurrentUser, sigs + "\\00000000")
        .Sz("name", "Personal")
        .Dword("type", 1)
        .Sz("text", std::string("Best regards, ") + s.name)
        .Sz("file", "");
    // workSignature is not empty here: the caller makes the file for identities with mail, and the
    // others have returned above.
    w.Key(reg::kHkeyCurrentUser, sigs + "\\00000001")
        .Sz("name", "Work")
        .Dword("type", 2)
        .Sz("text", "")
        .Sz("file", workSignature);
}

} // namespace

// Files written before a failure stay where they are. A second run on the same folder writes the
// same names again.
DemoProfile BuildDemoProfile(const std::string& dir, reg::RegistryPrimitives& registry) {
    DemoProfile profile;
    std::error_code ec;
    fs::create_directories(path::Fs(dir), ec);
    // Made absolute because the registry values keep this path, and it must hold whatever folder a
    // later program runs in. The call also resets ec, so a folder that could not be made is caught
    // by the is_directory test below.
    std::string absolute = path::Utf8(fs::absolute(path::Fs(dir), ec).lexically_normal());
    if (ec || !fs::is_directory(path::Fs(absolute)))
        throw Error(errnum::kPathFileAccessError, "DemoProfile", "Cannot make the folder " + dir);
    // Ends with a separator from here on, so the paths below are formed by plain joining.
    profile.dir = path::WithTrailingSep(absolute);
    Writer w(registry);

    // The folder that holds one subfolder per identity, named by its key with the braces.
    const std::string appData = profile.dir + "Local Settings" + path::kSep + "Application Data" +
                                path::kSep + "Identities" + path::kSep;
    for (std::size_t n = 0; n < std::size(kIdentities); ++n) {
        const auto& s = kIdentities[n];
        DemoIdentity id;
        id.keyName = s.key;
        id.displayName = s.name;
        id.hasMail = s.mail;
        if (s.mail) {
            // Set before WriteStore, which puts its files there and adds their names to id.
            id.storeFolder = path::WithTrailingSep(path::Join(
                appData + s.key, std::string("Microsoft") + path::kSep + "Outlook Express"));
            WriteStore(id, static_cast<int>(n), s.user);
            std::string sig = profile.dir + "Signatures" + path::kSep + s.user + "-work.txt";
            WriteFile(sig, std::string(s.name) + "\r\nExample Ltd., 1 Main Street\r\n"
                                                 "Phone +1 555 0100\r\n");
            id.signatureFiles.push_back(sig);
        }
        // Comes after the files, so the paths in the registry lead to something that exists.
        // Without a signature file an empty text is passed.
        WriteIdentityRegistry(w, s, id, id.signatureFiles.empty() ? "" : id.signatureFiles[0]);
        // Moved last, as id is read until the line before.
        profile.identities.push_back(std::move(id));
    }
    // The identity keys are already there; this adds the values of their parent. The ordinal 4 is
    // one above the highest in kIdentities, so it goes up when the table grows.
    w.Key(reg::kHkeyCurrentUser, "Identities")
        .Sz("Default User ID", kIdentities[0].key)
        .Sz("Last User ID", kIdentities[0].key)
        .Sz("Last Username", kIdentities[0].name)
        .Sz("Start As", kIdentities[0].key)
        .Dword("Identity Ordinal", 4)
        .Dword("Migrated5", 1);

    // Accounts shared by every identity: a news account and the directory services.
    const std::string iam = "Software\\Microsoft\\Internet Account Manager";
    // This key is in the user's own Software branch, not below an identity, so its account number
    // 00000002 does not depend on the identities' own accounts.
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
    // The key's name is a word, not a number, so code that goes through the accounts cannot rely
    // on digits.
    w.Key(reg::kHkeyCurrentUser, iam + "\\Accounts\\Bigfoot")
        .Sz("Account Name", "Bigfoot Internet Directory Service")
        .Sz("LDAP Server", "ldap.bigfoot.com")
        .Dword("LDAP Search Return", 100)
        .Dword("LDAP Timeout", 60);

    // The two Windows Messenger caches.
    const std::string messenger = "Software\\Microsoft\\MessengerService";
    // The value names are mail addresses, one for each identity with mail, so they contain '@' and
    // dots.
    w.Key(reg::kHkeyCurrentUser, messenger + "\\GroupStateCache")
        .Binary("main@example.com", Seq(24, 0x11))
        .Binary("anna@example.com", Seq(24, 0x22));
    // Lengths and seeds differ, so swapped or shortened values are noticed. The one of 420 bytes
    // is longer than the 256 after which Seq starts over.
    w.Key(reg::kHkeyCurrentUser, messenger + "\\ListCache\\.NET Messenger Service")
        .Binary("Allow1", Seq(180, 0x31))
        .Binary("Block1", Seq(20, 0x32))
        .Binary("Contact1", Seq(420, 0x33))
        .Binary("Reverse1", Seq(160, 0x34))
        .Dword("IdentityMigrated", 1);

    // One address book for every identity.
    profile.addressBook = profile.dir + "Address Book" + path::kSep + "Main.wab";
    {
        using storewriter::MakeContact;
        auto friendCard = MakeContact("Friend", "Peter", "Friend", "friend@example.com");
        // Replaces the list, so the first address is repeated to keep it beside the second.
        friendCard.emails = {"friend@example.com", "peter.friend@work.example"};
        friendCard.phone = "+1 555 0123";
        friendCard.notes = "Met at the sailing club; likes pictures.";
        auto boss = MakeContact("The Boss", "Barbara", "Boss", "boss@example.com");
        boss.company = "Example Ltd.";
        boss.phone = "+1 555 0100";
        // C3 BC is the letter u with two dots in UTF-8, a name beyond ASCII. The escape ends
        // before the "l", which is no hex digit.
        auto mum = MakeContact("Mum", "Maria", "M\xc3\xbcller", "mum@example.net");
        auto family = MakeContact("Family");
        // A group without an address, which must not be taken for a person.
        family.group = true;
        auto old = MakeContact("Old Colleague", "Otto", "Olsen", "otto@old.example");
        // The address book's counterpart to the deleted message in the inbox.
        old.deleted = true;
        WriteFile(profile.addressBook, storewriter::MakeWab({friendCard, boss, mum, family, old}));
    }
    // Written after the file, so the path it holds is already good.
    w.Key(reg::kHkeyCurrentUser, "Software\\Microsoft\\WAB\\WAB4\\Wab File Name")
        .Sz("", profile.addressBook);

    profile.installRoot = profile.dir + "Program Files" + path::kSep + "Outlook Express";
    fs::create_directories(path::Fs(profile.installRoot), ec);
    // The one key outside HKEY_CURRENT_USER, so the build needs a registry that lets it write to
    // the machine's part as well.
    w.Key(reg::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Outlook Express")
        .ExpandSz("InstallRoot", profile.installRoot)
        .Sz("MediaVer", "6,0,2900,5512")
        .Sz("Version", "6,0,2900,5512");
    return profile;
}

} // namespace mailstow
