/*
 * Creates and displays the script files that hold the settings of an unattended backup. CmdScript
 * picks Create or Show by the first word and passes the whole word list on, so both step over that
 * word themselves. Create parses the options, checks names, path and password against what a
 * script can hold, and writes through ScriptCFG. Show reads a file back through ScriptCFG and
 * prints it with control characters escaped. Neither uses the registry.
 */
#include "autobackup/ScriptCFG.h"
#include "cli/commands.h"
#include "environment/ItemKind.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/codec.h"
#include "util/fileutil.h"
#include "util/fs_path.h"
#include "util/oledate.h"
#include "util/path.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace mailstow::cli {

namespace {

// The script's own error boxes become lines on standard error.
class StderrPrompter : public SilentPrompter {
  public:
    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon, const std::string& title,
                      DefaultButton = DefaultButton::First) override {
        std::cerr << (title.empty() ? kAppTitle : title) << ": " << text << "\n";
        return SilentPrompter::MessageBox(text, buttons, icon, title);
    }
};

struct CreateOptions {
    std::string file;
    std::string backupFile;
    // Parallel lists: flags[i] belongs to names[i], and both reach ScriptCFG in that order.
    std::vector<std::string> names, flags;
    std::string comment;
    std::optional<std::string> passwordFile;
};

CreateOptions ParseCreate(const Args& args) {
    // Parsing starts at word 1 because word 0 is "create". When an option is repeated its last
    // value counts, except for --identity, where each one adds an entry.
    const CommandLine line = ParseCommandLine(
        args, {"--backup-file", "--identity", "--comment", "--password-file"}, "script file", 1);
    CreateOptions o;
    o.file = line.file;
    o.comment = line.Last("--comment").value_or("");
    o.passwordFile = line.Last("--password-file");
    o.backupFile = line.Last("--backup-file").value_or("");
    if (o.backupFile.empty())
        throw UsageError{"--backup-file is required"};
    for (const std::string& choice : line.All("--identity")) {
        // Display names may hold colons; the flags never do.
        size_t colon = choice.rfind(':');
        // "Work: Mail:1,1,1,0,0,0" splits into "Work: Mail" and its flags. A missing colon, an
        // empty name or a tail that is not flag text is a usage error.
        if (colon == std::string::npos || colon == 0 ||
            !IsItemFlagText(std::string_view(choice).substr(colon + 1)))
            throw UsageError{"--identity takes NAME:FLAGS, FLAGS as in 1,1,1,1,1,1; got '" +
                             choice + "'"};
        o.names.push_back(choice.substr(0, colon));
        o.flags.push_back(choice.substr(colon + 1));
    }
    if (o.names.empty())
        throw UsageError{"at least one --identity NAME:FLAGS is required"};
    return o;
}

// What the script's password field gives back: at most twelve bytes, and a byte
// 255 ends it.
std::string StoredPassword(const std::string& password) {
    // The cut is made on code-page bytes, because an accented letter takes two bytes in UTF-8 but
    // one here. In "abcdeÿgh" byte 255 sits at index 5, so "abcde" comes back; without such a byte
    // find gives npos and the text stays whole.
    std::string ansi = codec::ToAnsi(password).substr(0, ScriptCFG::kPasswordSize);
    size_t end = ansi.find('\xFF');
    return codec::FromAnsi(ansi.substr(0, end));
}

