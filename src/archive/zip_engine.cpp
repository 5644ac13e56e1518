/*
 * Adds, refreshes or deletes members of a ZIP archive through libzip, with progress, password and
 * comment passing through the caller's callbacks. A Run serves one call: it turns the
 * specifications into FileItem entries, registers a MemberSource for the files it takes, and lets
 * Finish close the archive. File data moves only during that close, when libzip pulls bytes
 * through MemberCallback, compresses and encrypts them, and pushes the result through OutCallback.
 * Both callbacks share the run's OutState: its write position yields a member's packed size and
 * its cancelled flag stops the writing. The sources and the OutState must therefore outlive the
 * open zip_t.
 */
#include "archive/zip_engine.h"

#include "archive/member_name.h"

#include "util/path.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace mailstow::zipengine {

namespace {

// Upper bound on what ShouldStore reads and compresses per file, so the trial costs the same for a
// huge file as for one of this size.
constexpr size_t kSampleBytes = 256 * 1024;
constexpr size_t kEndRecordSize = 22;

// Walk and Collect fill this by position in a braced list, so the order of the fields matters.
// They leave name empty and utf8 false; the last pass of Collect sets both.
struct FileItem {
    std::string path;  // on disk
    std::string name;  // member name as the archive carries it, "/" separated
    std::string shown; // member name as UTF-8 text, for messages
    bool folder = false;
    std::uint64_t size = 0;
    time_t mtime = 0;
    // The whole st_mode, type bits included; only the low nine permission bits reach the archive.
    mode_t mode = 0;
    bool utf8 = false; // name written in UTF-8 with the ZIP UTF-8 flag
};

// Exact lookup in which case counts: with "a:Read.txt" in the set, "a:read.txt" is not found.
bool IContains(const std::set<std::string>& s, const std::string& v) {
    return s.count(v) != 0;
}

// Tells libzip which encoding the bytes of item.name are in, so it has to agree with the utf8 flag
// that came with that name.
zip_flags_t NameFlags(const FileItem& item) {
    return item.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
}

bool HasWildcard(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

// Walks pattern and name in step and recurses at each star. For "a*c" against "abcac" the star is
// tried at "bcac", "cac" and "ac" without success, then at "c", where both strings end together.
// "/" is an ordinary character here, so a star also runs across folders.
bool MatchFrom(const char* p, const char* n) {
    for (; *p; ++p, ++n) {
        if (*p == '*') {
            // A run of stars means the same as one; collapsing it saves a level of recursion per
            // extra star.
            while (p[1] == '*')
                ++p;
            if (!p[1])
                return true;
            for (const char* k = n; *k; ++k)
                if (MatchFrom(p + 1, k))
                    return true;
            return MatchFrom(p + 1, n + std::strlen(n));
        }
        if (!*n)
            return false;
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) !=
                             std::tolower(static_cast<unsigned char>(*n)))
            return false;
    }
    // The pattern is used up, so the name must be too: "ab" does not match "abc".
    return *n == 0;
}

// The compressed-size bookkeeping needs to see every byte libzip writes, so
// the archive's own file source is wrapped in one that forwards and counts.
struct OutState {
    // Belongs to the wrapper once that exists and is released by its ZIP_SOURCE_FREE command.
    zip_source_t* inner = nullptr;
    std::string target;
    // The wrapper's own error record, which libzip fetches with ZIP_SOURCE_ERROR; failures of
    // inner have to be copied into it to be seen.
    zip_error_t error;
    // Where the next write lands. It has to follow every write and seek on inner, because libzip
    // is given this value as its position and member sizes are computed from it.
    zip_uint64_t pos = 0;
    // Set when the service callback asks to stop; the next write or the commit then fails with
    // ZIP_ER_CANCELLED.
    bool cancelled = false;
    // The last bytes written at the end of the archive: the end-of-central-
    // directory record, whose comment length the comment replaces.
    std::string tail;
    bool commentWanted = false;
    // Begins as the archive's old comment and is replaced only when the comment callback returns
    // 0. Empty means the end record stays as libzip wrote it.
    std::string commentBytes;
    bool committed = false;
    const Callbacks* callbacks = nullptr;

    OutState() { zip_error_init(&error); }
    ~OutState() { zip_error_fini(&error); }
    OutState(const OutState&) = delete;
    OutState& operator=(const OutState&) = delete;

