/*
 * Packs files into a ZIP archive, or deletes members from one, through libzip. Run::Archive
 * collects the matching files, opens the archive over an output source and registers a
 * MemberSource for each file; the data is read and written only when Finish closes the archive.
 * Members deflated without line-end conversion are also listed with a DeflatePool, in the order
 * libzip will write them. Each return after a successful open goes through Finish, which commits
 * the archive or discards it.
 */
#include "archive/writer/zip_engine.h"

#include "archive/member_name.h"
#include "archive/percent_saved.h"
#include "archive/writer/DeflatePool.h"
#include "archive/writer/zip_source.h"
#include "archive/writer/zip_walk.h"

#include "util/file_io.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>
#include <unordered_map>

namespace mailstow::zipengine {

namespace {

zip_flags_t NameFlags(const FileItem& item) {
    return item.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
}

// Holds the state of one engine call. The member records point at memberRun_, and the pool keeps
// pointers to their paths, so a Run must stay in place until the archive is closed or discarded.
class Run : public MemberEvents {
  public:
    Run(const Callbacks& cb, const ZipOptions& o, const std::string& zipFile)
        : cb_(cb), o_(o), zipFile_(zipFile) {}

    long Archive(const std::vector<std::string>& specs);

    void Adding(const char* shown) override { Info(std::string("  adding: ") + shown); }
    // Only notes the failure; MapCloseError turns it into the message and the result code.
    void OpenFailed(const char* shown) override {
        inputFailed_ = true;
        failedInput_ = shown;
    }
    // The percentage is taken from dataSize, the size after line-end conversion, while the service
    // callback gets the size before it. A non-zero answer only sets the flag here, which
    // MapCloseError puts before any other cause.
    void Added(const MemberSource& m, std::uint64_t written) override {
        if (m.stored)
            Info(" (stored 0%)");
        else
            Info(" (deflated " + std::to_string(PercentSaved(m.dataSize, written)) + "%)");
        Info("\n");
        if (cb_.service && cb_.service(m.Shown(), static_cast<unsigned long>(m.size)) != 0)
            out_.cancelled = true;
    }

  private:
    void Print(const std::string& msg) {
        if (cb_.print)
            cb_.print(msg.data(), static_cast<unsigned long>(msg.size()));
    }
    // Quiet mode silences only what goes through here; warnings and errors use Print directly and
    // still come out.
    void Info(const std::string& msg) {
        if (o_.fQuiet == 0)
            Print(msg);
    }
    // Hands the code back, so that a caller can report and return in one expression.
    long Fail(long code, const std::string& msg) {
        Print("zip error: " + msg);
        Print("\n");
        return code;
    }
    bool Collect(const std::vector<std::string>& specs, std::vector<FileItem>& items);
    long AskPassword();
    long Delete(zip_t* za, const std::vector<std::string>& specs);
    long Finish(zip_t* za, long code);
    long MapCloseError(zip_t* za);

