/*
 * Shows the comment, identities and members of a backup while unpacking a single member, the
 * identity list. The directory is read first and gives the position and size of that list, which
 * is then extracted to a temporary folder, parsed and deleted again. A password is requested
 * through the receiver during extraction, and the receiver remembers when no answer could be had
 * from the terminal, which decides the wording of the final error. Standard output stays empty
 * until the list has been read.
 */
#include "archive/reader/cUnzip.h"
#include "backup/backup_layout.h"
#include "backup/id_list.h"
#include "cli/TerminalPrompter.h"
#include "cli/commands.h"
#include "environment/ItemKind.h"
#include "util/fileutil.h"
#include "util/path.h"

#include <iostream>

namespace mailstow::cli {

namespace {

// Answers the reader's password requests: the password file's text once, or
// what is typed on the terminal; without either the request is refused.
class ListReceiver : public UnzipReceiver {
  public:
    explicit ListReceiver(std::optional<std::string> password) : password_(std::move(password)) {}

    void PasswordRequest(std::string& sPassword, bool& bCancel) override {
        ++requests_;
        if (password_) {
            // A wrong password from a file would only be tried again and again.
            if (requests_ > 1) {
                bCancel = true;
                return;
            }
            sPassword = *password_;
            return;
        }
        auto typed = AskPassword("Password for the backup: ");
        if (!typed) {
            noTerminal_ = true;
            bCancel = true;
            return;
        }
        // Empty input or spaces alone cancel the request. noTerminal_ stays false here, so the
        // command reports an incorrect file or password rather than pointing to --password-file.
        if (typed->find_first_not_of(' ') == std::string::npos) {
            bCancel = true;
            return;
        }
        sPassword = *typed;
    }

    bool NoTerminal() const { return noTerminal_; }

  private:
    std::optional<std::string> password_;
    int requests_ = 0;
    bool noTerminal_ = false;
};

// Joins folder and name with forward slashes: directory "a\b" and file "c.txt" give "a/b/c.txt",
// and a member without a directory gives just its name.
std::string MemberPath(const ZipMember& m) {
    std::string dir = m.FileDirectory;
    for (char& c : dir)
        if (c == '\\')
            c = '/';
    return dir.empty() ? m.Filename : dir + "/" + m.Filename;
}

} // namespace

int CmdList(const Args& args, reg::RegistrySource&) {
    const CommandLine line = ParseCommandLine(args, {"--password-file"}, "backup file");
    const std::string& file = line.file;
    if (!FileExists(file)) {
        std::cerr << "mailstow-cli list: no such file " << file << "\n";
        return 1;
    }
    std::optional<std::string> password;
    if (!LoadPassword(line, password))
        return 1;

    cUnzip reader;
    ListReceiver receiver(password);
    reader.SetReceiver(&receiver);
    reader.SetZipFile(file);
    reader.Directory();
    long listEntry = 0;
    for (long n = 1; n <= reader.FileCount(); ++n) {
        // Keeps the first match if the name occurs twice. Entries are numbered from 1, so 0 can
        // stand for "not found", and the index into Members() is one lower.
        if (listEntry == 0 && reader.Filename(n) == backup::kIdListMember)
            listEntry = n;
    }
    if (listEntry == 0) {
        std::cerr << "mailstow-cli list: " << file << " is not a backup (it has no "
                  << backup::kIdListMember << ")\n";
        return 1;
    }

    // Refused before anything is extracted: a crafted list could fill the disk.
    backup::CheckIdListSize(reader.Members()[static_cast<size_t>(listEntry - 1)].Size64);

    const std::string folder = MakeTempFolder();
    if (folder.empty()) {
        std::cerr << "mailstow-cli list: cannot create a temporary folder in " << GetTempFolder()
                  << "\n";
        return 1;
    }
    // Sets the selection for every entry, so that only the identity list is extracted.
    for (long n = 1; n <= reader.FileCount(); ++n)
        reader.SetFileSelected(n, n == listEntry);
    reader.SetUnzipFolder(folder);
    reader.SetOverwriteExisting(true);
    std::optional<std::vector<backup::IdRecord>> records;
    // The temporary folder has to go on both paths. An exception from extracting or parsing
    // removes it and is then passed on unchanged; otherwise the call after the block does so.
    try {
        reader.Unzip();
        records = backup::ReadIdListFile(path::Join(folder, backup::kIdListMember));
    } catch (...) {
        DeleteFolderTree(folder);
        throw;
    }
    DeleteFolderTree(folder);
    // No records after a normal return covers a refused password as well as a list that could not
    // be read.
    if (!records) {
        if (receiver.NoTerminal())
            std::cerr << "mailstow-cli list: the backup is protected by a password; give it with "
                         "--password-file\n";
        else
            std::cerr << "mailstow-cli list: Incorrect backup file or password\n";
        return 1;
    }

    std::cout << "Comment:";
    if (reader.Comment().empty())
        std::cout << " (none)\n";
    else
        std::cout << "\n  " << [&] {
            std::string lines = BoxTextAsLines(VisibleText(reader.Comment(), true));
            std::string out;
            for (char c : lines)
                out += c == '\n' ? std::string("\n  ") : std::string(1, c);
            return out;
        }() << "\n";
    std::cout << "Identities: " << records->size() << "\n";
    for (const auto& r : *records)
        std::cout << "  " << VisibleText(r.displayName) << "\t" << VisibleText(r.keyName) << "\t"
                  << ItemFlagsAsWords(r.itemFlags) << "\n";
    std::cout << "Members: " << reader.FileCount() << "\n";
    // Uses Size64 when it is not zero and FileSize otherwise, so an entry with only the latter
    // filled still shows its size.
    for (const auto& m : reader.Members())
        std::cout << "  " << (m.Size64 ? m.Size64 : static_cast<std::uint64_t>(m.FileSize)) << "\t"
                  << VisibleText(MemberPath(m)) << "\n";
    return 0;
}

} // namespace mailstow::cli
