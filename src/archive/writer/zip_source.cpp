/*
 * libzip drives both callbacks here: OutputCallback stands for the archive, MemberCallback for one
 * file going into it. While the archive is being closed, libzip opens, reads and closes a member's
 * source, and what it makes of those bytes comes back as write commands that advance the output's
 * pos. A member notes pos when it is opened and takes the difference when it is closed, which
 * gives its compressed size. Member data is read from disk, converted or not, or arrives as
 * deflated pieces from the pool. Reads and the final flush call a yield hook held in static state
 * that every run shares.
 */
#include "archive/writer/zip_source.h"

#include "archive/writer/read_yield.h"
#include "util/run_yielding.h"

#include "util/file_io.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace mailstow::zipengine {

namespace {

// Files up to this size are judged by deflating all of them, larger ones by their first 256 KB.
constexpr size_t kSampleBytes = 256 * 1024;
constexpr size_t kEndRecordSize = 22;
// The file type in the high bits of a Unix host's external attributes.
constexpr zip_uint32_t kUnixRegularFile = 0100000;

// The general-purpose bits libzip lets a source set.
constexpr zip_uint16_t kLibzipFlagMask = 0x0836;

// Whichever limit is reached first triggers a yield. The byte limit is also the smallest member
// size that gets progress reports.
constexpr std::uint64_t kYieldBytes = 4 * 1024 * 1024;
constexpr auto kYieldInterval = std::chrono::milliseconds(50);

// Returned by reference, so that ScopedReadYield can swap the hook in place. An empty function
// means that nothing yields.
std::function<void()>& ReadYield() {
    static std::function<void()> yield;
    return yield;
}
bool readYieldEnabled = true;

ScopedMemberProgress::Report& MemberProgress() {
    static ScopedMemberProgress::Report report;
    return report;
}

// The yield in force, or none.
std::function<void()> ActiveReadYield() {
    return readYieldEnabled ? ReadYield() : std::function<void()>();
}

// Called on every read; yields once enough bytes or time have passed, after
// telling how far into its member the read has come (done of total).
void MaybeYield(std::uint64_t bytes, std::uint64_t done = 0, std::uint64_t total = 0) {
    // Both statics carry over from one member to the next, so many small files together still
    // reach a yield.
    static std::uint64_t sinceYield = 0;
    static auto last = std::chrono::steady_clock::now();
    std::function<void()>& yield = ReadYield();
    // Without a hook nothing is counted, and member progress is not reported either.
    if (!yield || !readYieldEnabled)
        return;
    sinceYield += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (sinceYield < kYieldBytes && now - last < kYieldInterval)
        return;
    sinceYield = 0;
    // Small members pass too quickly to be worth a report of their own.
    if (total >= kYieldBytes && MemberProgress())
        MemberProgress()(std::min(done, total), total);
    yield();
    // Taken after the hook returns, so the time spent inside it does not count towards the next 50
    // ms.
    last = std::chrono::steady_clock::now();
}

// Converts one chunk and returns the bytes put into out, which needs room for 2n bytes for LF to
// CR LF and n + 1 for the other way. pendingCR carries state between chunks: for LF to CR LF it
// says the last byte was a CR, otherwise that a CR is being held back. Thus "a\r" followed by
// "\nb" becomes "a" and then "\nb". Every mode except LfToCrlf takes the CR-dropping branch, so
// AsIs has to be handled before the call.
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
            // Only a CR directly before an LF is dropped: "\r\r\n" becomes "\r\n", because the
            // second CR releases the first one.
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
    // No LF can follow any more, so the CR held back was a lone one and belongs in the output.
    if (atEnd && pendingCR && mode == LineEnds::CrlfToLf) {
        out[o++] = '\r';
        pendingCR = false;
    }
    return o;
}