    const Callbacks& cb_;
    const ZipOptions& o_;
    std::string zipFile_;
    std::string password_;
    std::optional<fileio::Status> target_;
    ArchiveOutput out_;
    bool inputFailed_ = false;
    std::string failedInput_;
    MemberRun memberRun_;
    PathArena paths_;
    // A deque: the records stay where they are, without a block each.
    std::deque<MemberSource> sources_;
    // Declared after the sources: its workers stop before they go.
    std::unique_ptr<DeflatePool> pool_;
};

// Reads target_, so Archive must look up the existing file first. A pattern without a match is
// only a warning and the walk goes on; a false result has already been reported.
bool Run::Collect(const std::vector<std::string>& specs, std::vector<FileItem>& items) {
    WalkRules rules;
    rules.root = o_.szRootDir;
    rules.recurse = o_.fRecurse != 0;
    rules.hidden = o_.fSystem != 0;
    rules.folderEntries = o_.fNoDirEntries == 0;
    rules.junkFolders = o_.fJunkDir != 0;
    rules.archive = target_;
    auto notMatched = [this](const std::string& pattern) {
        Print("zip warning: name not matched: " + pattern);
        Print("\n");
    };
    if (CollectFiles(rules, specs, items, notMatched))
        return true;
    Fail(kErrParms, "Invalid command arguments (cannot repeat names in zip file)");
    return false;
}

// Having no callback counts as a refusal, and a refused first request skips the second. Refused
// and empty passwords end as an abort, two different ones as a parameter error.
long Run::AskPassword() {
    char first[kPasswordBufferSize] = {};
    char second[kPasswordBufferSize] = {};
    if (!cb_.password ||
        cb_.password(first, kPasswordBufferSize, "Enter password: ", nullptr) != 0 ||
        cb_.password(second, kPasswordBufferSize, "Verify password: ", nullptr) != 0)
        return Fail(kErrAbort, "Interrupted (aborting): no password");
    // The limit of one less than the buffer keeps the read inside it even if the callback wrote no
    // final null.
    std::string a(first, strnlen(first, kPasswordBufferSize - 1));
    std::string b(second, strnlen(second, kPasswordBufferSize - 1));
    if (a != b)
        return Fail(kErrParms, "Invalid command arguments (password verification failed)");
    if (a.empty())
        return Fail(kErrAbort, "Interrupted (aborting): no password");
    password_ = a;
    return kOk;
}

long Run::MapCloseError(zip_t* za) {
    zip_error_t* e = zip_get_error(za);
    int code = zip_error_code_zip(e);
    std::string what = zip_error_strerror(e);
    // The run's own flags come before libzip's code, which would otherwise report a cancel or an
    // unopened file as a general read or write error.
    if (out_.cancelled || code == ZIP_ER_CANCELLED)
        return Fail(kErrAbort, "Interrupted (aborting)");
    if (inputFailed_)
        return Fail(kErrOpen, "could not open for reading: " + failedInput_);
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

// Ends the use of za in every case: zip_close frees it on success, but leaves it open on failure,
// so it must then be discarded.
long Run::Finish(zip_t* za, long code) {
    if (code != kOk) {
        zip_discard(za);
        return code;
    }
    if (zip_close(za) != 0) {
        // The error belongs to za and has to be read before the discard frees it.
        long r = MapCloseError(za);
        zip_discard(za);
        return r;
    }
    return kOk;
}

long Run::Delete(zip_t* za, const std::vector<std::string>& specs) {
    zip_int64_t n = zip_get_num_entries(za, 0);
    int removed = 0;
    // zip_delete only marks an entry, and the indexes stay as they are until the close, so
    // counting upwards skips nothing.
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
                // An entry that fits two patterns is deleted, reported and counted once.
                break;
            }
        }
    }
    // The code is not kOk, so Finish discards the archive and the file stays as it was.
    if (removed == 0)
        return Fail(kErrNone, "Nothing to do! (" + zipFile_ + ")");
    return kOk;
}

