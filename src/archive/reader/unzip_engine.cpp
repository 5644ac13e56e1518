/*
 * Lists, tests or extracts the members of one ZIP archive through libzip. Go opens the archive and
 * walks its members in order; Consider and Plan decide on the calling thread, where the user is
 * also asked, what becomes of each and record it in a Slot. Queue hands slots with a job to the
 * pool or carries them out at once, and Deliver passes messages, statuses and placed files on in
 * archive order. Print depends on current_: while a member is planned its lines stay in its slot,
 * otherwise they go straight to the caller.
 */
#include "archive/reader/unzip_engine.h"

#include "archive/member_name.h"
#include "archive/percent_saved.h"
#include "archive/reader/ExtractPool.h"
#include "archive/reader/MemberData.h"

#include "util/AtomicFile.h"
#include "util/Error.h"
#include "util/file_io.h"
#include "util/fs_path.h"
#include "util/oledate.h"
#include "util/path.h"
#include "util/text.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace mailstow::unzipengine {

namespace {

using Slot = ExtractPool::Slot;

// Members planned ahead of the first not yet finished: enough for the biggest
// first to be worth it, few enough that a listing of any size stays small.
constexpr size_t kWindow = 256;

// The file type in the high bits of a Unix host's external attributes.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixRegularFile = 0100000;
constexpr zip_uint32_t kUnixFolder = 0040000;
constexpr zip_uint32_t kUnixLink = 0120000;

std::string MethodName(zip_int32_t method) {
    switch (method) {
    case ZIP_CM_STORE:
        return "Stored";
    case ZIP_CM_SHRINK:
        return "Shrunk";
    case ZIP_CM_REDUCE_1:
    case ZIP_CM_REDUCE_2:
    case ZIP_CM_REDUCE_3:
    case ZIP_CM_REDUCE_4:
        return "Reduce" + std::to_string(method - ZIP_CM_REDUCE_1 + 1);
    case ZIP_CM_IMPLODE:
        return "Implode";
    case ZIP_CM_DEFLATE:
        return "Defl:N";
    case ZIP_CM_DEFLATE64:
        return "Def64#";
    case ZIP_CM_BZIP2:
        return "BZip2";
    case ZIP_CM_LZMA:
        return "LZMA";
    default: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "Unk:%03d", static_cast<int>(method) & 0xffff);
        return buf;
    }
    }
}

// Empty and "." pieces vanish: "a//./b\c" gives a, b and c, and "./" gives nothing. A ".." piece
// is kept, so a caller that builds paths from the result must have refused such names first, as
// Plan does.
std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!cur.empty() && cur != ".")
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty() && cur != ".")
        parts.push_back(cur);
    return parts;
}

std::uint64_t Le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The member count the archive's end records declare, read before libzip
// holds every member in memory; nothing when the records are not found.
std::optional<std::uint64_t> DeclaredMembers(const std::string& file) {
    std::FILE* in = path::OpenFile(file, "rb");
    if (!in)
        return std::nullopt;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    auto readAt = [&](std::int64_t at, unsigned char* buf, size_t n) {
        return at >= 0 && fseeko(in, at, SEEK_SET) == 0 && std::fread(buf, 1, n, in) == n;
    };
    if (fseeko(in, 0, SEEK_END) != 0)
        return std::nullopt;
    const std::int64_t size = ftello(in);
    // The end record (22 bytes) and a comment of at most 65535 bytes.
    const std::int64_t tail = std::min<std::int64_t>(size, 22 + 65535);
    std::vector<unsigned char> buf(static_cast<size_t>(tail));
    if (tail < 22 || !readAt(size - tail, buf.data(), buf.size()))
        return std::nullopt;
    // Goes backwards from the last place where a whole record fits, so the signature nearest the
    // end of the file wins. Starting at tail - 22 also keeps the fields read below inside the
    // buffer.
    for (std::int64_t i = tail - 22; i >= 0; --i) {
        const unsigned char* e = buf.data() + i;
        if (std::memcmp(e, "PK\5\6", 4) != 0)
            continue;
        std::uint64_t count = Le(e + 10, 2);
        // Zip64: the locator just before the end record gives the larger record.
        unsigned char loc[20], rec[56];
        // 0xFFFF is the most the 2-byte field can hold and marks a count kept in the Zip64 record.
        // The locator is 20 bytes long and ends where the end record starts; the offset at its
        // byte 8 leads to the larger record, whose total count starts at byte 32. If one of these
        // reads or signatures fails, 0xFFFF itself is the answer.
        const std::int64_t at = size - tail + i;
        if (count == 0xFFFF && readAt(at - 20, loc, 20) && std::memcmp(loc, "PK\6\7", 4) == 0 &&
            readAt(static_cast<std::int64_t>(Le(loc + 8, 8)), rec, 56) &&
            std::memcmp(rec, "PK\6\6", 4) == 0)
            count = Le(rec + 32, 8);
        return count;
    }
    return std::nullopt;
}