int Create(const Args& args) {
    CreateOptions o = ParseCreate(args);
    for (const std::string& text : o.names) {
        // Refused before anything is written, because a name with replaced characters would no
        // longer match its identity.
        if (!codec::EncodesWithoutLoss(text)) {
            std::cerr << "mailstow-cli script: the identity name '" << VisibleText(text)
                      << "' has characters a script cannot hold\n";
            return 1;
        }
    }
    if (!codec::EncodesWithoutLoss(o.backupFile)) {
        std::cerr << "mailstow-cli script: the backup file path has characters a script "
                     "cannot hold\n";
        return 1;
    }
    // The silent run starts in a folder of its own; keep the full path.
    std::string backupFile = o.backupFile;
    if (!path::IsAbsolute(backupFile)) {
        // With ec, absolute() reports a failure instead of throwing it; the path then stays as
        // given.
        std::error_code ec;
        auto full = std::filesystem::absolute(path::Fs(backupFile), ec);
        if (!ec)
            backupFile = path::Utf8(full);
    }

    // Stays empty without --password-file, which Show prints as "none".
    std::string password;
    if (o.passwordFile) {
        // The silent run hands the password to the backup file page, which would
        // refuse it there.
        std::optional<std::string> read = ReadPasswordFile(*o.passwordFile);
        if (!read || !CheckBackupPassword(*read))
            return 1;
        password = *read;
        std::string stored = StoredPassword(password);
        // Only a note: the script is still written, from the full password. A password with byte
        // 255 can pass CheckBackupPassword and yet be cut short here.
        if (stored != password)
            std::cerr << "mailstow-cli script: note: a script keeps only the first "
                      << codec::ToAnsi(stored).size() << " characters of the password\n";
    }

    StderrPrompter prompter;
    ScriptCFG script(prompter);
    script.SetBackupFile(backupFile);
    script.SetComments(o.comment);
    script.SetPassword(password);
    // Show prints this as the last run, so a script that has not run yet shows its creation time.
    script.SetLastBackupDate(oledate::Now());
    script.SetIdentities(o.names);
    script.SetIDdetails(o.flags);
    if (!script.WriteScriptFile(o.file)) {
        std::cerr << "mailstow-cli script: cannot write " << o.file << "\n";
        return 1;
    }
    return 0;
}

std::string DateText(double oleDate) {
    // Comparisons with NaN are false, so the range test alone would let it through. The limit of
    // 3.0e6 days is about 8200 years either side of the OLE day zero, 1899-12-30; it keeps damaged
    // values out of the calendar conversion.
    if (!std::isfinite(oleDate) || std::fabs(oleDate) > 3.0e6)
        return "unknown";
    std::time_t t = oledate::ToTime(oleDate);
    const std::tm tm = oledate::LocalTime(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Continuation lines of a multi-line text line up under its first line.
std::string Indented(const std::string& text, size_t indent) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // In a CR LF pair the CR is dropped and the LF makes the break, so the pair yields one new
        // line, while a lone CR becomes LF. With an indent of 2, "a", CR LF, "b" comes out as "a",
        // LF, two spaces, "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i] == '\r' ? '\n' : text[i]);
        if (text[i] == '\n' || text[i] == '\r')
            out.append(indent, ' ');
    }
    return out;
}

int Show(const Args& args) {
    // args[0] is "show", so exactly one more word is allowed; a leading '-' is refused because
    // show has no options.
    if (args.size() != 2 || args[1].empty() || args[1][0] == '-')
        throw UsageError{"script show takes one script file"};
    const std::string& file = args[1];
    if (!FileExists(file)) {
        std::cerr << "Cannot find the script file: " << file << "\n";
        return 1;
    }
    StderrPrompter prompter;
    ScriptCFG script(prompter);
    if (!script.ReadScriptFile(file)) {
        std::cerr << "Invalid script file: " << file << "\n";
        return 1;
    }
    // The comment keeps its line ends through VisibleText so that Indented can find them; 13 is
    // the width of its label. For the password only its presence is printed.
    std::cout << "Backup file: " << VisibleText(script.BackupFile()) << "\n"
              << "Comment:     " << Indented(VisibleText(script.Comments(), true), 13) << "\n"
              << "Last run:    " << DateText(script.LastBackupDate()) << "\n"
              << "Password:    " << (script.Password().empty() ? "none" : "set") << "\n";
    if (script.Identities().empty())
        std::cout << "Identities:  none\n";
    for (size_t i = 0; i < script.Identities().size(); ++i) {
        const std::string& flags = script.IDdetails()[i];
        std::cout << "Identity:    " << VisibleText(script.Identities()[i]) << "\n"
                  << "  Items:     " << ItemFlagsAsWords(flags) << " (" << VisibleText(flags)
                  << ")\n";
    }
    return 0;
}

} // namespace

int CmdScript(const Args& args, reg::RegistrySource&) {
    if (args.empty())
        throw UsageError{"script needs 'create' or 'show'"};
    if (args[0] == "create")
        return Create(args);
    if (args[0] == "show")
        return Show(args);
    throw UsageError{"unknown script command '" + args[0] + "'"};
}

} // namespace mailstow::cli