    // Copies inner's error into this source's and returns -1, so a failing command can return the
    // call directly.
    zip_int64_t FromInner() {
        zip_error_set(&error, zip_error_code_zip(zip_source_error(inner)),
                      zip_error_code_system(zip_source_error(inner)));
        return -1;
    }
    // A short write counts as a failure, and pos moves only after the full length has gone out.
    bool Write(const void* data, zip_uint64_t len) {
        zip_int64_t n = zip_source_write(inner, data, len);
        if (n < 0 || static_cast<zip_uint64_t>(n) != len) {
            FromInner();
            return false;
        }
        pos += len;
        return true;
    }
    bool AppendComment();
};

bool OutState::AppendComment() {
    // libzip ends the archive with the 22-byte record "PK\5\6" and a zero
    // comment length, after the Zip64 end records when it needs them; only this
    // last record carries the comment.
    if (tail.size() != kEndRecordSize || tail.compare(0, 4, "PK\x05\x06", 4) != 0 ||
        tail[20] != 0 || tail[21] != 0) {
        zip_error_set(&error, ZIP_ER_INTERNAL, 0);
        return false;
    }
    // The comment length is the last two bytes of the record, so writing restarts there and the
    // comment follows it directly.
    if (zip_source_seek_write(inner, static_cast<zip_int64_t>(pos - 2), SEEK_SET) < 0) {
        FromInner();
        return false;
    }
    pos -= 2;
    // Low byte first, as ZIP stores numbers: 300 bytes of comment give 0x2C, 0x01. The field has
    // 16 bits, so a comment may not exceed 65535 bytes.
    unsigned char len[2] = {static_cast<unsigned char>(commentBytes.size() & 0xff),
                            static_cast<unsigned char>(commentBytes.size() >> 8)};
    return Write(len, 2) && Write(commentBytes.data(), commentBytes.size());
}