// The names members already took. A backup may hold tens of thousands, so
// only a hash of each is kept; a hash met again is checked against the names
// of the members it came from, read from the archive again.
class TakenNames {
  public:
    TakenNames(zip_t* za, bool ignoreCase) : za_(za), ignoreCase_(ignoreCase) {}
    // False when an earlier member has key; otherwise member i takes it.
    bool Take(zip_uint64_t i, const std::string& key) {
        // key is already in upper case when case is ignored, so the other name is brought to the
        // same form before they are compared. Different names with one hash both stay in the map,
        // which is why it allows several entries for a hash.
        const std::size_t hash = std::hash<std::string>{}(key);
        for (auto [at, end] = seen_.equal_range(hash); at != end; ++at) {
            const std::string other = membername::Text(za_, at->second);
            if ((ignoreCase_ ? Upper(other) : other) == key)
                return false;
        }
        seen_.emplace(hash, i);
        return true;
    }

  private:
    zip_t* za_;
    bool ignoreCase_;
    std::unordered_multimap<std::size_t, zip_uint64_t> seen_;
};

class Run {
  public:
    Run(const UnzipOptions& o, Callbacks& cb) : o_(o), cb_(cb) {}
    long Go(const std::vector<std::string>& wanted, const std::vector<std::string>& excluded);

  private:
    void Print(const std::string& msg) {
        if (current_)
            current_->lines.push_back(msg);
        else if (cb_.print)
            cb_.print(msg.data(), static_cast<unsigned long>(msg.size()));
    }
    void Info(const std::string& msg) {
        if (o_.fQuiet == 0)
            Print(msg);
    }
    void Worse(long s) { status_ = std::max(status_, s); }
    void List(zip_t* za);
    // Decides what becomes of member i; false when the caller cancelled the run.
    bool Consider(zip_t* za, zip_uint64_t i, const std::string& name, const std::string& key,
                  TakenNames& taken, std::uint64_t budget, std::uint64_t& promised, Slot& slot);
    void Queue(zip_t* za, std::unique_ptr<Slot> slot);
    void Plan(zip_t* za, zip_uint64_t i, const std::string& name, const zip_stat_t& st, Slot& slot);
    bool MakeFolders(const std::string& base, const std::vector<std::string>& parts, size_t n,
                     const std::string& name);
    bool Supported(zip_t* za, zip_uint64_t i, const std::string& name);
    bool CheckPassword(zip_t* za, zip_uint64_t i, const zip_stat_t& st, const std::string& name);
    bool ShouldWrite(const std::string& target, const std::string& shown, time_t mtime);
    // Whether target, or a folder above it, is still being written by a worker.
    bool Pending(const std::string& target) const;
    // Passes on what the workers finished, in archive order; with all, waits for
    // every one of them.
    void Deliver(bool all);
    // How far the workers have come with the members not delivered yet.
    void ReportShare() const;