long Run::Archive(const std::vector<std::string>& specs) {
    if (zipFile_.empty())
        return Fail(kErrParms, "Invalid command arguments (nothing to do)");
    // target_ stays empty when there is no such file, which a delete run below takes as nothing to
    // do.
    if (fileio::Status st = fileio::TargetStatus(zipFile_); st.kind != fileio::Kind::Missing)
        target_ = st;
    bool deleting = o_.fDeleteEntries != 0;

    std::vector<FileItem> items;
    if (!deleting) {
        // Asked before the folders are walked, so a refusal ends the run without that work.
        if (o_.fEncrypt) {
            if (long r = AskPassword(); r != kOk)
                return r;
        }
        if (!Collect(specs, items))
            return kErrParms;
        if (items.empty())
            return Fail(kErrNone, "Nothing to do! (" + zipFile_ + ")");
    } else if (!target_) {
        return Fail(kErrNone, "Nothing to do! (" + zipFile_ + ")");
    }

    zip_error_t err;
    zip_error_init(&err);
    out_.callbacks = &cb_;
    out_.commentWanted = o_.fComment != 0 && !deleting;
    zip_source_t* source = out_.Create(zipFile_, &err);
    // ZIP_CREATE lets a new archive start out empty. libzip takes the source over only when the
    // open succeeds, so the failure branch still has to free it.
    zip_t* za = source ? zip_open_from_source(source, ZIP_CREATE, &err) : nullptr;
    if (!za) {
        // Copied, because the text may belong to err, which is finished two lines below.
        std::string what = zip_error_strerror(&err);
        int code = zip_error_code_zip(&err);
        zip_error_fini(&err);
        if (source)
            zip_source_free(source);
        if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
            return Fail(kErrForm, "Zip file structure invalid (" + zipFile_ + ")");
        return Fail(kErrCreate, "Could not open " + zipFile_ + " (" + what + ")");
    }
    zip_error_fini(&err);

    if (deleting)
        return Finish(za, Delete(za, specs));

    // A new comment replaces the old one; kept when the request is refused.
    if (out_.commentWanted) {
        // The old comment is copied by its length, as raw bytes may include a null, and before the
        // call that clears it.
        int len = 0;
        if (const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW))
            out_.commentBytes.assign(c, static_cast<size_t>(len));
        zip_set_archive_comment(za, nullptr, 0);
    }

    // Given once: libzip would otherwise keep a copy of it with every member.
    if (o_.fEncrypt && zip_set_default_password(za, password_.c_str()) != 0)
        return Finish(za, Fail(kErrMem, zip_strerror(za)));

    // The option is a digit character: '9' gives 9 and '0' gives 0, while the unset value 0, like
    // anything else outside the digits, gives 6.
    int level = (o_.fLevel >= '0' && o_.fLevel <= '9') ? o_.fLevel - '0' : 6;
    // With both conversions asked for, CRLF to LF wins.
    LineEnds lineEnds = o_.fCRLF_LF   ? LineEnds::CrlfToLf
                        : o_.fLF_CRLF ? LineEnds::LfToCrlf
                                      : LineEnds::AsIs;
    memberRun_.events = this;
    memberRun_.output = &out_;
    memberRun_.lineEnds = lineEnds;
    memberRun_.level = static_cast<std::uint8_t>(level);
    memberRun_.encrypted = o_.fEncrypt != 0;
    // Raw-name lookups in libzip scan every entry; one map keeps big runs linear.
    std::unordered_map<std::string, zip_int64_t> existingNames;
    // emplace keeps the first entry of a name, so if the archive holds it twice, the lower index
    // is the one replaced.
    for (zip_int64_t k = 0, n = zip_get_num_entries(za, 0); k < n; ++k)
        if (const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(k), ZIP_FL_ENC_RAW))
            existingNames.emplace(raw, k);
    int added = 0;
    std::size_t pooled = 0;
    // Replaced members the pool deflates, by the index libzip writes them in; those
    // added come after them, in the order they were added.
    std::vector<std::pair<zip_uint64_t, MemberSource*>> pooledReplacements;
    // Taken from the back, and the list shrunk as it goes: the members take its
    // names over, and with many members both at once would be the run's peak.
    std::reverse(items.begin(), items.end());
    // Popping from the back of the reversed list yields the files in the order they were
    // collected.
    while (!items.empty()) {
        FileItem it = std::move(items.back());
        items.pop_back();
        // A list with room for 4,096 is first shrunk at 2,047 items. Waiting for half keeps the
        // moves few, and at 1,024 or less it is left alone.
        if (items.capacity() > 1024 && items.size() < items.capacity() / 2)
            items.shrink_to_fit();
        auto found = existingNames.find(it.Name());
        zip_int64_t existing = found == existingNames.end() ? -1 : found->second;
        if (o_.fFreshen && existing < 0)
            continue;
        // For a stored time of 100, a file of 101 is skipped as the same and one of 102 replaces
        // it. If the stored time cannot be read, the file is taken.
        if ((o_.fUpdate || o_.fFreshen) && existing >= 0) {
            zip_stat_t st;
            // DOS times are kept to two seconds.
            if (zip_stat_index(za, static_cast<zip_uint64_t>(existing), 0, &st) == 0 &&
                (st.valid & ZIP_STAT_MTIME) && it.mtime <= st.mtime + 1)
                continue;
        }
        // A folder already in the archive is not added again, but is still reported and counted,
        // so a run that finds only such folders does not end as nothing to do.
        if (it.folder) {
            if (existing < 0 && zip_dir_add(za, it.Name(), NameFlags(it)) < 0)
                return Finish(za, Fail(kErrMem, zip_strerror(za)));
            Info(std::string("  adding: ") + it.Shown());
            Info(" (stored 0%)");
            Info("\n");
            ++added;
            continue;
        }
        const FileItem& item = it;
        std::uint64_t dataSize = item.size;
        // The size after conversion has to be known before the member is written. If it cannot be
        // found, libzip has no error of its own to map; the flag set by OpenFailed supplies the
        // cause.
        if (lineEnds != LineEnds::AsIs && !ConvertedSize(item.path, lineEnds, dataSize)) {
            OpenFailed(item.Shown());
            return Finish(za, MapCloseError(za));
        }
        MemberSource* m = &sources_.emplace_back();
        m->run = &memberRun_;
        // The item goes at the end of this pass, but the path is needed until the close, so paths_
        // keeps it.
        m->path = paths_.Keep(item.path);
        if (auto at = item.ShownAt())
            m->shownAt = *at;
        else
            m->shownApart = std::make_unique<std::string>(item.Shown());
        m->size = item.size;
        m->dataSize = dataSize;
        m->mtime = item.mtime;
        m->mode = item.mode;
        // With line-end conversion only a member that comes out empty is stored; ShouldStore is
        // asked only about files taken as they are.
        m->stored = lineEnds == LineEnds::AsIs ? ShouldStore(item, level) : dataSize == 0;
        zip_source_t* src = m->Create(za);
        if (!src) {
            sources_.pop_back();
            return Finish(za, Fail(kErrMem, zip_strerror(za)));
        }
        // For a replacement idx keeps the existing index; for a new member the condition below
        // sets it. When either call fails, libzip has not taken the source, which is why it is
        // freed here.
        zip_int64_t idx = existing;
        if (existing >= 0 ? zip_file_replace(za, static_cast<zip_uint64_t>(existing), src, 0) != 0
                          : (idx = zip_file_add(za, item.Name(), src, NameFlags(item))) < 0) {
            zip_source_free(src);
            return Finish(za, Fail(kErrParms, std::string(zip_strerror(za)) + ": " + item.Shown()));
        }
        auto i = static_cast<zip_uint64_t>(idx);
        // A new member passes no password and falls back on the default set above, while a
        // replacement passes it explicitly.
        if (zip_set_file_compression(za, i, m->stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     m->stored ? 0 : static_cast<zip_uint32_t>(level)) != 0 ||
            (o_.fEncrypt &&
             zip_file_set_encryption(za, i, ZIP_EM_TRAD_PKWARE,
                                     existing >= 0 ? password_.c_str() : nullptr) != 0))
            return Finish(za, Fail(kErrParms, zip_strerror(za)));
        // The pool reads files by path and is told nothing of line ends, so converted members must
        // stay out of it.
        if (!m->stored && lineEnds == LineEnds::AsIs) {
            m->pooled = true;
            m->replaces = existing >= 0;
            if (m->replaces)
                pooledReplacements.emplace_back(i, m);
            ++pooled;
        }
        ++added;
    }
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<FileItem>().swap(items);
    if (pooled > 0) {
        // The pool hands out only the member that is due, so its order must match libzip's: files
        // replacing entries 7 and 2, found in that order, go in as 2, then 7, then the new ones.
        std::sort(pooledReplacements.begin(), pooledReplacements.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        pool_ = std::make_unique<DeflatePool>(level);
        memberRun_.pool = pool_.get();
        pool_->Reserve(pooled);
        auto add = [this](MemberSource& m) {
            m.poolId = static_cast<std::uint32_t>(pool_->Add(m.path, m.size));
        };
        for (auto& [index, m] : pooledReplacements)
            add(*m);
        for (MemberSource& m : sources_)
            if (m.pooled && !m.replaces)
                add(m);
        std::vector<std::pair<zip_uint64_t, MemberSource*>>().swap(pooledReplacements);
        // Starting a thread throws when the system has none to give; caught here, it still lets
        // Finish discard the archive.
        try {
            pool_->Start();
        } catch (const std::system_error&) {
            return Finish(za, Fail(kErrMem, "Out of memory (no worker thread)"));
        }
    }
    // With a comment wanted, the run goes on even without members, since the comment alone can
    // change.
    if (added == 0 && !out_.commentWanted)
        return Finish(za, Fail(kErrNone, "Nothing to do! (" + zipFile_ + ")"));
    // The close inside does the real work: the member sources are read, and cancels and read
    // errors come up there.
    return Finish(za, kOk);
}

} // namespace

long Archive(const Callbacks& callbacks, const ZipOptions& options, const std::string& zipFile,
             const std::vector<std::string>& specs) {
    Run run(callbacks, options, zipFile);
    return run.Archive(specs);
}

} // namespace mailstow::zipengine
