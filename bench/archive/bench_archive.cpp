// Writes a generated store of about 300 MB with cZip (encrypted) and with
// Info-ZIP's zip, extracts it with cUnzip and with unzip, and prints wall
// times, their ratios and the peak resident memory of each run.
//
//   bench_archive [work-folder] [megabytes]
//
// Everything goes to a new folder inside work-folder (default: the temporary
// folder), which is removed at the end; nothing else there is touched.

#include "archive/reader/cUnzip.h"
#include "archive/writer/cZip.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace mailstow;

namespace {

// Both tools and both receivers use this one password, which is what lets unzip open the archive
// that cZip writes.
const char* kPassword = "bench-pw";

// What one child process cost: wall time, peak resident memory in kilobytes and exit code. A
// status of -1 stands for a child that ended by a signal instead of exiting.
struct Result {
    double seconds = 0;
    long maxRssKb = 0;
    int status = 0;
};

// Runs work in a child process so that its peak memory is its own.
Result Measure(const std::function<int()>& work) {
    // The clock starts before the fork and is read after the wait, so starting and ending the
    // process are part of the time for both tools alike.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // The child leaves through _exit because it holds a copy of the parent's stdio buffers: a
    // normal exit would flush that copy and could print the parent's pending text twice.
    if (pid == 0)
        _exit(work());
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On Linux this is in kilobytes and covers the child and the descendants it waited for, taking
    // the largest single process and not their sum. So a zip started through the shell is counted
    // too.
    r.maxRssKb = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Writes exactly the given number of bytes of compressible, mail-like text. The same seed gives
// the same file, so separate runs pack the same data.
void WriteText(const fs::path& file, size_t bytes, unsigned seed) {
    static const char* words[] = {"Subject:",    "Re:",
                                  "meeting",     "the",
                                  "of",          "and",
                                  "message",     "Outlook",
                                  "Express",     "identity",
                                  "account",     "From:",
                                  "To:",         "please",
                                  "find",        "attached",
                                  "report",      "quarter",
                                  "regards",     "thanks",
                                  "tomorrow",    "office",
                                  "=20",         "Content-Type:",
                                  "text/plain;", "charset=\"iso-8859-1\"",
                                  "news",        "group"};
    std::mt19937 gen(seed);
    std::string buf;
    buf.reserve(1 << 20);
    std::ofstream out(file, std::ios::binary);
    size_t written = 0, line = 0;
    while (written < bytes) {
        buf.clear();
        // Each round fills a little over 1 MiB, since the last word may run past the mark. For a
        // 2000-byte signature one full buffer is built and only its first 2000 bytes are written.
        while (buf.size() < (1 << 20)) {
            buf += words[gen() % (sizeof words / sizeof *words)];
            // The counter counts words, not lines: words 12, 24, 36 and so on end in a line break,
            // the others in a blank.
            buf += (++line % 12 == 0) ? "\r\n" : " ";
            // About one word in fifty is followed by a random number, joined to the next word. It
            // breaks up the 28 fixed words, which alone would compress unusually well.
            if (gen() % 50 == 0)
                buf += std::to_string(gen());
        }
        size_t n = std::min(buf.size(), bytes - written);
        out.write(buf.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Random 64-bit values leave deflate nothing to shorten, so this file exercises the path for
// incompressible data. The buffer of 131072 values is 1 MiB, and the last write is cut to the size
// asked for.
void WriteNoise(const fs::path& file, size_t bytes, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::vector<std::uint64_t> buf(1 << 17);
    std::ofstream out(file, std::ios::binary);
    size_t written = 0;
    while (written < bytes) {
        for (auto& v : buf)
            v = gen();
        size_t n = std::min(buf.size() * 8, bytes - written);
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Needs at least 1 megabyte, as the subtraction below is unsigned and would wrap at 0; main
// refuses that. For 300, noise is 50 and textEach is (300 - 50 - 1) / 6 = 41, so six folder files
// give 246 MB and the total is about 296 MB. Up to 7 megabytes textEach is 0 and the folder files
// are empty.
void MakeStore(const fs::path& store, size_t megabytes) {
    const size_t mb = 1 << 20;
    size_t noise = megabytes / 6;
    size_t textEach = (megabytes - noise - 1) / 6;
    for (int id = 0; id < 2; ++id) {
        fs::path dir = store / ("{0000000" + std::to_string(id) + "-BENCH}");
        fs::create_directories(dir / "Signatures");
        for (int f = 0; f < 3; ++f)
            WriteText(dir / ("Folder" + std::to_string(f) + ".dbx"), textEach * mb, id * 10 + f);
        for (int s = 0; s < 5; ++s)
            WriteText(dir / "Signatures" / ("sig" + std::to_string(s) + ".txt"), 2000, 99 + s);
        WriteText(dir / "Accounts.reg", 40000, 7 + id);
    }
    WriteNoise(store / "Address Book.wab", noise * mb, 1);
    WriteText(store / "IdList.lst", 200, 3);
}

// Folds the command's result to 0 or 1, so it can serve directly as a child's exit code in
// Measure.
int Shell(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

// The quotes keep the shell from splitting a path at blanks or expanding characters such as $ in
// it.
std::string Q(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Answers the engine's questions from constants, so the timed run doesn't wait for a person.
struct Quiet : ZipReceiver {
    void PasswordRequest(std::string& s, long, bool, bool&) override { s = kPassword; }
    void CommentRequest(std::string& s, bool&) override { s = "bench"; }
};
struct QuietUnzip : UnzipReceiver {
    void PasswordRequest(std::string& s, bool&) override { s = kPassword; }
};

// A time ratio below 1 means that cZip or cUnzip was faster: 3 s against 2 s prints 1.50.
void Report(const char* what, const Result& ours, const Result& theirs) {
    std::printf("%-8s cZip/cUnzip %7.2f s  %6.1f MiB | Info-ZIP %7.2f s  %6.1f MiB | "
                "time ratio %.2f  status %d/%d\n",
                what, ours.seconds, ours.maxRssKb / 1024.0, theirs.seconds,
                theirs.maxRssKb / 1024.0, ours.seconds / theirs.seconds, ours.status,
                theirs.status);
}

} // namespace

int main(int argc, char** argv) {
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    size_t megabytes = 300;
    if (argc > 2) {
        char* end = nullptr;
        megabytes = std::strtoul(argv[2], &end, 10);
        // Trailing characters as in "300x" leave *end set. An empty argument reads as 0, and a
        // negative one wraps to a huge value, so the range check refuses both.
        if (*end || megabytes < 1 || megabytes > 1000000) {
            std::fprintf(stderr, "usage: bench_archive [work-folder] [megabytes]\n");
            return 2;
        }
    }
    // mkdtemp writes the chosen name over the six X's in place, so the string has to be modifiable
    // and is the real folder name afterwards. The base folder must already exist.
    std::string pattern = (base / "mailstow-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror(pattern.c_str());
        return 1;
    }
    fs::path work = pattern;
    fs::path store = work / "store";
    fs::create_directories(store);
    std::printf("generating %zu MB store in %s\n", megabytes, store.c_str());
    MakeStore(store, megabytes);
    // Writes the generated data out first; otherwise the disk would still be busy with it during
    // the first timed run.
    Shell("sync");

    fs::path ours = work / "ours.msw", theirs = work / "theirs.zip";
    // The lambda works on the child's copy of memory. Only its exit code and the files on disk
    // reach the parent.
    Result zipOurs = Measure([&] {
        Quiet rec;
        cZip z;
        z.SetReceiver(&rec);
        z.SetZipFile(ours.string());
        z.SetEncrypt(true);
        z.SetAddComment(true);
        z.SetBasePath(store.string());
        z.AddFileSpec("*.*");
        z.SetStoreFolderNames(true);
        z.SetRecurseSubDirs(true);
        z.Zip();
        return z.Success() ? 0 : 1;
    });
    Result zipTheirs = Measure([&] {
        // Changing into the store first makes the stored names relative to it, which the
        // comparison with diff below depends on.
        return Shell("cd " + Q(store) + " && zip -r -q -P " + kPassword + " " + Q(theirs) + " .");
    });
    Report("zip", zipOurs, zipTheirs);
    std::printf("         archive sizes: ours %.1f MB, Info-ZIP %.1f MB\n",
                fs::file_size(ours) / 1e6, fs::file_size(theirs) / 1e6);

    fs::path outOurs = work / "out-ours", outTheirs = work / "out-theirs";
    Result unzipOurs = Measure([&] {
        QuietUnzip rec;
        cUnzip u;
        u.SetReceiver(&rec);
        u.SetZipFile(ours.string());
        u.Directory();
        u.SetUseFolderNames(true);
        u.SetUnzipFolder(outOurs.string());
        // A true result from Unzip counts as failure here, the reverse of Success() in the zip
        // run.
        return u.Unzip() ? 1 : 0;
    });
    Result unzipTheirs = Measure([&] {
        // unzip reads the archive made by cZip, not its own. Both readers so work on the same
        // input, and the run also shows that the archive opens in another program.
        return Shell("unzip -q -P " + std::string(kPassword) + " " + Q(ours) + " -d " +
                     Q(outTheirs));
    });
    Report("unzip", unzipOurs, unzipTheirs);
    // diff returns nonzero on a difference, so this is 0 only if both extracted trees match the
    // store. It also becomes the program's exit code.
    int same = Shell("diff -r -q " + Q(store) + " " + Q(outOurs) + " && diff -r -q " + Q(store) +
                     " " + Q(outTheirs));
    std::printf("extracted trees identical to the store: %s\n", same == 0 ? "yes" : "NO");
    fs::remove_all(work);
    return same;
}