    const UnzipOptions& o_;
    Callbacks& cb_;
    long status_ = kOk;
    std::string password_;
    bool overwriteAll_ = false;
    bool overwriteNone_ = false;
    // Where Print goes while a member is planned.
    Slot* current_ = nullptr;
    // Declared before workers_ on purpose to be kept: members are destroyed in reverse order, so
    // if Go throws, the pool goes before the slots that were handed to it.
    std::deque<std::unique_ptr<Slot>> slots_;
    std::unordered_multiset<std::string> writing_;
    // None when the members are extracted on the calling thread.
    std::unique_ptr<ExtractPool> workers_;
    const std::atomic<bool> inPlace_{false};
};
void Run::List(zip_t* za) {
    zip_int64_t n = zip_get_num_entries(za, 0);
    if (cb_.listing && n > 0)
        cb_.listing(static_cast<std::uint64_t>(n));
    for (zip_int64_t k = 0; k < n; ++k) {
        auto i = static_cast<zip_uint64_t>(k);
        zip_stat_t st;
        if (zip_stat_index(za, i, 0, &st) != 0)
            continue;
        std::string name = membername::Text(za, i);
        if (name.empty() || !cb_.member)
            continue;
        ZipMember m;
        bool encrypted =
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        std::uint64_t csize = st.comp_size;
        // Traditional encryption puts 12 bytes before the data. They are taken off for the ratio
        // alone: 62 stored bytes count as 50 here, while CompressedSize64 keeps the 62.
        if (encrypted && csize >= 12)
            csize -= 12;
        m.Size64 = st.size;
        m.CompressedSize64 = st.comp_size;
        m.FileSize = static_cast<long>(st.size);
        m.FileCompressionRatio = PercentSaved(st.size, csize);
        m.FileCompressionMethod = MethodName(st.comp_method);
        if (st.valid & ZIP_STAT_MTIME) {
            const std::tm tm = oledate::LocalTime(st.mtime);
            m.FileDate = oledate::FromTime(st.mtime - tm.tm_sec);
        }
        m.FileCRC = static_cast<long>(st.crc);
        m.FileEncrypted = encrypted;
        m.FileSelected = true;
        cb_.member(name, m);
    }
}

// Creates the first n parts below base one level at a time, looking at each before going deeper.
// base itself is not looked at, so the caller creates it first. Folders made before a failure
// stay.
bool Run::MakeFolders(const std::string& base, const std::vector<std::string>& parts, size_t n,
                      const std::string& name) {
    std::string dir = base;
    for (size_t k = 0; k < n; ++k) {
        dir = path::Join(dir, parts[k]);
        const fileio::Kind kind = fileio::LinkStatus(dir).kind;
        if (kind != fileio::Kind::Missing) {
            // Never through a link: the tree must stay inside the folder.
            if (kind == fileio::Kind::Folder)
                continue;
            Print("error:  cannot create " + name + " (" + parts[k] + " is not a folder)");
            Worse(kErr);
            return false;
        }
        if (int failed = 0; !fileio::MakeFolder(dir, &failed)) {
            Print("error:  cannot create " + name + " (" + fileio::ErrorText(failed) + ")");
            Worse(kErr);
            return false;
        }
    }
    return true;
}

// The order matters: a folder in the way is an error under any option, and ExtractOnlyNewer
// decides by time alone, before the overwrite flag or a question. The answers for all and for none
// are remembered, so after one of them the user is not asked again in this run.
bool Run::ShouldWrite(const std::string& target, const std::string& shown, time_t mtime) {
    const fileio::Status st = fileio::LinkStatus(target);
    if (st.kind == fileio::Kind::Missing)
        return true;
    if (st.kind == fileio::Kind::Folder) {
        Print("error:  cannot create " + shown + " (a folder of that name exists)");
        Worse(kErr);
        return false;
    }
    // The member must be more than one second newer, as the DOS times in a ZIP move in steps of
    // two seconds: against a file of time 1000, a member of 1001 is left out and one of 1002 is
    // written.
    if (o_.ExtractOnlyNewer)
        return mtime > st.modified + 1;
    if (o_.noflag || overwriteAll_)
        return true;
    if (overwriteNone_)
        return false;
    long answer = cb_.replace ? cb_.replace(target.c_str()) : kOverwriteDefault;
    if (answer == kOverwriteAll)
        overwriteAll_ = true;
    if (answer == kOverwriteNone)
        overwriteNone_ = true;
    return answer == kOverwriteYes || answer == kOverwriteAll;
}

bool Run::Supported(zip_t* za, zip_uint64_t i, const std::string& name) {
    // libzip 1.7 leaks memory when asked to open a member it cannot decode,
    // and a crafted archive may have thousands: such members are refused here.
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0)
        return true;
    const bool method =
        !(st.valid & ZIP_STAT_COMP_METHOD) || zip_compression_method_supported(st.comp_method, 0);
    const bool cipher = !(st.valid & ZIP_STAT_ENCRYPTION_METHOD) ||
                        zip_encryption_method_supported(st.encryption_method, 0);
    if (method && cipher)
        return true;
    Print("skipping: " + name + "  " +
          (method ? "unsupported encryption method" : "unsupported compression method"));
    Worse(kUnsupported);
    return false;
}

