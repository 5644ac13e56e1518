/*
 * Lists or exports messages and contacts, read from a backup file or, when none is named, from the
 * profile in the registry. Both sources fill the same variables: the chosen stores, the address
 * book and the list of problems. The code after them therefore need not know where the data came
 * from. Options are checked before a source is opened, and the target folder is opened only for a
 * real export. Trouble with single parts is gathered as problems and reported at the end, so that
 * the rest can still be exported.
 */
#include "cli/ProgressBar.h"
#include "cli/commands.h"
#include "mailstore/ArchiveStore.h"
#include "mailstore/Export.h"
#include "mailstore/Sources.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistrySource.h"
#include "util/codec.h"
#include "util/fileutil.h"

#include <iostream>

namespace mailstow::cli {

namespace {

using namespace mailstow::mailstore;

struct Identity {
    std::string name;
    std::unique_ptr<StoreFiles> store;
};

class BarObserver : public ExportObserver {
  public:
    explicit BarObserver(bool show) : show_(show), bar_(std::cerr) {}
    ~BarObserver() override { End(); }
    void Progress(std::uint64_t done, std::uint64_t total) override {
        // A total of zero would make the division below meaningless. Otherwise 1 of 4 becomes 250
        // of 1000, which the bar shows as 25%.
        if (!show_ || total == 0)
            return;
        // The bar takes a long; a share of a thousand is fine enough.
        bar_.Draw("Exporting", static_cast<double>(done) * 1000.0 / static_cast<double>(total),
                  1000);
    }
    // Clearing show_ makes this a one-time step: later progress is ignored, and the call from the
    // destructor does nothing after an explicit End. The destructor covers the case where an
    // exception leaves the export early.
    void End() {
        if (show_)
            bar_.End();
        show_ = false;
    }

  private:
    bool show_;
    ProgressBar bar_;
};

// An empty list of names means no restriction. Otherwise the match is exact, including upper and
// lower case.
bool Wanted(const std::vector<std::string>& names, const std::string& name) {
    if (names.empty())
        return true;
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

} // namespace

int CmdExport(const Args& args, reg::RegistrySource& registrySource) {
    std::string source, to, format = "eml";
    std::vector<std::string> identities;
    std::optional<std::string> passwordFile;
    bool list = false, contacts = true, recover = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value, so the loop does not read it again as an option. The text is
        // taken as it is, even if it begins with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError{a + " needs a value"};
            return args[++i];
        };
        if (a == "--to")
            to = value();
        else if (a == "--format")
            format = value();
        else if (a == "--identity")
            identities.push_back(value());
        else if (a == "--password-file")
            passwordFile = value();
        else if (a == "--list")
            list = true;
        else if (a == "--no-contacts")
            contacts = false;
        else if (a == "--recover")
            recover = true;
        else if (a.size() > 1 && a[0] == '-' && a != "-")
            throw UsageError{"unknown option " + a};
        else if (source.empty())
            source = a;
        else
            throw UsageError{"one backup file at most"};
    }
    ExportFormat fmt = ExportFormat::Eml;
    if (format == "mbox")
        fmt = ExportFormat::Mbox;
    else if (format == "maildir")
        fmt = ExportFormat::Maildir;
    else if (format != "eml")
        throw UsageError{"--format is mbox, maildir or eml"};
    if (!list && to.empty())
        throw UsageError{"--to DIR names the folder to export into"};

