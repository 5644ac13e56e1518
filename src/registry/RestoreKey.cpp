// RegistryRoutines::RestoreKey: a dump file written back under a key.
#include "registry/RegistryRoutines.h"
#include "registry/backend_calls.h"
#include "registry/registry_dump.h"
#include "util/Error.h"
#include "util/codec.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace mailstow::reg {

namespace {

// Whether path (ANSI) is target or lies below it, letter case aside.
bool IsUnder(const std::string& path, const std::string& target) {
    if (target.empty())
        return true;
    auto upper = [](std::string s) {
        std::string u = codec::FromAnsi(s);
        std::string out;
        for (unsigned char c : u)
            out.push_back(static_cast<char>(c < 0x80 ? std::toupper(c) : c));
        return out;
    };
    // Compare with the store's folding for ASCII; other letters must match as
    // written, which can only make the rule stricter.
    std::string p = upper(path), t = upper(target);
    if (p.size() < t.size() || p.compare(0, t.size(), t) != 0)
        return false;
    return p.size() == t.size() || p[t.size()] == '\\';
}

// Whether a key path (ANSI, below a root) is one Windows could hold.
bool WithinKeyLimits(const std::string& path) {
    std::size_t depth = 0, start = 0;
    for (;;) {
        std::size_t end = path.find('\\', start);
        std::size_t len = (end == std::string::npos ? path.size() : end) - start;
        if (len > kMaxKeyNameChars || ++depth > kMaxKeyDepth)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The lines of a dump, one at a time, so that a dump of millions of lines
// costs no more memory than its longest line. Lines end at CR, LF or CR LF.
class LineReader {
  public:
    explicit LineReader(std::FILE* in) : in_(in) {}

    // The next line, without its end, into line; false at the end of the file.
    // A line longer than kMaxDumpLineBytes comes back cut there, with overlong set.
    bool Next(std::string& line, bool& overlong) {
        line.clear();
        overlong = false;
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !Fill())
                return any;
            any = true;
            const char* start = buf_ + pos_;
            const char* end = buf_ + len_;
            const char* brk = start;
            while (brk < end && *brk != '\r' && *brk != '\n')
                ++brk;
            Take(line, overlong, start, static_cast<std::size_t>(brk - start));
            pos_ = static_cast<std::size_t>(brk - buf_);
            if (brk == end)
                continue;
            ++pos_;
            // A CR LF that straddles two reads is still one line end.
            if (*brk == '\r' && (pos_ < len_ || Fill()) && buf_[pos_] == '\n')
                ++pos_;
            return true;
        }
    }

  private:
    bool Fill() {
        len_ = std::fread(buf_, 1, sizeof buf_, in_);
        pos_ = 0;
        return len_ > 0;
    }
    static void Take(std::string& line, bool& overlong, const char* p, std::size_t n) {
        std::size_t room = kMaxDumpLineBytes - line.size();
        if (n > room) {
            n = room;
            overlong = true;
        }
        line.append(p, n);
    }

    std::FILE* in_;
    char buf_[65536];
    std::size_t pos_ = 0, len_ = 0;
};

[[noreturn]] void BadLine(const std::string& file, std::size_t number, const std::string& line,
                          const char* what) {
    throw Error(errnum::kTypeMismatch, "RegistryRoutines",
                "Line " + std::to_string(number) + " of the registry file " + file + " has " +
                    what + ": " + DumpExcerpt(codec::FromAnsi(line)));
}

} // namespace

bool RegistryRoutines::RestoreKey(const std::string& sKeyName, const std::string& sFileName,
                                  std::uint32_t lPredefinedKey) {
    std::FILE* in = std::fopen(sFileName.c_str(), "rb");
    if (!in)
        return false;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    std::string target = sKeyName;
    if (target.size() > 1 && target.front() == '\\')
        target.erase(0, 1);
    if (target.size() > 1 && target.back() == '\\')
        target.pop_back();
    hKey = lPredefinedKey;
    KeyRoot.clear();
    Subkey.clear();
    LineReader reader(in);
    std::string line;
    bool overlong = false;
    if (!reader.Next(line, overlong) || overlong || !IsDumpHeader(line))
        return false;

    RegistryPrimitives& p = P();
    const std::string targetAnsi = codec::ToAnsi(target);
    RegKey current = 0;
    bool haveKey = false;
    struct Current {
        RegistryPrimitives& p;
        RegKey& k;
        bool& open;
        ~Current() {
            if (open)
                p.CloseKey(k);
        }
    } guard{p, current, haveKey};
    bool inKey = false; // a key line was read and lies under the target
    for (std::size_t n = 2; reader.Next(line, overlong); ++n) {
        if (overlong)
            BadLine(sFileName, n, line,
                    ("a line longer than " + std::to_string(kMaxDumpLineBytes) + " bytes").c_str());
        DumpLine d = ParseDumpLine(line, targetAnsi);
        if (d.kind == DumpLine::Kind::Key) {
            if (haveKey) {
                p.CloseKey(current);
                haveKey = false;
            }
            // A crafted dump must not reach keys outside the target.
            inKey = IsUnder(d.keyPath, targetAnsi);
            if (!inKey)
                continue;
            // A crafted path must not build a chain no Windows registry could hold.
            if (!WithinKeyLimits(d.keyPath))
                BadLine(sFileName, n, line, "a key path longer or deeper than the registry allows");
            KeyRoot = codec::FromAnsi(d.keyPath);
            long rc = p.CreateKey(hKey, d.keyPath, kKeyWrite, &current);
            if (rc == kErrorInvalidParameter)
                BadLine(sFileName, n, line, "a key path the registry refuses");
            haveKey = rc == kErrorSuccess;
            continue;
        }
        // Values with no key to go into are passed over, bad ones too.
        if (d.kind == DumpLine::Kind::Skipped || !inKey || !haveKey)
            continue;
        if (d.kind == DumpLine::Kind::Bad)
            BadLine(sFileName, n, line, d.problem);
        SetRaw(current, d.name, d.type, d.data);
    }
    if (std::ferror(in))
        throw Error(errnum::kPathFileAccessError, "RegistryRoutines",
                    "Cannot read the registry file " + sFileName + ": " + std::strerror(errno));
    return true;
}

} // namespace mailstow::reg