bool Run::CheckPassword(zip_t* za, zip_uint64_t i, const zip_stat_t& st, const std::string& name) {
    // Opening checks the password against the member's header; the worker opens
    // the member again with the password that passed.
    int asked = 0;
    // password_ outlives the member, so the next one tries it before anyone is asked. Such an
    // inherited password does not count as a try: if kPasswordTries were 3, a wrong inherited one
    // would still be followed by up to three questions. A password refused here is cleared, so the
    // following member starts with a question.
    for (;;) {
        if (password_.empty()) {
            char buffer[kPasswordBufferSize] = {};
            if (!cb_.password ||
                cb_.password(buffer, kPasswordBufferSize, "Enter password: ", name.c_str()) != 0) {
                Print("skipping: " + name + "  unable to get password");
                Worse(kBadPassword);
                return false;
            }
            password_.assign(buffer, strnlen(buffer, kPasswordBufferSize - 1));
            ++asked;
        }
        MemberData probe;
        if (probe.Open(za, i, st, password_.c_str()))
            return true;
        const int code = probe.Code();
        if (code != ZIP_ER_WRONGPASSWD) {
            Print("skipping: " + name + "  " + probe.Text());
            Worse(code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP ? kUnsupported : kErr);
            return false;
        }
        password_.clear();
        if (asked >= kPasswordTries) {
            Print("skipping: " + name + "  incorrect password");
            Worse(kBadPassword);
            return false;
        }
    }
}

bool Run::Pending(const std::string& target) const {
    // A folder above counts because one member may be the file "a" and a later one "a/b": whether
    // "a" is in the way is known only once its job has ended.
    if (writing_.empty())
        return false;
    // Each parent is shorter than the last, down to "".
    for (std::string at = target; !at.empty(); at = path::Parent(at))
        if (writing_.count(at))
            return true;
    return false;
}

void Run::ReportShare() const {
    if (!cb_.share)
        return;
    // Small members pass too quickly to be worth a report.
    constexpr std::uint64_t kShareFrom = 4 * 1024 * 1024;
    // Each job adds the written part of its size, at most 1: one of 10 MiB with 5 MiB written and
    // a finished one of 1 MiB give 1.5. Without a member of 4 MiB or more in the queue nothing is
    // reported.
    double members = 0;
    bool big = false;
    for (const auto& slot : slots_)
        if (slot->job && (slot->st.valid & ZIP_STAT_SIZE) && slot->st.size > 0) {
            big = big || slot->st.size >= kShareFrom;
            members += std::min(1.0, static_cast<double>(slot->written.load()) /
                                         static_cast<double>(slot->st.size));
        }
    if (big)
        cb_.share(members);
}

// Takes slots from the front only, so a finished member waits behind an unfinished one. With all
// false it stops at the first unfinished job, unless more than kWindow slots are queued: then it
// waits for the front one, which keeps the queue from growing further.
void Run::Deliver(bool all) {
    while (!slots_.empty()) {
        Slot& slot = *slots_.front();
        if (slot.job && workers_) {
            if (all || slots_.size() > kWindow)
                workers_->Await(slot, [this] {
                    ReportShare();
                    if (cb_.idle)
                        cb_.idle();
                });
            else if (!workers_->Done(slot))
                return;
        }
        std::unique_ptr<Slot> done = std::move(slots_.front());
        slots_.pop_front();
        // Takes out one entry by its position. Test jobs all have an empty target, and erasing by
        // value would remove the entries of the other queued ones too.
        if (done->job)
            writing_.erase(writing_.find(done->target));
        for (const std::string& line : done->lines)
            Print(line);
        Worse(done->status);
        if (done->placed)
            cb_.placed->push_back(std::move(done->placed));
    }
}

