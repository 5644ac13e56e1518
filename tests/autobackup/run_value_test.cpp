#include "autobackup/run_value.h"

#include <gtest/gtest.h>

namespace mailstow {
namespace {

// What the configuration window loads from a Run value, on each platform's terms.
TEST(RunValue, ReadsWhatTheWindowWrote) {
    struct Case {
        const char* what;
        std::string program, value;
        bool enabled;
        std::string script, interval;
        bool overwrite;
    } cases[] = {
#ifdef _WIN32
        {"Auto Rename, the interval last", "C:\\Program Files\\Mailstow\\mailstow.exe",
         MakeRunValue("C:\\Program Files\\Mailstow\\mailstow.exe", "C:\\Backup\\Daily.oes", "30",
                      false),
         true, "C:\\BACKUP\\DAILY.OES", "30", false},
        {"overwrite", "C:\\Mailstow\\MailStow.exe",
         "\"C:\\MAILSTOW\\MAILSTOW.EXE\" /S D:\\x.oes /I 12 /O", true, "D:\\X.OES", "12", true},
        {"the program without its extension", "C:\\Mailstow\\mailstow.exe",
         "\"C:\\Mailstow\\mailstow\" /S D:\\x.oes /I 12", false, "", "", false},
#else
        {"Auto Rename, the interval last", "/opt/Mailstow/mailstow",
         MakeRunValue("/opt/Mailstow/mailstow", "/home/Ann/My Scripts/Daily.oes", "30", false),
         true, "/home/Ann/My Scripts/Daily.oes", "30", false},
        {"overwrite, a path holding a switch's letters", "/opt/Mailstow/mailstow",
         "\"/opt/Mailstow/mailstow\" /S /srv/Sales/x.oes /I 12 /O", true, "/srv/Sales/x.oes", "12",
         true},
        {"the name as a Windows program", "/opt/Mailstow/mailstow",
         "\"/opt/Mailstow/mailstow.exe\" /S /x.oes /I 12", false, "", "", false},
#endif
        {"another program", "mailstow", "\"backup-tool\" /S x.oes /I 3", false, "", "", false},
        {"no value", "mailstow", "", false, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunValueSettings s = ReadRunValueText(c.value, c.program);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.script, c.script);
        EXPECT_EQ(s.interval, c.interval);
        EXPECT_EQ(s.overwrite, c.overwrite);
    }
}

} // namespace
} // namespace mailstow