// Each command goes on to inner, with its error copied on failure. Writing commands also maintain
// pos and tail, and the commit adds the comment.
zip_int64_t OutCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<OutState*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        return zip_source_open(s->inner) < 0 ? s->FromInner() : 0;
    case ZIP_SOURCE_READ: {
        zip_int64_t n = zip_source_read(s->inner, data, len);
        return n < 0 ? s->FromInner() : n;
    }
    case ZIP_SOURCE_CLOSE:
        return zip_source_close(s->inner) < 0 ? s->FromInner() : 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
        if (!st)
            return -1;
        return zip_source_stat(s->inner, st) < 0 ? s->FromInner() : 0;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    // Releasing the wrapper releases inner with it, so whoever holds the wrapper must not free
    // inner as well.
    case ZIP_SOURCE_FREE:
        zip_source_free(s->inner);
        s->inner = nullptr;
        return 0;
    case ZIP_SOURCE_SEEK: {
        auto* a = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &s->error);
        if (!a)
            return -1;
        return zip_source_seek(s->inner, a->offset, a->whence) < 0 ? s->FromInner() : 0;
    }
    case ZIP_SOURCE_TELL: {
        zip_int64_t n = zip_source_tell(s->inner);
        return n < 0 ? s->FromInner() : n;
    }
    // A new write pass begins at offset zero, and nothing from an earlier pass may remain in tail.
    case ZIP_SOURCE_BEGIN_WRITE:
        s->pos = 0;
        s->tail.clear();
        return zip_source_begin_write(s->inner) < 0 ? s->FromInner() : 0;
    case ZIP_SOURCE_COMMIT_WRITE:
        // A cancel raised by the last member has no later write to stop it, so the flag is tested
        // once more before the new archive takes effect.
        if (s->cancelled) {
            zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        // Asked for only now, when all members are written. The buffer is zeroed and one byte
        // longer than the limit, so text that fills it is still terminated; a nonzero answer
        // leaves the old comment in commentBytes.
        if (s->commentWanted && s->callbacks->comment) {
            char buffer[kMaxCommentBytes + 1] = {};
            if (s->callbacks->comment(buffer) == 0)
                s->commentBytes.assign(buffer, strnlen(buffer, kMaxCommentBytes));
        }
        // Has to come before the inner commit: a failure here leaves the new archive uncommitted.
        if (!s->commentBytes.empty() && !s->AppendComment())
            return -1;
        if (zip_source_commit_write(s->inner) < 0)
            return s->FromInner();
        s->committed = true;
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        zip_source_rollback_write(s->inner);
        return 0;
    case ZIP_SOURCE_WRITE: {
        if (s->cancelled) {
            zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        if (!s->Write(data, len))
            return -1;
        const char* bytes = static_cast<const char*>(data);
        // Keeps the last 22 bytes however libzip splits its writes. With 10 bytes held and 15 more
        // arriving, tail grows to 25 and loses its first 3.
        if (len >= kEndRecordSize)
            s->tail.assign(bytes + len - kEndRecordSize, kEndRecordSize);
        else
            s->tail.append(bytes, len);
        if (s->tail.size() > kEndRecordSize)
            s->tail.erase(0, s->tail.size() - kEndRecordSize);
        return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* a = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &s->error);
        if (!a)
            return -1;
        if (zip_source_seek_write(s->inner, a->offset, a->whence) < 0)
            return s->FromInner();
        // Bytes written before a seek no longer adjoin what comes next, so tail starts over, and
        // pos is read back from inner because the offset may be relative.
        s->tail.clear();
        zip_int64_t n = zip_source_tell_write(s->inner);
        if (n < 0)
            return s->FromInner();
        s->pos = static_cast<zip_uint64_t>(n);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(s->pos);
    // An archive that is already gone counts as removed.
    case ZIP_SOURCE_REMOVE:
        // Every member deleted: the archive goes, as Info-ZIP removes an empty one.
        if (::unlink(s->target.c_str()) != 0 && errno != ENOENT) {
            zip_error_set(&s->error, ZIP_ER_REMOVE, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

enum class LineEnds { AsIs, CrlfToLf, LfToCrlf };

class Run;

// One file on disk, read in chunks as libzip asks: memory stays flat however
// large the file.
struct MemberSource {
    Run* run = nullptr;
    FileItem item;
    LineEnds lineEnds = LineEnds::AsIs;
    // The size promised to libzip in ZIP_SOURCE_STAT. It differs from item.size only when line
    // ends are converted.
    std::uint64_t dataSize = 0; // after line-end conversion
    int fd = -1;
    std::uint64_t delivered = 0;
    // Carried between calls of Convert, since a CR and its LF may fall into different chunks.
    bool pendingCR = false;
    // Set once all data has been delivered; ZIP_SOURCE_CLOSE reports a result only then.
    bool eof = false;
    bool announced = false;
    // The archive's write position when this member was opened; the packed size is measured from
    // it.
    zip_uint64_t startPos = 0;
    bool encrypted = false;
    bool stored = false;
    zip_error_t error;
    std::vector<char> raw;

    MemberSource() { zip_error_init(&error); }
    ~MemberSource() {
        if (fd >= 0)
            ::close(fd);
        zip_error_fini(&error);
    }
    zip_int64_t Read(char* out, zip_uint64_t len);
};

// Converts one chunk and returns the bytes written to out, which needs room for 2n bytes towards
// CR LF and n + 1 towards LF. For CrlfToLf pendingCR is a CR held back and not yet written; for
// LfToCrlf it only records that the last byte was a CR. AsIs must not be passed, as it would take
// the CrlfToLf branch.
size_t Convert(LineEnds mode, const char* in, size_t n, char* out, bool& pendingCR, bool atEnd) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = in[i];
        if (mode == LineEnds::LfToCrlf) {
            // A line that already ends in CR LF keeps its single CR.
            if (c == '\n' && !pendingCR)
                out[o++] = '\r';
            pendingCR = c == '\r';
            out[o++] = c;
        } else {
            // A held CR is dropped before LF and written before anything else. "\r\r\n" becomes
            // "\r\n": the second CR releases the first, and the LF swallows the second.
            if (pendingCR) {
                pendingCR = false;
                if (c != '\n')
                    out[o++] = '\r';
            }
            if (c == '\r')
                pendingCR = true;
            else
                out[o++] = c;
        }
    }
    // A CR that ends the file has no LF to wait for, so it is written now; without this the file
    // would lose its last byte.
    if (atEnd && pendingCR && mode == LineEnds::CrlfToLf) {
        out[o++] = '\r';
        pendingCR = false;
    }
    return o;
}

// Size of a file after line-end conversion: a pre-pass, so that libzip knows
// the size up front and needs no Zip64 fields for ordinary files.
bool ConvertedSize(const std::string& path, LineEnds mode, std::uint64_t& size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Room for the worst case: 64 KiB of bare LF doubles to 128 KiB.
    std::vector<char> in(64 * 1024), out(128 * 1024 + 1);
    bool pending = false;
    size = 0;
    for (;;) {
        ssize_t n = ::read(fd, in.data(), in.size());
        if (n < 0) {
            ::close(fd);
            return false;
        }
        // The empty read at the end goes through Convert too, so that a held CR is counted.
        size += Convert(mode, in.data(), static_cast<size_t>(n), out.data(), pending, n == 0);
        if (n == 0)
            break;
    }
    ::close(fd);
    return true;
}

// Decides store or deflate from a sample, the way Info-ZIP ends up storing
// what deflate cannot shrink; small files are judged whole.
bool ShouldStore(const FileItem& item, int level) {
    if (item.size == 0 || level == 0)
        return true;
    int fd = ::open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<unsigned char> in(
        static_cast<size_t>(std::min<std::uint64_t>(item.size, kSampleBytes)));
    size_t got = 0;
    while (got < in.size()) {
        ssize_t n = ::read(fd, in.data() + got, in.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got == 0)
        return false;
    // A complete sample is tried at the real level; a partial one only at level 1, as a quick
    // estimate.
    bool whole = got >= item.size;
    uLongf outLen = compressBound(static_cast<uLong>(got));
    std::vector<unsigned char> out(outLen);
    if (compress2(out.data(), &outLen, in.data(), static_cast<uLong>(got), whole ? level : 1) !=
        Z_OK)
        return false;
    // zlib's 6-byte wrapper is not part of a ZIP member.
    std::uint64_t deflated = outLen > 6 ? outLen - 6 : 0;
    // A whole file is stored unless deflate makes it smaller: 100 bytes that deflate to 100 are
    // stored. A sample has to shrink by more than 2 percent: of 262144 bytes, a result of 256902
    // or more means store.
    return whole ? deflated >= got : deflated * 100 >= got * 98;
}

// Made for a single Archive call. It keeps references to the callbacks and options, which must
// outlive it, and exposes out and the input failure fields because MemberCallback writes them.
class Run {
  public:
    Run(const Callbacks& cb, const ZipOptions& o, const std::string& zipFile)
        : cb_(cb), o_(o), zipFile_(zipFile) {}

    long Archive(const std::vector<std::string>& specs);

    void Print(const std::string& msg) {
        if (cb_.print)
            cb_.print(msg.data(), static_cast<unsigned long>(msg.size()));
    }
    void Info(const std::string& msg) {
        if (o_.fQuiet == 0)
            Print(msg);
    }
    // Prints the message even in quiet mode and hands the code back, so that an error exit is one
    // return statement.
    long Fail(long code, const std::string& msg) {
        Print("zip error: " + msg);
        Print("\n");
        return code;
    }

    OutState out;
    // Set when a source file cannot be opened or measured, so that MapCloseError can tell this
    // from trouble with the archive itself.
    bool inputFailed = false;
    std::string failedInput;

  private:
    bool Collect(const std::vector<std::string>& specs, std::vector<FileItem>& items);
    void Walk(const std::string& dir, const std::string& rel, const std::string& pattern,
              bool recurse, std::vector<FileItem>& items);
    bool Visible(const std::string& name, const struct stat& st) const;
    long AskPassword();
    long Delete(zip_t* za, const std::vector<std::string>& specs);
    long Finish(zip_t* za, long code);
    long MapCloseError(zip_t* za);

    const Callbacks& cb_;
    const ZipOptions& o_;
    std::string zipFile_;
    std::string root_;
    std::string password_;
    // Identity of the archive as it was before the run, valid only when targetExists_ is true.
    struct stat target_ {};
    bool targetExists_ = false;
    // Held by pointer so that the addresses given to libzip stay valid while the vector grows.
    std::vector<std::unique_ptr<MemberSource>> sources_;
};

// Returns the bytes delivered, 0 at the end and -1 with error set. Unconverted data stops at the
// listed size, so a file that has grown since is cut there: the archive gets exactly the size
// announced.
zip_int64_t MemberSource::Read(char* out, zip_uint64_t len) {
    if (eof || len == 0)
        return 0;
    if (lineEnds == LineEnds::AsIs) {
        std::uint64_t left = item.size - delivered;
        size_t want = static_cast<size_t>(std::min<std::uint64_t>(len, left));
        size_t got = 0;
        while (got < want) {
            ssize_t n = ::read(fd, out + got, want - got);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                zip_error_set(&error, ZIP_ER_READ, errno);
                return -1;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got < want) {
            // The file shrank since it was listed.
            zip_error_set(&error, ZIP_ER_READ, EIO);
            return -1;
        }
        delivered += got;
        // Marks the end as soon as the last byte is out, without waiting for an empty read. An
        // empty file gets here on its first call with want at 0.
        if (delivered >= item.size)
            eof = true;
        return static_cast<zip_int64_t>(got);
    }
    // Converted: at most half the room is read, so LF to CR LF always fits.
    size_t want = static_cast<size_t>(std::min<zip_uint64_t>(len / 2, 64 * 1024));
    if (want == 0)
        want = 1;
    raw.resize(want);
    for (;;) {
        ssize_t n = ::read(fd, raw.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            zip_error_set(&error, ZIP_ER_READ, errno);
            return -1;
        }
        size_t o = Convert(lineEnds, raw.data(), static_cast<size_t>(n), out, pendingCR, n == 0);
        if (n == 0)
            eof = true;
        // Zero would tell libzip that the data has ended. A chunk holding just a CR converts to
        // nothing for the moment, so reading goes on until there is output or the real end.
        if (o > 0 || eof) {
            delivered += o;
            return static_cast<zip_int64_t>(o);
        }
    }
}

// Serves one member to libzip. Opening notes where the archive stands, reading delivers the data,
// and closing works out the saving and lets the caller cancel.
zip_int64_t MemberCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* m = static_cast<MemberSource*>(ud);
    Run& run = *m->run;
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        if (m->fd >= 0)
            ::close(m->fd);
        // O_NOFOLLOW makes the open fail if the path has become a symbolic link since it was
        // listed as a regular file.
        m->fd = ::open(m->item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m->fd < 0) {
            run.inputFailed = true;
            run.failedInput = m->item.shown;
            zip_error_set(&m->error, ZIP_ER_OPEN, errno);
            return -1;
        }
        // A source opened again starts from the first byte, so everything Read keeps between calls
        // is reset; announced is left alone so that the name is printed once.
        m->delivered = 0;
        m->eof = false;
        m->pendingCR = false;
        m->startPos = run.out.pos;
        if (!m->announced) {
            m->announced = true;
            run.Info("  adding: " + m->item.shown);
        }
        return 0;
    case ZIP_SOURCE_READ:
        return m->Read(static_cast<char*>(data), len);
    case ZIP_SOURCE_CLOSE: {
        if (m->fd >= 0) {
            ::close(m->fd);
            m->fd = -1;
        }
        // Without a full read there is no size worth reporting.
        if (!m->eof || run.out.cancelled)
            return 0;
        // Everything the chain produced for this member is written by now.
        std::uint64_t written = run.out.pos - m->startPos;
        // PKWARE encryption puts a 12-byte header before the data; it is left out so the
        // percentage shows compression alone.
        if (m->encrypted && written >= 12)
            written -= 12;
        if (m->stored)
            run.Info(" (stored 0%)");
        else
            run.Info(" (deflated " + std::to_string(PercentSaved(m->dataSize, written)) + "%)");
        run.Info("\n");
        // A nonzero answer only raises the flag; the write in progress ends when OutCallback next
        // sees it.
        if (run.out.callbacks->service &&
            run.out.callbacks->service(m->item.shown.c_str(),
                                       static_cast<unsigned long>(m->item.size)) != 0)
            run.out.cancelled = true;
        return 0;
    }
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &m->error);
        if (!st)
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = m->dataSize;
        st->mtime = m->item.mtime;
        return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        auto* a = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &m->error);
        if (!a)
            return -1;
        a->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
        a->host_system = ZIP_OPSYS_UNIX;
        // Unix hosts keep the mode in the upper 16 bits. For permissions 0644 this is octal
        // 0100644, or 0x81A4, giving 0x81A40000. The mask drops set-user-ID, set-group-ID and
        // sticky bits.
        a->external_file_attributes = static_cast<zip_uint32_t>(S_IFREG | (m->item.mode & 0777))
                                      << 16;
        return sizeof(*a);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m->error, data, len);
    case ZIP_SOURCE_FREE:
        return 0; // owned by the run
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not offered, so libzip has to read a member from front to back; -1 ends the
        // list.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
        zip_error_set(&m->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

bool Run::Visible(const std::string& name, const struct stat& st) const {
    // Symbolic links, devices and the like count as system files and are never
    // archived: reading them could hang or escape the tree.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return false;
    if (!o_.fSystem && !name.empty() && name[0] == '.')
        return false;
    // Compares device and inode rather than the path, so the archive is recognised under whatever
    // path or hard link the walk meets it.
    if (targetExists_ && st.st_dev == target_.st_dev && st.st_ino == target_.st_ino)
        return false;
    return true;
}

// dir is the place on disk and rel the matching prefix of the member name; both grow together on
// the way down. The pattern applies to file names only: with "*.txt" and recursion, a folder
// without text files is still entered and gets its own entry.
void Run::Walk(const std::string& dir, const std::string& rel, const std::string& pattern,
               bool recurse, std::vector<FileItem>& items) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return;
    // The listing is read completely and closed before any recursion, so a deep tree does not hold
    // one open directory per level. Sorting makes the order independent of the file system.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        std::string full = path::Join(dir, n);
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !Visible(n, st))
            continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        if (S_ISDIR(st.st_mode)) {
            if (!recurse)
                continue;
            if (!o_.fNoDirEntries)
                items.push_back({full, {}, r + "/", true, 0, st.st_mtime, st.st_mode, false});
            Walk(full, r, pattern, recurse, items);
        } else if (WildcardMatch(pattern, n)) {
            items.push_back({full,
                             {},
                             r,
                             false,
                             static_cast<std::uint64_t>(st.st_size),
                             st.st_mtime,
                             st.st_mode,
                             false});
        }
    }
}