void Run::Plan(zip_t* za, zip_uint64_t i, const std::string& name, const zip_stat_t& st,
               Slot& slot) {
    if (UnsafeMemberName(name)) {
        Print("warning:  skipped \"" + name +
              "\": absolute path, drive letter or \"..\" component refused");
        Worse(kWarn);
        return;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(za, i, 0, &opsys, &attr);
    // The upper 16 bits hold the Unix mode: 0x81A40000 gives 0100644, whose type is 0100000 and
    // whose permissions are 0644. The type counts only when the host system is Unix.
    const zip_uint32_t unixMode = attr >> 16;
    const zip_uint32_t unixType = unixMode & kUnixTypeMask;
    bool isLink = opsys == ZIP_OPSYS_UNIX && unixType == kUnixLink;
    bool isDir = name.back() == '/' || name.back() == '\\' ||
                 (opsys == ZIP_OPSYS_UNIX && unixType == kUnixFolder);
    bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;

    slot.index = i;
    slot.name = name;
    slot.st = st;
    slot.encrypted = encrypted;
    // A test writes nothing, so it returns ahead of the link, placement and overwrite decisions.
    // The data of a link is tested like that of a file, and a folder is passed over.
    if (o_.ntflag) {
        if (isDir || !Supported(za, i, name) || (encrypted && !CheckPassword(za, i, st, name)))
            return;
        slot.test = true;
        slot.password = password_;
        slot.job = true;
        return;
    }
    if (isLink) {
        Print("warning:  skipped symbolic link \"" + name + "\"");
        Worse(kWarn);
        return;
    }

    std::string base = o_.lpszExtractDir.empty() ? std::string(".") : o_.lpszExtractDir;
    std::vector<std::string> parts = Components(name);
    if (o_.SpaceToUnderscore)
        for (auto& p : parts)
            std::replace(p.begin(), p.end(), ' ', '_');
    if (parts.empty())
        return;
    if (isDir) {
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        if (o_.ndflag && MakeFolders(base, parts, parts.size(), name))
            Info("   creating: " + name);
        return;
    }
    // A placed member skips the making of folders and the overwrite question, and its target is
    // used as given, untouched by the folder and underscore options.
    std::string target = cb_.placement && cb_.placed ? cb_.placement(name) : std::string();
    const bool place = !target.empty();
    if (!place) {
        // Without folder names only the last part is left: "docs/2020/a.txt" is written as a.txt
        // right below base, so members from different folders can come to the same target.
        if (!o_.ndflag)
            parts.erase(parts.begin(), parts.end() - 1);
        target = base;
        for (const auto& p : parts)
            target = path::Join(target, p);
    }
    // What a worker still writes there decides what this member finds: wait for it,
    // as a run on one thread would have.
    if (Pending(target)) {
        // While earlier members are delivered, Print must reach the caller: with current_ still
        // set, their lines would land in this member's slot and be told as part of it.
        Slot* planning = current_;
        current_ = nullptr;
        Deliver(true);
        current_ = planning;
    }
    if (!place) {
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        if (!MakeFolders(base, parts, parts.size() - 1, name))
            return;
        if (!ShouldWrite(target, name, st.mtime))
            return;
    }

    // Comes after ShouldWrite, so that nobody is asked for the password of a member that is not to
    // be written. The slot gets its own copy of password_, which may change before a worker gets
    // to the job.
    if (!Supported(za, i, name) || (encrypted && !CheckPassword(za, i, st, name)))
        return;
    unsigned mode = 0666;
    // Only the permission bits are taken over: 0104755 becomes 0755, without the set-user-ID bit.
    if (opsys == ZIP_OPSYS_UNIX && unixType == kUnixRegularFile)
        mode = unixMode & 0777;
    slot.target = target;
    slot.mode = fileio::NewFileMode(mode);
    slot.place = place;
    slot.password = password_;
    slot.job = true;
}

bool Run::Consider(zip_t* za, zip_uint64_t i, const std::string& name, const std::string& key,
                   TakenNames& taken, std::uint64_t budget, std::uint64_t& promised, Slot& slot) {
    // The name is taken before anything else can refuse the member, so a later member of that name
    // is skipped even if this one is never written. A test writes nothing and may meet a name
    // twice.
    if (!o_.ntflag && !taken.Take(i, key)) {
        Print("warning:  skipped \"" + name + "\": an earlier member has that name");
        Worse(kWarn);
        return true;
    }
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0) {
        Print("error:  " + name + ": " + zip_strerror(za));
        Worse(kErr);
        return true;
    }
    if (!o_.ntflag && (st.valid & ZIP_STAT_SIZE)) {
        const std::uint64_t csize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        // Divided rather than multiplied, as csize times the limit could overflow. If
        // kMaxExpansion were 1000, 5,000,000 bytes from 4,000 would give 5000 > 4000 and be
        // refused, provided the size is above kExpansionAllowance. An unknown compressed size
        // counts as 0.
        if (st.size > kExpansionAllowance && st.size / kMaxExpansion > csize) {
            Print("error:  skipped \"" + name + "\": it would expand more than " +
                  std::to_string(kMaxExpansion) + "-fold");
            Worse(kErr);
            return true;
        }
        // promised grows only after this test and so never exceeds budget: the subtraction cannot
        // wrap, while promised + st.size could. A budget of 100 with 70 promised admits 30 and
        // refuses 31.
        if (st.size > budget - promised) {
            Print("error:  skipped \"" + name + "\": the members would expand to more than " +
                  std::to_string(kMaxExpansion) + " times the archive's size");
            Worse(kErr);
            return true;
        }
        promised += st.size;
    }
    if (cb_.service && cb_.service(name.c_str(), static_cast<unsigned long>(st.size)) != 0)
        return false;
    Plan(za, i, name, st, slot);
    return true;
}