// Read commands go to inner, the archive as it is now; write commands go to the AtomicFile. libzip
// asks this source alone for errors, so each failing branch leaves its code in s->error before it
// returns -1.
zip_int64_t OutputCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<ArchiveOutput*>(ud);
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
        // The macro checks len against the structure and sets the error itself, so a null result
        // only has to be passed on.
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
        if (!st)
            return -1;
        return zip_source_stat(s->inner, st) < 0 ? s->FromInner() : 0;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        // Create handed inner over to this wrapper, so it ends here. The ArchiveOutput itself
        // belongs to the caller and stays.
        zip_source_free(s->inner);
        s->inner = nullptr;
        s->file.reset();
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
    case ZIP_SOURCE_BEGIN_WRITE:
        // Positions count from the start of the new file, and a tail from an earlier attempt must
        // not pass for its end record.
        s->pos = 0;
        s->tail.clear();
        s->file = std::make_unique<AtomicFile>(s->target);
        return s->file->Open() ? 0 : s->FromFile(ZIP_ER_TMPOPEN);
    case ZIP_SOURCE_COMMIT_WRITE:
        // Checked before anything is committed, so a run cancelled after its last write still
        // leaves the old archive in place.
        if (s->cancelled) {
            zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        if (!s->file) {
            zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        if (s->commentWanted && s->callbacks->comment) {
            char buffer[kMaxCommentBytes + 1] = {};
            // The buffer starts zeroed and strnlen stops at 255, so a text without a NUL is cut
            // there. Any result but 0 leaves commentBytes unchanged.
            if (s->callbacks->comment(buffer) == 0)
                s->commentBytes.assign(buffer, strnlen(buffer, kMaxCommentBytes));
        }
        if (!s->commentBytes.empty() && !s->AppendComment())
            return -1;
        // The flush of a big archive to disk can take longer than the window may wait.
        if (int failure = RunYielding(
                [&] {
                    // Flush comes before Commit, so data that cannot be written out never replaces
                    // the old archive. Each step has its own libzip code.
                    if (!s->file->Flush())
                        return ZIP_ER_WRITE;
                    return s->file->Commit() ? ZIP_ER_OK : ZIP_ER_RENAME;
                },
                ActiveReadYield());
            failure != ZIP_ER_OK)
            return s->FromFile(failure);
        s->file.reset();
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        s->file.reset();
        return 0;
    case ZIP_SOURCE_WRITE: {
        if (s->cancelled) {
            zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        if (!s->Write(data, len))
            return -1;
        // Keeps a rolling copy of the last 22 bytes, however libzip splits its writes: 20 bytes
        // followed by 10 make 30, and the first 8 are erased.
        const char* bytes = static_cast<const char*>(data);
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
        if (!s->file) {
            zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        // Turns an offset from the start, the current position or the end into an absolute one,
        // and sets the error if it falls outside the file.
        zip_int64_t to =
            zip_source_seek_compute_offset(s->pos, s->file->Size(), data, len, &s->error);
        if (to < 0)
            return -1;
        if (!s->file->Seek(static_cast<std::uint64_t>(to)))
            return s->FromFile(ZIP_ER_SEEK);
        // Bytes written before and after a seek are not neighbours in the file. AppendComment
        // therefore needs the whole end record to be written after the last seek.
        s->tail.clear();
        s->pos = static_cast<zip_uint64_t>(to);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(s->pos);
    case ZIP_SOURCE_REMOVE: {
        // Every member deleted: the archive goes, as Info-ZIP removes an empty one.
        int failed = 0;
        if (!fileio::RemoveFile(s->target, &failed)) {
            zip_error_set(&s->error, ZIP_ER_REMOVE, failed);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Serves one member. Errors go into the run's shared record, and the events object hears of the
// first open, a failed open and the finished member.
zip_int64_t MemberCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* m = static_cast<MemberSource*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Per-read state lives only between open and close. A pooled member opens no file here,
        // since the pool reads it.
        m->reading = std::make_unique<MemberSource::Reading>();
        if (!m->pooled && !m->reading->file.Open(m->path)) {
            m->run->events->OpenFailed(m->Shown());
            zip_error_set(&m->run->error, ZIP_ER_OPEN, m->reading->file.Error());
            m->reading.reset();
            return -1;
        }
        m->eof = false;
        m->crc = 0;
        // The local header is already written at this point, so the difference taken at close
        // covers the member's data alone.
        m->reading->startPos = m->run->output->pos;
        // libzip may open a source more than once; the flag outlives the Reading, so the member is
        // announced a single time.
        if (!m->announced) {
            m->announced = true;
            m->run->events->Adding(m->Shown());
        }
        return 0;
    case ZIP_SOURCE_READ: {
        // ReadDeflated yields by itself, whenever it takes a new piece or waits for one.
        if (m->pooled)
            return m->ReadDeflated(static_cast<char*>(data), len);
        const zip_int64_t n = m->Read(static_cast<char*>(data), len);
        if (n > 0 && m->reading)
            MaybeYield(static_cast<std::uint64_t>(n), m->reading->delivered, m->dataSize);
        return n;
    }
    case ZIP_SOURCE_CLOSE: {
        if (!m->reading)
            return 0;
        const zip_uint64_t startPos = m->reading->startPos;
        // The file and the last piece go with the member: kept, 70,000 of them add up.
        m->reading.reset();
        // A member that was not read to its end, or belongs to a cancelled run, is closed without
        // being reported as added.
        if (!m->eof || m->run->output->cancelled)
            return 0;
        // Everything the chain produced for this member is written by now.
        std::uint64_t written = m->run->output->pos - startPos;
        // Traditional encryption puts a 12-byte header before the data. If pos went from 1,000 to
        // 1,512, an encrypted member is reported as 500 bytes.
        if (m->run->encrypted && written >= 12)
            written -= 12;
        m->run->events->Added(*m, written);
        return 0;
    }
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &m->run->error);
        if (!st)
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        // The size after conversion, since that is what the reads deliver.
        st->size = m->dataSize;
        st->mtime = static_cast<time_t>(m->mtime);
        // Naming deflate as the method tells libzip that the data is compressed already, so it
        // does not deflate it again. The CRC is built up piece by piece and is valid only once the
        // last piece has been taken.
        if (m->pooled) {
            st->valid |= ZIP_STAT_COMP_METHOD;
            st->comp_method = ZIP_CM_DEFLATE;
            if (m->eof) {
                st->valid |= ZIP_STAT_CRC;
                st->crc = m->crc;
            }
        }
        return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        auto* a = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &m->run->error);
        if (!a)
            return -1;
        a->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
        a->host_system = ZIP_OPSYS_UNIX;
        // Unix hosts keep the file mode in the upper 16 bits: permissions 0644 give 0100644, or
        // 0x81A4, and so 0x81A40000.
        a->external_file_attributes = (kUnixRegularFile | (m->mode & 0777u)) << 16;
        if (m->pooled) {
            // What libzip's own deflate layer would say: version 2.0, and the
            // level hint in bits 1 and 2.
            a->valid |=
                ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            a->version_needed = 20;
            a->general_purpose_bit_mask = kLibzipFlagMask;
            // Levels below 3 give 4, levels above 7 give 2, and those between give 0.
            a->general_purpose_bit_flags = m->run->level < 3   ? 2 << 1
                                           : m->run->level > 7 ? 1 << 1
                                                               : 0;
        }
        return sizeof(*a);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m->run->error, data, len);
    case ZIP_SOURCE_FREE:
        return 0; // owned by the run
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not in the list, so libzip has to take a member from front to back. The -1
        // ends the argument list.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
        zip_error_set(&m->run->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

// Runs the same Convert as the later read, so both arrive at the same length. The last call, with
// n at 0, counts a CR still held back: "a\r\nb\r" has 5 bytes and gives 4 for CR LF to LF. When
// the result is false, size holds only a partial count.
bool ConvertedSize(const std::string& path, LineEnds mode, std::uint64_t& size) {
    ReadOnlyFile in;
    if (!in.Open(path))
        return false;
    std::vector<char> buffer(64 * 1024), out(128 * 1024 + 1);
    bool pending = false;
    size = 0;
    for (;;) {
        long long n = in.Read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        size += Convert(mode, buffer.data(), static_cast<size_t>(n), out.data(), pending, n == 0);
        if (n == 0)
            return true;
    }
}

// Trial-deflates the start of the file in memory. A file that cannot be opened or sampled gets
// false, meaning deflate; the error comes up when the member itself is read.
bool ShouldStore(const FileItem& item, int level) {
    if (item.size == 0 || level == 0)
        return true;
    ReadOnlyFile file;
    if (!file.Open(item.path))
        return false;
    std::vector<unsigned char> in(
        static_cast<size_t>(std::min<std::uint64_t>(item.size, kSampleBytes)));
    size_t got = 0;
    // A read may return less than asked, so it is repeated until the sample is full or the file
    // ends.
    while (got < in.size()) {
        long long n = file.Read(in.data() + got, in.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    file.Close();
    if (got == 0)
        return false;
    bool whole = got >= item.size;
    uLongf outLen = compressBound(static_cast<uLong>(got));
    std::vector<unsigned char> out(outLen);
    // A whole file is tried at the real level, so the result is exact. A sample only needs an
    // estimate, for which the fastest level will do.
    if (compress2(out.data(), &outLen, in.data(), static_cast<uLong>(got), whole ? level : 1) !=
        Z_OK)
        return false;
    // zlib's 6-byte wrapper is not part of a ZIP member.
    std::uint64_t deflated = outLen > 6 ? outLen - 6 : 0;
    // A whole file is stored unless deflate saves at least one byte. A full sample of 262,144
    // bytes has to shrink below 98 percent, so 256,902 bytes or more means store.
    return whole ? deflated >= got : deflated * 100 >= got * 98;
}

// The wrapper keeps a pointer to this object, which must therefore outlive it. Until the wrapper
// exists inner has no other owner, so a failure has to free it here.
zip_source_t* ArchiveOutput::Create(const std::string& targetFile, zip_error_t* failure) {
    target = targetFile;
    inner = zip_source_file_create(target.c_str(), 0, -1, failure);
    if (!inner)
        return nullptr;
    zip_source_t* wrapper = zip_source_function_create(OutputCallback, this, failure);
    if (!wrapper) {
        zip_source_free(inner);
        inner = nullptr;
    }
    return wrapper;
}

// Copies inner's error into this source's own and returns -1, so that callers can return the
// result directly.
zip_int64_t ArchiveOutput::FromInner() {
    zip_error_set(&error, zip_error_code_zip(zip_source_error(inner)),
                  zip_error_code_system(zip_source_error(inner)));
    return -1;
}

// The system error is read before the file is dropped. With file null, later writes and the commit
// fail with ZIP_ER_INTERNAL, so a broken archive cannot be committed.
zip_int64_t ArchiveOutput::FromFile(int code) {
    zip_error_set(&error, code, file ? file->Error() : 0);
    file.reset();
    return -1;
}

bool ArchiveOutput::Write(const void* data, zip_uint64_t len) {
    if (!file) {
        zip_error_set(&error, ZIP_ER_INTERNAL, 0);
        return false;
    }
    if (!file->Write(data, static_cast<size_t>(len))) {
        FromFile(ZIP_ER_WRITE);
        return false;
    }
    // Advances only after a successful write, since member sizes are worked out from it.
    pos += len;
    return true;
}

// Overwrites the record's two length bytes and adds the text after them, so it has to follow
// libzip's last write and precede the commit. For an archive of 1,000 bytes and a 5-byte comment
// it seeks to 998, writes 5 and 0, then the text, and pos ends at 1,005.
bool ArchiveOutput::AppendComment() {
    // libzip ends the archive with the 22-byte record "PK\5\6" and a zero
    // comment length, after the Zip64 end records when it needs them; only this
    // last record carries the comment.
    if (tail.size() != kEndRecordSize || tail.compare(0, 4, "PK\x05\x06", 4) != 0 ||
        tail[20] != 0 || tail[21] != 0) {
        // If the tail is anything but a bare end record, those two bytes would be something else,
        // so the commit fails instead.
        zip_error_set(&error, ZIP_ER_INTERNAL, 0);
        return false;
    }
    if (!file->Seek(pos - 2)) {
        FromFile(ZIP_ER_SEEK);
        return false;
    }
    pos -= 2;
    // ZIP stores numbers with the low byte first.
    unsigned char length[2] = {static_cast<unsigned char>(commentBytes.size() & 0xff),
                               static_cast<unsigned char>(commentBytes.size() >> 8)};
    return Write(length, 2) && Write(commentBytes.data(), commentBytes.size());
}

// Blocks are never resized or freed before the arena, and a growing blocks_ moves only the
// pointers to them, so earlier results stay valid.
const char* PathArena::Keep(const std::string& path) {
    const std::size_t need = path.size() + 1;
    char* at;
    if (need > kBlockSize) {
        blocks_.push_back(std::make_unique<char[]>(need));
        at = blocks_.back().get();
        // The last block is now the oversized one, with no room left. Marking it full makes the
        // next path start a new block.
        used_ = kBlockSize;
    } else {
        // A path is never split: with 36 bytes left, one that needs 40 starts a new block. used_
        // begins at kBlockSize, so the first call allocates too.
        if (kBlockSize - used_ < need) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
            used_ = 0;
        }
        at = blocks_.back().get() + used_;
        used_ += need;
    }
    std::memcpy(at, path.c_str(), need);
    return at;
}

zip_source_t* MemberSource::Create(zip_t* za) {
    return zip_source_function(za, MemberCallback, this);
}

// Returns the bytes delivered, 0 at the end or -1 with run->error set. Unconverted data must match
// the listed size exactly, while converted data runs to the end of the file.
zip_int64_t MemberSource::Read(char* out, zip_uint64_t len) {
    if (!reading) {
        zip_error_set(&run->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
    Reading& r = *reading;
    if (eof || len == 0)
        return 0;
    if (run->lineEnds == LineEnds::AsIs) {
        // A file that has grown since it was listed is cut at its listed size.
        std::uint64_t left = size - r.delivered;
        size_t want = static_cast<size_t>(std::min<std::uint64_t>(len, left));
        size_t got = 0;
        while (got < want) {
            long long n = r.file.Read(out + got, want - got);
            if (n < 0) {
                zip_error_set(&run->error, ZIP_ER_READ, r.file.Error());
                return -1;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got < want) {
            // The file shrank since it was listed.
            zip_error_set(&run->error, ZIP_ER_READ, EIO);
            return -1;
        }
        r.delivered += got;
        // Set together with the last bytes, so close sees a complete member even without another
        // read. An empty file gets here on its first read, with 0 bytes.
        if (r.delivered >= size)
            eof = true;
        return static_cast<zip_int64_t>(got);
    }
    // Converted: at most half the room is read, so LF to CR LF always fits.
    size_t want = static_cast<size_t>(std::min<zip_uint64_t>(len / 2, 64 * 1024));
    if (want == 0)
        want = 1;
    r.raw.resize(want);
    // A chunk can convert to nothing, such as a single CR held back. Returning 0 for it would look
    // like the end of the member, so reading goes on.
    for (;;) {
        long long n = r.file.Read(r.raw.data(), want);
        if (n < 0) {
            zip_error_set(&run->error, ZIP_ER_READ, r.file.Error());
            return -1;
        }
        size_t o =
            Convert(run->lineEnds, r.raw.data(), static_cast<size_t>(n), out, r.pendingCR, n == 0);
        if (n == 0)
            eof = true;
        if (o > 0 || eof) {
            r.delivered += o;
            return static_cast<zip_int64_t>(o);
        }
    }
}

// Hands out the current piece in portions of at most len and fetches the next when it is used up.
// A piece of 100,000 bytes asked for 65,536 at a time goes out as 65,536 and 34,464.
zip_int64_t MemberSource::ReadDeflated(char* out, zip_uint64_t len) {
    if (!reading) {
        zip_error_set(&run->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
    Reading& r = *reading;
    // A loop, because a piece may carry no bytes. eof is tested only once the piece is used up, so
    // the last piece is still delivered in full.
    while (r.pieceAt >= r.piece.bytes.size()) {
        if (eof)
            return 0;
        // The callback adds no bytes, so while Next waits and calls it, only the 50 ms limit can
        // trigger a yield.
        if (!run->pool->Next(poolId, r.piece, [] { MaybeYield(0); })) {
            zip_error_set(&run->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        // The pool opens the file, so a failed open shows up here and not at ZIP_SOURCE_OPEN.
        if (r.piece.error != 0) {
            if (r.piece.openFailed)
                run->events->OpenFailed(Shown());
            zip_error_set(&run->error, r.piece.openFailed ? ZIP_ER_OPEN : ZIP_ER_READ,
                          r.piece.error);
            return -1;
        }
        // Each piece has a CRC of its own input. Joining them needs the length before deflate and
        // the pieces in file order; the starting value 0 stands for no data.
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, r.piece.crc, static_cast<z_off_t>(r.piece.inputSize)));
        r.delivered += r.piece.inputSize;
        r.pieceAt = 0;
        eof = r.piece.last;
        MaybeYield(r.piece.inputSize, r.delivered, std::max(size, dataSize));
    }
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(len, r.piece.bytes.size() - r.pieceAt));
    std::memcpy(out, r.piece.bytes.data() + r.pieceAt, n);
    r.pieceAt += n;
    return static_cast<zip_int64_t>(n);
}

// Installs the hook and remembers the one before it, so scopes can nest as long as they end in
// reverse order.
ScopedReadYield::ScopedReadYield(std::function<void()> yield)
    : previous_(std::exchange(ReadYield(), std::move(yield))) {}

ScopedReadYield::~ScopedReadYield() {
    ReadYield() = std::move(previous_);
}

// Reports are sent from MaybeYield just before it yields, so they need a yield hook in force as
// well.
ScopedMemberProgress::ScopedMemberProgress(Report report)
    : previous_(std::exchange(MemberProgress(), std::move(report))) {}

ScopedMemberProgress::~ScopedMemberProgress() {
    MemberProgress() = std::move(previous_);
}

// Pauses yielding without dropping the hook. No scope restores this flag, so whoever turns it off
// has to turn it on again.
void ScopedReadYield::SetEnabled(bool enabled) {
    readYieldEnabled = enabled;
}

} // namespace mailstow::zipengine