// Resolves each specification on disk first, then names all results and removes repeats in a
// second pass. An unmatched plain name only prints a warning; false means two files claimed one
// member name.
bool Run::Collect(const std::vector<std::string>& specs, std::vector<FileItem>& items) {
    bool recurse = o_.fRecurse != 0;
    for (const auto& raw : specs) {
        std::string fileSpec = raw;
        std::replace(fileSpec.begin(), fileSpec.end(), '\\', '/');
        if (fileSpec.empty())
            continue;
        std::string folder, pattern = fileSpec;
        if (auto cut = fileSpec.rfind('/'); cut != std::string::npos) {
            folder = fileSpec.substr(0, cut);
            pattern = fileSpec.substr(cut + 1);
        }
        std::string dir = folder.empty() ? root_ : path::Join(root_, path::ToNative(folder));
        if (HasWildcard(pattern)) {
            Walk(dir, folder, pattern, recurse, items);
            continue;
        }
        std::string full = path::Join(root_, path::ToNative(fileSpec));
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !Visible(pattern, st)) {
            Print("zip warning: name not matched: " + raw);
            Print("\n");
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!o_.fNoDirEntries)
                items.push_back(
                    {full, {}, fileSpec + "/", true, 0, st.st_mtime, st.st_mode, false});
            // A folder named outright brings its whole content when recursion is on, hence the
            // pattern "*".
            if (recurse)
                Walk(full, fileSpec, "*", true, items);
        } else {
            items.push_back({full,
                             {},
                             fileSpec,
                             false,
                             static_cast<std::uint64_t>(st.st_size),
                             st.st_mtime,
                             st.st_mode,
                             false});
        }
    }
    // Member names as the archive carries them; one member per file.
    std::set<std::string> seenPaths, seenNames;
    std::vector<FileItem> kept;
    for (auto& it : items) {
        // The same path reached through two specifications, such as "a.txt" and "*.txt", is kept
        // once, at its first position.
        if (!seenPaths.insert(it.path + (it.folder ? "/" : "")).second)
            continue;
        std::string shown = it.shown;
        if (o_.fJunkDir) {
            if (it.folder)
                continue;
            shown = path::FileName(shown);
        }
        it.shown = shown;
        membername::Encode(shown, it.name, it.utf8);
        // The prefix keeps names in different encodings apart even if their bytes agree. With
        // folders junked, "x/a.txt" and "y/a.txt" both become "a:a.txt", and the run is refused.
        const std::string key = (it.utf8 ? "u:" : "a:") + it.name;
        if (IContains(seenNames, key)) {
            Fail(kErrParms, "Invalid command arguments (cannot repeat names in zip file)");
            return false;
        }
        seenNames.insert(key);
        kept.push_back(std::move(it));
    }
    items = std::move(kept);
    return true;
}

