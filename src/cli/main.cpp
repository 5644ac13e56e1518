/*
 * Turns the command line into one call of a command function and an exit status. main lets
 * RegistrySource::Parse take the options that choose the registry, looks up the next word in the
 * table that Commands() holds, and opens the source with the write access that Writes grants. The
 * command works on that source, and its changes are committed after it has returned; a command
 * that throws skips the commit. The exit status is 2 for a wrong command line, 1 for another
 * failure that arrives as a std::exception, and otherwise the command's own.
 */
#include "cli/commands.h"
#include "cli/terminal.h"
#include "registry/RegistrySource.h"
#include "util/Prompter.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

namespace {

// Goes to standard output when help was asked for and to standard error when the command line was
// wrong, so a script that reads the output never mistakes it for a result. The command words here
// are kept by hand in step with the keys of Commands(); the longer text for each command is in
// that table.
constexpr const char* kUsage =
    "usage: mailstow-cli [--wine-prefix DIR] COMMAND ...\n"
    "       mailstow-cli --hive NTUSER.DAT [--software-hive SOFTWARE] [--drive C:=DIR]...\n"
    "                    COMMAND ...\n"
    "  reg query KEY [/v NAME | /ve] [/s]\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  reg delete KEY [/v NAME | /ve] [/f]\n"
    "  reg export KEY FILE\n"
    "  reg import FILE KEY\n"
    "  demo-profile DIR\n"
    "  backup FILE [--identity NAME[:FLAGS]]... [--password-file F] [--comment TEXT]\n"
    "  list FILE [--password-file F]\n"
    "  restore FILE [--map NAME=TARGET[:FLAGS]]... [--password-file F]\n"
    "  script create FILE --backup-file PATH [--identity NAME:FLAGS]... [--comment TEXT]\n"
    "                [--password-file F]\n"
    "  script show FILE\n"
    "  export [FILE] --to DIR [--format mbox|maildir|eml] [--identity NAME]...\n"
    "         [--no-contacts] [--recover] [--password-file F]\n"
    "  export [FILE] --list [--identity NAME]... [--password-file F]\n"
    "The registry store is the file named by MAILSTOW_REGISTRY; with --wine-prefix DIR\n"
    "it is the registry of that Wine prefix, and the paths in it lead to its drives.\n"
    "With --hive it is an old Windows disk's: HKEY_CURRENT_USER is the user's\n"
    "NTUSER.DAT, HKEY_LOCAL_MACHINE\\Software the SOFTWARE hive (read only), and the\n"
    "paths in it lead to the folders --drive gives for its drive letters. A command\n"
    "that changes the hive keeps the old one as NTUSER.DAT.mailstow-bak.\n"
    "mailstow-cli COMMAND --help tells more about a command.\n";

// Joined to the help of backup, restore and script, which take the same text. In the order given
// here, 1,0,0,1,1,1 picks messages, rules, blocked senders and signatures and leaves accounts and
// address book out.
constexpr const char* kFlagsHelp =
    "FLAGS is the item-flag text: six 0/1 digits for messages, accounts, address book,\n"
    "rules, blocked senders and signatures, such as 1,0,0,1,1,1 (default 1,1,1,1,1,1).\n";

// The --password-file line, its help starting in the given column.
std::string PasswordHelp(size_t column) {
    // These are 19 characters, so column must be at least 19: the subtraction below is unsigned,
    // and a smaller column would ask for a gigantic run of blanks. The callers pass 21, 27 and 29,
    // which gives 2, 8 and 10 blanks between the option and its help.
    const std::string option = "  --password-file F";
    const std::string indent(column, ' ');
    return option + std::string(column - option.size(), ' ') +
           "read the password from the first line of F\n" + indent +
           "(- for standard input); otherwise it is asked on\n" + indent +
           "the terminal when needed\n";
}

// One row of the command table. run gets the words after the command's name and the opened
// registry source, and what it returns becomes the exit status of the program.
struct Command {
    int (*run)(const mailstow::cli::Args&, mailstow::reg::RegistrySource&);
    // A std::string rather than a literal, because several texts are put together at run time from
    // PasswordHelp and kFlagsHelp. Two char pointers cannot be added, so one side of each such sum
    // has to be a std::string already.
    std::string usage;
};

// The table is built at the first call and lives until the program ends, so the iterator and the
// reference main takes from it stay valid. Names are compared whole and with their case: "Reg" is
// not found.
const std::map<std::string, Command>& Commands() {
    using namespace mailstow::cli;
    static const std::map<std::string, Command> commands = {
        {"reg",
         {CmdReg,
          "usage: mailstow-cli reg query KEY [/v NAME | /ve] [/s]\n"
          "       mailstow-cli reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
          "       mailstow-cli reg delete KEY [/v NAME | /ve] [/f]\n"
          "       mailstow-cli reg export KEY FILE\n"
          "       mailstow-cli reg import FILE KEY\n"
          "Reads and writes the registry as Windows' reg.exe does.\n"
          "  KEY      HKCU\\Software\\X or HKEY_CURRENT_USER\\Software\\X\n"
          "  /v NAME  the value NAME; /ve the key's default value\n"
          "  /s       query the subkeys too\n"
          "  /t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
          "           REG_BINARY or REG_NONE\n"
          "  /d DATA  REG_BINARY as hex digits, REG_DWORD decimal or 0x hex, REG_MULTI_SZ\n"
          "           parts separated by \\0\n"
          "  /f       add or delete without asking (needed without a terminal)\n"
          "export saves KEY with its subtree as a Mailstow registry file; import writes\n"
          "such a file back under KEY.\n"}},
        {"demo-profile",
         {CmdDemoProfile,
          "usage: mailstow-cli demo-profile DIR\n"
          "Writes a sample user to the registry: three identities with accounts, rules,\n"
          "blocked senders and signatures, and their message stores and address book\n"
          "under DIR.\n"}},
        {"backup",
         {CmdBackup,
          "usage: mailstow-cli backup FILE [--identity NAME[:FLAGS]]...\n"
          "                           [--password-file F] [--comment TEXT]\n"
          "Backs up identities into the backup file FILE (.msw).\n"
          "  --identity NAME[:FLAGS]  back up the identity NAME with these items; without\n"
          "                           it, every identity with Outlook Express data\n" +
              PasswordHelp(27) + "  --comment TEXT           the backup's comment\n" + kFlagsHelp}},
        {"list",
         {CmdList, "usage: mailstow-cli list FILE [--password-file F]\n"
                   "Prints the comment, the identities and the members of the backup FILE.\n" +
                       PasswordHelp(21)}},
        {"restore",
         {CmdRestore,
          "usage: mailstow-cli restore FILE [--map NAME=TARGET[:FLAGS]]... [--password-file F]\n"
          "Restores the backup FILE onto the identities of the registry.\n"
          "  --map NAME=TARGET[:FLAGS]  restore the backed-up identity NAME onto TARGET\n"
          "                             (display or key names) with these items; without\n"
          "                             it, identities map by display name\n" +
              PasswordHelp(29) + kFlagsHelp}},
        {"script",
         {CmdScript,
          "usage: mailstow-cli script create FILE --backup-file PATH\n"
          "                           [--identity NAME:FLAGS]... [--comment TEXT]\n"
          "                           [--password-file F]\n"
          "       mailstow-cli script show FILE\n"
          "Writes or shows an auto-backup script (.oes).\n"
          "  --backup-file PATH     the backup file the script writes\n"
          "  --identity NAME:FLAGS  an identity to back up, with its items (at least one)\n"
          "  --comment TEXT         the backup's comment\n"
          "  --password-file F      read the backup's password from the first line of F\n"
          "                         (- for standard input)\n" +
              std::string(kFlagsHelp)}},
        {"export",
         {CmdExport,
          "usage: mailstow-cli export [FILE] --to DIR [--format mbox|maildir|eml]\n"
          "                           [--identity NAME]... [--no-contacts] [--recover]\n"
          "                           [--password-file F]\n"
          "       mailstow-cli export [FILE] --list [--identity NAME]... [--password-file F]\n"
          "Writes the messages of every folder, byte for byte, and the address book as\n"
          "vCards, from the backup FILE or, without FILE, from this profile (or the one\n"
          "--wine-prefix or --hive names). Nothing is overwritten: a taken name gets a number.\n"
          "  --to DIR           the folder to write into (made when missing)\n"
          "  --format F         mbox (one file per folder), maildir, or eml (the default)\n"
          "  --identity NAME    export this identity only (again for more)\n"
          "  --no-contacts      leave the address book out\n"
          "  --recover          also look for messages the index has lost, deleted ones\n"
          "                     among them, and write them into a folder \"Recovered\"\n"
          "  --list             print the folders with their message counts, write nothing\n" +
              PasswordHelp(21)}},
    };
    return commands;
}

// Commands that may write the registry: a prefix whose Wine server runs is not
// theirs to change, and a hive is opened for writing only for them.
bool Writes(const std::string& name, const mailstow::cli::Args& args) {
    // These two count as writing whatever their arguments are. backup, list, script and export
    // fall through to the last line and yield false.
    if (name == "restore" || name == "demo-profile")
        return true;
    // Names the two reg subcommands that read instead of those that write, so add, delete and
    // import count as writing, and so does a word reg does not know. A new subcommand that just
    // reads must be added here, or it is refused while a Wine server runs. A bare "reg" has no
    // args[0] to look at and counts as reading.
    return name == "reg" && !args.empty() && args[0] != "query" && args[0] != "export";
}

} // namespace