    std::vector<Identity> chosen;
    std::unique_ptr<BackupArchive> archive;
    std::unique_ptr<ByteSource> addressBook;
    std::vector<std::string> problems;
    if (!source.empty()) {
        if (!FileExists(source)) {
            std::cerr << "mailstow-cli export: no such file " << source << "\n";
            return 1;
        }
        std::optional<std::string> password;
        if (passwordFile) {
            password = ReadPasswordFile(*passwordFile);
            if (!password || !PasswordEncodes(*password))
                return 1;
        }
        std::string error;
        bool needsPassword = false;
        // Keeps "no password" apart from an empty one: an unset value stays unset, and only a
        // present one is converted.
        auto ansi = [](const std::optional<std::string>& p) {
            return p ? std::optional<std::string>(codec::ToAnsi(*p)) : std::nullopt;
        };
        archive = BackupArchive::Open(source, ansi(password), error, needsPassword);
        // Asks on the terminal only when no password file was given, and only once. A wrong
        // password, from the file or typed, leaves needsPassword set and ends in the message
        // below.
        if (!archive && needsPassword && !password) {
            password = AskPassword("Password for the backup: ");
            if (!password) {
                std::cerr << "mailstow-cli export: the backup is protected by a password; give it "
                             "with --password-file\n";
                return 1;
            }
            archive = BackupArchive::Open(source, ansi(password), error, needsPassword);
        }
        if (!archive) {
            std::cerr << "mailstow-cli export: "
                      << (needsPassword ? std::string("Incorrect backup file or password")
                                        : source + ": " + error)
                      << "\n";
            return 1;
        }
        // Takes a record only if its first item flag is '1'. An identity asked for by name without
        // that flag is missing from the chosen ones, and the check further down reports it as
        // having no messages.
        for (const backup::IdRecord& r : archive->Identities())
            if (Wanted(identities, r.displayName) && r.itemFlags.size() >= 1 &&
                r.itemFlags[0] == '1')
                chosen.push_back({r.displayName, archive->Store(r.keyName)});
        if (contacts) {
            addressBook = archive->AddressBook(error);
            if (!addressBook && !error.empty())
                problems.push_back("address book: " + error);
        }
    } else {
        reg::RegistryPrimitives& registry = registrySource.Registry();
        for (SourceIdentity& id : ProfileIdentities(registry, problems))
            if (Wanted(identities, id.name))
                chosen.push_back({id.name, std::move(id.store)});
        if (contacts)
            addressBook = ProfileAddressBook(registry, problems);
    }
    // Each requested name must have matched at least once, or nothing is listed or exported.
    // Several identities with the same name all count as matches for one request.
    for (const std::string& n : identities) {
        bool found = false;
        for (const Identity& c : chosen)
            found = found || c.name == n;
        if (!found) {
            std::cerr << "mailstow-cli export: no identity named " << VisibleText(n)
                      << " with messages\n";
            return 1;
        }
    }

    if (list) {
        for (const Identity& id : chosen) {
            std::cout << VisibleText(id.name) << "\n";
            for (const StoreFolder& f : ListStore(*id.store, problems)) {
                // The depth of the folder sets the indent: a path of one part gets two spaces, one
                // of two parts gets four. The last part is printed, so a path must not be empty.
                std::cout << std::string(2 * f.path.size(), ' ') << VisibleText(f.path.back())
                          << " (" << f.messages << ")\n";
            }
        }
        for (const std::string& p : problems)
            std::cerr << "mailstow-cli export: " << VisibleText(p) << "\n";
        // Problems met while listing are printed but leave the exit code at 0, whereas after an
        // export they turn it into 1.
        return 0;
    }

    std::string error;
    auto target = OpenTargetDir(to, error);
    if (!target) {
        std::cerr << "mailstow-cli export: cannot use " << to << ": " << error << "\n";
        return 1;
    }
    BarObserver bar(StderrIsTerminal());
    Exporter exporter(*target, fmt, recover, &bar);
    // All stores are planned before the first one is exported, so the two loops must stay apart
    // and in this order.
    for (Identity& id : chosen)
        exporter.Plan(*id.store);
    for (Identity& id : chosen)
        exporter.ExportIdentity(id.name, *id.store);
    if (addressBook)
        exporter.ExportContacts(*addressBook);
    // Closes the bar's line first, so that the summary does not continue on it.
    bar.End();
    const ExportSummary& s = exporter.Summary();
    problems.insert(problems.end(), s.problems.begin(), s.problems.end());
    std::cout << "Exported " << s.folders << " folders, " << s.messages << " messages";
    if (recover)
        std::cout << ", " << s.recovered << " recovered";
    std::cout << ", " << s.contacts << " contacts to " << to << "\n";
    for (const std::string& p : problems)
        std::cerr << "could not read: " << VisibleText(p) << "\n";
    // Any problem gives exit code 1, even though the parts that could be read have been exported.
    return problems.empty() ? 0 : 1;
}

} // namespace mailstow::cli