// Asks twice and accepts only two equal, non-empty answers. A missing callback or a nonzero return
// aborts, while a mismatch is reported as a parameter error.
long Run::AskPassword() {
    char first[kPasswordBufferSize] = {};
    char second[kPasswordBufferSize] = {};
    if (!cb_.password ||
        cb_.password(first, kPasswordBufferSize, "Enter password: ", nullptr) != 0 ||
        cb_.password(second, kPasswordBufferSize, "Verify password: ", nullptr) != 0)
        return Fail(kErrAbort, "Interrupted (aborting): no password");
    std::string a(first, strnlen(first, kPasswordBufferSize - 1));
    std::string b(second, strnlen(second, kPasswordBufferSize - 1));
    if (a != b)
        return Fail(kErrParms, "Invalid command arguments (password verification failed)");
    if (a.empty())
        return Fail(kErrAbort, "Interrupted (aborting): no password");
    password_ = a;
    return kOk;
}

// Reads the error out of za, so it has to run before zip_discard. Cancellation is tested first,
// then failed input: a source file that will not open also yields ZIP_ER_OPEN, which the switch
// would report as an output file that could not be created.
long Run::MapCloseError(zip_t* za) {
    zip_error_t* e = zip_get_error(za);
    int code = zip_error_code_zip(e);
    std::string what = zip_error_strerror(e);
    if (out.cancelled || code == ZIP_ER_CANCELLED)
        return Fail(kErrAbort, "Interrupted (aborting)");
    if (inputFailed)
        return Fail(kErrOpen, "could not open for reading: " + failedInput);
    switch (code) {
    case ZIP_ER_MEMORY:
        return Fail(kErrMem, "Out of memory (" + what + ")");
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_OPEN:
        return Fail(kErrCreate, "Could not create output file (" + zipFile_ + ")");
    case ZIP_ER_READ:
        return Fail(kErrOpen, "File read error (" + what + ")");
    default:
        return Fail(kErrWrite, "Output file write failure (" + what + ")");
    }
}