void Run::Queue(zip_t* za, std::unique_ptr<Slot> slot) {
    if (!slot->job && slot->lines.empty() && slots_.empty())
        return;
    slots_.push_back(std::move(slot));
    // The slot lives on the heap, so the reference given to the pool stays good while the deque
    // grows. Its target must be in writing_ before the next member is planned, or Pending would
    // miss it.
    if (Slot& last = *slots_.back(); last.job) {
        writing_.insert(last.target);
        if (workers_) {
            workers_->Hand(last);
        } else {
            ExtractPool::Carry(o_, za, last, inPlace_);
            last.done = true;
        }
    }
    Deliver(false);
}

long Run::Go(const std::vector<std::string>& wanted, const std::vector<std::string>& excluded) {
    if (std::optional<std::uint64_t> count = DeclaredMembers(o_.lpszZipFN);
        count && *count > kMaxMembers)
        throw Error(errnum::kInvalidProcedureCall, "UnZip",
                    "The archive " + o_.lpszZipFN + " has " + std::to_string(*count) +
                        " members; archives of more than " + std::to_string(kMaxMembers) +
                        " members are not read.");
    int err = 0;
    zip_t* za = o_.lpszZipFN.empty() ? nullptr : zip_open(o_.lpszZipFN.c_str(), ZIP_RDONLY, &err);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        if (o_.lpszZipFN.empty() || err == ZIP_ER_OPEN || err == ZIP_ER_NOENT) {
            Print("unzip:  cannot find or open " + o_.lpszZipFN + ".");
            status_ = kNoZip;
        } else if (err == ZIP_ER_NOZIP) {
            Print("End-of-central-directory signature not found.  Either this file is not a "
                  "zipfile, or it constitutes one disk of a multi-part archive.");
            status_ = kNoZip;
        } else {
            Print("error:  " + o_.lpszZipFN + ": " + zip_error_strerror(&e));
            status_ = kBadErr;
        }
        zip_error_fini(&e);
        return status_;
    }
    int len = 0;
    if (const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW); c && len > 0)
        cb_.comment.assign(c, static_cast<size_t>(len));

    if (o_.nvflag) {
        List(za);
        zip_discard(za);
        return status_;
    }

    Info("Archive:  " + o_.lpszZipFN);
    // Each worker holds the archive's whole listing: archives of many members
    // are extracted on fewer threads, or on this one.
    const zip_int64_t entries = std::max<zip_int64_t>(1, zip_get_num_entries(za, 0));
    // A whole-number division: above half of kParallelEntries members there is at most one thread,
    // and above kParallelEntries none, so this thread does the work. Counting an empty archive as
    // one entry avoids a division by zero. A non-zero nWorkers overrides the result: 4 gives four
    // threads and -1 gives none.
    int workers = static_cast<int>(std::min<zip_int64_t>(kWorkers, kParallelEntries / entries));
    if (o_.nWorkers != 0)
        workers = std::max(0, o_.nWorkers);
    if (workers > 0)
        workers_ = std::make_unique<ExtractPool>(o_, workers);
    // A non-zero C_flag brings wanted, excluded and member names alike to upper case, so that
    // "A.txt" meets "a.TXT".
    bool ignoreCase = o_.C_flag != 0;
    std::vector<bool> matched(wanted.size(), false);
    // Looked up by name: a selection of most of a big archive's members must
    // not cost members times selections.
    // Keys that point into the names, not copies of them.
    std::vector<std::string> upperWanted;
    if (ignoreCase)
        for (const auto& w : wanted)
            upperWanted.push_back(Upper(w));
    const std::vector<std::string>& wantedKeys = ignoreCase ? upperWanted : wanted;
    std::unordered_multimap<std::string_view, size_t> wantedAt;
    wantedAt.reserve(wantedKeys.size());
    // The keys are views into wantedKeys, which must not change from here on. Several selections
    // may share a key and each has to be marked as matched, so all their positions are kept.
    for (size_t w = 0; w < wantedKeys.size(); ++w)
        wantedAt.emplace(wantedKeys[w], w);
    std::unordered_set<std::string> excludedNames;
    for (const auto& x : excluded)
        excludedNames.insert(ignoreCase ? Upper(x) : x);
    // What a run may write, against compression bombs: an archive cannot
    // honestly expand more than deflate allows, except by members that share
    // their data.
    const std::uint64_t archiveBytes = fileio::TargetStatus(o_.lpszZipFN).size;
    const std::uint64_t budget = archiveBytes * kMaxExpansion + kExpansionAllowance;
    std::uint64_t promised = 0;
    // Of members that share a name the first wins, as the listing's readers
    // take it; a later one must not replace what the first wrote.
    TakenNames taken(za, ignoreCase);
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < n; ++k) {
        auto i = static_cast<zip_uint64_t>(k);
        std::string name = membername::Text(za, i);
        if (name.empty())
            continue;
        const std::string key = ignoreCase ? Upper(name) : name;
        bool take = wanted.empty();
        for (auto [at, end] = wantedAt.equal_range(key); at != end; ++at) {
            take = true;
            matched[at->second] = true;
        }
        // Exclusion wins over selection, yet the name stays matched and brings no caution at the
        // end.
        if (excludedNames.count(key))
            take = false;
        if (!take)
            continue;
        // Whatever is said about the member waits for what is said about those
        // before it.
        auto slot = std::make_unique<Slot>();
        current_ = slot.get();
        const bool go = Consider(za, i, name, key, taken, budget, promised, *slot);
        current_ = nullptr;
        Queue(za, std::move(slot));
        if (!go) {
            // What was handed out before is finished and told first.
            Deliver(true);
            Print("aborted by the user");
            status_ = kAborted;
            break;
        }
    }
    // The last statuses reach status_ here, and no job is left when the archive is discarded
    // below. After an abort the queue is already empty.
    Deliver(true);
    // After an abort the remaining members were never compared, so a name without a match would
    // prove nothing.
    if (status_ != kAborted) {
        for (size_t w = 0; w < wanted.size(); ++w) {
            if (!matched[w]) {
                Print("caution: filename not matched:  " + wanted[w]);
                Worse(kFind);
            }
        }
    }
    zip_discard(za);
    return status_;
}

} // namespace

bool UnsafeMemberName(const std::string& name) {
    if (name.empty())
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return true;
    // "C:x" is refused as well as "C:\x", since a drive letter alone can lead away from the
    // folder. The cast is needed because isalpha is undefined for negative char values.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return true;
    return path::HasDotDot(name);
}

long SingleEntryUnzip(const std::vector<std::string>& wanted,
                      const std::vector<std::string>& excluded, const UnzipOptions& dcl,
                      Callbacks& callbacks) {
    // Each call gets a new Run, so the password and the answers given for all or none are not
    // carried into the next archive.
    Run run(dcl, callbacks);
    return run.Go(wanted, excluded);
}

void Version(long& major, long& minor, long& revision) {
    // Zeroed first because sscanf leaves alone what it cannot read: "1.7" gives 1, 7 and 0.
    major = minor = revision = 0;
    std::sscanf(zip_libzip_version(), "%ld.%ld.%ld", &major, &minor, &revision);
}

} // namespace mailstow::unzipengine