// The steps go from cheap to costly: wrong words and requests for help are answered before a
// registry is opened, so they work without a usable one.
int main(int argc, char** argv) {
    using namespace mailstow::cli;
    // Word 0 is the program's own name, which is why parsing starts at index 1.
    const Args words = terminal::CommandArguments(argc, argv);
    // The source of the registry comes before the command.
    const auto parsed = mailstow::reg::RegistrySource::Parse(words, 1);
    if (!parsed.error.empty()) {
        std::cerr << "mailstow-cli: " << parsed.error << "\n" << kUsage;
        return 2;
    }
    // Index of the first word that is not an option for the registry source. For "mailstow-cli
    // --wine-prefix /p reg query K" it is 3, the word "reg", and the command's arguments start at
    // 4.
    const size_t first = parsed.next;
    if (words.size() <= first) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string& name = words[first];
    // Counts just when it is the last word. With more words behind it, it goes on to the lookup
    // below and is reported as an unknown command.
    if (name == "--version" && words.size() == first + 1) {
        std::cout << "mailstow-cli " << MAILSTOW_VERSION << "\n";
        return 0;
    }
    // Words after it are ignored: "help backup" prints the general text, while "backup --help"
    // prints the one for backup.
    if (name == "-h" || name == "--help" || name == "help") {
        std::cout << kUsage;
        return 0;
    }
    auto it = Commands().find(name);
    if (it == Commands().end()) {
        std::cerr << "mailstow-cli: unknown command '" << name << "'\n" << kUsage;
        return 2;
    }
    const Command& command = it->second;
    // When the command is the last word, both ends of the range are equal and args is empty.
    Args args(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
    // Taken here only as the sole argument; beside other words, --help is handed to the command
    // like the rest.
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << command.usage;
        return 0;
    }
    // Opening the source and committing it are inside the block too, so a prefix in use or a hive
    // that cannot be read is reported like a failure of the command itself, under its name.
    try {
        // Declared before the hold, so it is destroyed after it. Both are gone before a handler
        // below runs.
        mailstow::reg::RegistrySource source(parsed.options, Writes(name, args));
        // Nothing else of this process opens the registry store's file while a
        // command runs, and no event loop runs other code: one connection serves it.
        mailstow::FileHold hold;
        // The status is kept because the commit has to come between the command and the return. A
        // nonzero status does not hold the commit back: a command that must leave the registry as
        // it was has to throw.
        const int status = command.run(args, source);
        source.Commit();
        return status;
    } catch (const UsageError& e) {
        // Handlers are tried in order, so this one stays ahead of the general one: a wrong
        // argument gets the command's own help and status 2.
        std::cerr << "mailstow-cli " << name << ": " << e.message << "\n" << command.usage;
        return 2;
    } catch (const std::exception& e) {
        // No usage text here, as the command line was understood and the work failed.
        std::cerr << "mailstow-cli " << name << ": " << e.what() << "\n";
        return 1;
    }
}