// Ends the life of za on every path, so callers must not touch it afterwards. With an error code
// the changes are dropped; otherwise zip_close does all the reading, compressing and writing. A
// failed zip_close leaves za open, which is why it is discarded then.
long Run::Finish(zip_t* za, long code) {
    if (code != kOk) {
        zip_discard(za);
        return code;
    }
    if (zip_close(za) != 0) {
        long r = MapCloseError(za);
        zip_discard(za);
        return r;
    }
    return kOk;
}

// Only marks entries; they disappear when Finish closes the archive. Patterns are matched against
// the full member name, so "*.txt" also removes "docs/a.txt".
long Run::Delete(zip_t* za, const std::vector<std::string>& specs) {
    zip_int64_t n = zip_get_num_entries(za, 0);
    int removed = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw)
            continue;
        std::string shown = membername::Text(za, static_cast<zip_uint64_t>(i));
        for (const auto& pattern : specs) {
            std::string s = pattern;
            std::replace(s.begin(), s.end(), '\\', '/');
            if (WildcardMatch(s, shown)) {
                zip_delete(za, static_cast<zip_uint64_t>(i));
                Info("deleting: " + shown);
                Info("\n");
                ++removed;
                // One match is enough; going on would delete and count the same entry again.
                break;
            }
        }
    }
    if (removed == 0)
        return Fail(kErrNone, "Nothing to do! (" + zipFile_ + ")");
    return kOk;
}

