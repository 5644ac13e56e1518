#include "app/gui/help.h"
#include "support/ScratchTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

class HelpFile : public test::ScratchTest {};

// Installed, the guide lies in share/mailstow beside bin/; built, beside the program.
TEST_F(HelpFile, FoundBesideTheProgramElseInTheDataFolder) {
    struct Case {
        const char* name;
        bool beside, installed;
        const char* expected; // relative to the prefix
    } cases[] = {
        {"build folder", true, false, "bin/help.html"},
        {"installed", false, true, "share/mailstow/help.html"},
        {"both: beside wins", true, true, "bin/help.html"},
        // Neither: the place the program's own folder names, which Help reports missing.
        {"neither", false, false, "bin/help.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path prefix = fs::path(Dir()) / "prefix";
        fs::remove_all(prefix);
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "share/mailstow");
        if (c.beside)
            std::ofstream(prefix / "bin/help.html") << "guide";
        if (c.installed)
            std::ofstream(prefix / "share/mailstow/help.html") << "guide";
        const std::string found = HelpFileFor((prefix / "bin").string() + "/");
        EXPECT_EQ(fs::weakly_canonical(found), fs::weakly_canonical(prefix / c.expected));
        fs::remove_all(prefix);
    }
}

} // namespace
} // namespace mailstow