// Checks the request and gathers the files before the archive is opened, so a refused password or
// an empty selection leaves it untouched. Once za exists, each exit goes through Finish.
long Run::Archive(const std::vector<std::string>& specs) {
    if (zipFile_.empty())
        return Fail(kErrParms, "Invalid command arguments (nothing to do)");
    root_ = o_.szRootDir;
    targetExists_ = ::stat(zipFile_.c_str(), &target_) == 0;
    bool deleting = o_.fDeleteEntries != 0;

    std::vector<FileItem> items;
    if (!deleting) {
        if (o_.fEncrypt) {
            if (long r = AskPassword(); r != kOk)
                return r;
        }
        if (!Collect(specs, items))
            return kErrParms;
        if (items.empty())
            return Fail(kErrNone, "Nothing to do! (" + zipFile_ + ")");
    } else if (!targetExists_) {
        return Fail(kErrNone, "Nothing to do! (" + zipFile_ + ")");
    }

    zip_error_t err;
    zip_error_init(&err);
    out.target = zipFile_;
    out.callbacks = &cb_;
    out.commentWanted = o_.fComment != 0 && !deleting;
    out.inner = zip_source_file_create(zipFile_.c_str(), 0, -1, &err);
    // Ownership moves outwards: the wrapper takes over inner, and a successful
    // zip_open_from_source takes over the wrapper.
    zip_source_t* wrapper =
        out.inner ? zip_source_function_create(OutCallback, &out, &err) : nullptr;
    zip_t* za = wrapper ? zip_open_from_source(wrapper, ZIP_CREATE, &err) : nullptr;
    if (!za) {
        std::string what = zip_error_strerror(&err);
        int code = zip_error_code_zip(&err);
        zip_error_fini(&err);
        // Only the outermost source is freed, since freeing the wrapper already frees inner.
        if (wrapper)
            zip_source_free(wrapper);
        else if (out.inner)
            zip_source_free(out.inner);
        if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
            return Fail(kErrForm, "Zip file structure invalid (" + zipFile_ + ")");
        return Fail(kErrCreate, "Could not open " + zipFile_ + " (" + what + ")");
    }
    zip_error_fini(&err);

    if (deleting)
        return Finish(za, Delete(za, specs));

    // A new comment replaces the old one; kept when the request is refused.
    if (out.commentWanted) {
        int len = 0;
        if (const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW))
            out.commentBytes.assign(c, static_cast<size_t>(len));
        // Cleared so that libzip writes an end record with comment length zero, which
        // AppendComment insists on.
        zip_set_archive_comment(za, nullptr, 0);
    }

    // fLevel holds a digit character, so '9' gives 9; anything outside '0' to '9' means level 6.
    int level = (o_.fLevel >= '0' && o_.fLevel <= '9') ? o_.fLevel - '0' : 6;
    LineEnds lineEnds = o_.fCRLF_LF   ? LineEnds::CrlfToLf
                        : o_.fLF_CRLF ? LineEnds::LfToCrlf
                                      : LineEnds::AsIs;
    // Raw-name lookups in libzip scan every entry; one map keeps big runs linear.
    std::unordered_map<std::string, zip_int64_t> existingNames;
    for (zip_int64_t k = 0, n = zip_get_num_entries(za, 0); k < n; ++k)
        if (const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(k), ZIP_FL_ENC_RAW))
            existingNames.emplace(raw, k);
    int added = 0;
    for (auto& it : items) {
        auto found = existingNames.find(it.name);
        zip_int64_t existing = found == existingNames.end() ? -1 : found->second;
        // Freshen touches only what the archive already has, while update also adds new files.
        if (o_.fFreshen && existing < 0)
            continue;
        if ((o_.fUpdate || o_.fFreshen) && existing >= 0) {
            zip_stat_t st;
            // DOS times are kept to two seconds.
            if (zip_stat_index(za, static_cast<zip_uint64_t>(existing), 0, &st) == 0 &&
                (st.valid & ZIP_STAT_MTIME) && it.mtime <= st.mtime + 1)
                continue;
        }
        if (it.folder) {
            // An existing folder entry is left as it is, yet still counts as added below.
            if (existing < 0 && zip_dir_add(za, it.name.c_str(), NameFlags(it)) < 0)
                return Finish(za, Fail(kErrMem, zip_strerror(za)));
            Info("  adding: " + it.shown);
            Info(" (stored 0%)");
            Info("\n");
            ++added;
            continue;
        }
        auto m = std::make_unique<MemberSource>();
        m->run = this;
        m->item = it;
        m->lineEnds = lineEnds;
        m->dataSize = it.size;
        if (lineEnds != LineEnds::AsIs && !ConvertedSize(it.path, lineEnds, m->dataSize)) {
            // Nothing has gone wrong inside libzip here, so these two fields make MapCloseError
            // report the unreadable file.
            inputFailed = true;
            failedInput = it.shown;
            return Finish(za, MapCloseError(za));
        }
        // ShouldStore judges the bytes on disk, not the converted ones, so with conversion only an
        // empty result is stored.
        m->stored = lineEnds == LineEnds::AsIs ? ShouldStore(it, level) : m->dataSize == 0;
        m->encrypted = o_.fEncrypt != 0;
        zip_source_t* src = zip_source_function(za, MemberCallback, m.get());
        if (!src)
            return Finish(za, Fail(kErrMem, zip_strerror(za)));
        zip_int64_t idx = existing;
        // Either branch is true on failure. Replacing keeps the old index, already in idx; adding
        // assigns a new one. libzip owns src only on success, so the failure path frees it.
        if (existing >= 0 ? zip_file_replace(za, static_cast<zip_uint64_t>(existing), src, 0) != 0
                          : (idx = zip_file_add(za, it.name.c_str(), src, NameFlags(it))) < 0) {
            zip_source_free(src);
            return Finish(za, Fail(kErrParms, std::string(zip_strerror(za)) + ": " + it.shown));
        }
        auto i = static_cast<zip_uint64_t>(idx);
        if (zip_set_file_compression(za, i, m->stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     m->stored ? 0 : static_cast<zip_uint32_t>(level)) != 0 ||
            (o_.fEncrypt &&
             zip_file_set_encryption(za, i, ZIP_EM_TRAD_PKWARE, password_.c_str()) != 0))
            return Finish(za, Fail(kErrParms, zip_strerror(za)));
        // Kept until the run ends, because libzip does not read the data before zip_close.
        sources_.push_back(std::move(m));
        ++added;
    }
    if (added == 0 && !out.commentWanted)
        return Finish(za, Fail(kErrNone, "Nothing to do! (" + zipFile_ + ")"));
    return Finish(za, kOk);
}

} // namespace

// "*.*" is singled out because MatchFrom would demand a dot and so reject a name like "README".
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*" || pattern == "*")
        return true;
    return MatchFrom(pattern.c_str(), name.c_str());
}

int PercentSaved(unsigned long long size, unsigned long long compressed) {
    if (size <= compressed || size == 0)
        return 0;
    return static_cast<int>(1 + (200 * (size - compressed) / size - 1) / 2);
}

long Archive(const Callbacks& callbacks, const ZipOptions& options, const std::string& zipFile,
             const std::vector<std::string>& specs) {
    Run run(callbacks, options, zipFile);
    return run.Archive(specs);
}

} // namespace mailstow::zipengine
