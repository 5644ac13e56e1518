/*
 * Runs the engine for one cZip and turns its callbacks into receiver events. Run takes the
 * module-wide state, checks the base folder and the number of specifications, and passes the
 * engine a changed copy of the options. The callbacks find the receiver through that state;
 * without one, requests for a comment or password are refused and the rest goes on.
 */
#include "archive/writer/mZip.h"

#include "archive/writer/cZip.h"
#include "archive/writer/zip_engine.h"
#include "util/Error.h"
#include "util/codec.h"
#include "util/file_io.h"
#include "util/text.h"

#include <algorithm>
#include <cstring>

namespace mailstow::mZip {

namespace {

// One run at a time in the whole program: the engine's callbacks are plain
// functions, so the receiver and the run's flags live here.
struct RunState {
    cZip* owner = nullptr;
    bool cancelled = false;
    bool passwordGiven = false;
    bool busy = false;
};
RunState g_run;

ZipReceiver* Receiver() {
    return g_run.owner ? g_run.owner->Receiver() : nullptr;
}

// Undoes the claim on every way out of Run, exceptions included, so that a failed run does not
// block the next.
struct BusyGuard {
    BusyGuard() { g_run.busy = true; }
    ~BusyGuard() {
        g_run.busy = false;
        g_run.owner = nullptr;
    }
};

} // namespace

bool Busy() {
    return g_run.busy;
}

int PrintCallback(const char* text, unsigned long length) {
    // The lone newline the engine prints after a message is dropped here, as is text over 1,023
    // bytes.
    if (!text || length < 2 || length > 1023)
        return 0;
    std::string msg(text, length);
    std::replace(msg.begin(), msg.end(), '/', '\\');
    if (ZipReceiver* r = Receiver())
        r->Progress(1, msg);
    return 0;
}

int CommentCallback(char* buffer) {
    if (g_run.cancelled)
        return 1;
    std::string comment;
    bool cancel = false;
    if (ZipReceiver* r = Receiver())
        r->CommentRequest(comment, cancel);
    comment = Trim(comment);
    if (cancel || comment.empty()) {
        // A refused or blank comment also makes later comment and password requests of this run
        // refuse without asking.
        g_run.cancelled = true;
        return 1;
    }
    std::string bytes = codec::ToAnsi(comment);
    if (bytes.size() > static_cast<size_t>(zipengine::kMaxCommentBytes))
        bytes.resize(zipengine::kMaxCommentBytes);
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return 0;
}

// The engine asks twice, and passwordGiven makes the second request a confirmation. The size
// includes the final null: a buffer of 10 takes nine bytes, and ten are refused.
int PasswordCallback(char* buffer, int size, const char*, const char*) {
    if (g_run.cancelled)
        return 1;
    std::string password;
    bool cancel = false;
    if (ZipReceiver* r = Receiver())
        r->PasswordRequest(password, size, g_run.passwordGiven, cancel);
    password = Trim(password);
    std::string bytes = codec::ToAnsi(password);
    // A password that does not fit is refused rather than silently cut.
    if (cancel || bytes.empty() || size <= 0 || bytes.size() >= static_cast<size_t>(size)) {
        g_run.cancelled = true;
        return 1;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, bytes.data(), bytes.size());
    g_run.passwordGiven = true;
    return 0;
}

int ServiceCallback(const char* name, unsigned long) {
    bool cancel = false;
    if (ZipReceiver* r = Receiver())
        r->Cancel(name ? name : "", cancel);
    return cancel ? 1 : 0;
}

long Run(cZip& owner, bool deleteEntries, std::optional<Error>& failure) {
    failure.reset();
    // Checked before the guard exists: its destructor would otherwise clear the flag and owner of
    // the run still going.
    if (g_run.busy) {
        failure.emplace(errnum::kInvalidProcedureCall, "cZip",
                        "Another archive operation is still running.");
        return -1;
    }
    BusyGuard guard;
    g_run.cancelled = false;
    g_run.passwordGiven = false;
    g_run.owner = &owner;

    // A copy, so that the trimmed base and the delete flag do not stay in the owner's options.
    ZipOptions options = owner.Options();
    std::string base = Trim(owner.BasePath());
    // An empty base passes unchecked.
    if (!base.empty() && fileio::TargetStatus(base).kind != fileio::Kind::Folder) {
        failure.emplace(errnum::kPathNotFound, "cZip", "Path not found: " + base);
        return -1;
    }
    options.szRootDir = base;
    if (owner.FileSpecCount() > cZip::kMaxFileSpecs) {
        failure.emplace(errnum::kSubscriptOutOfRange, "cZip",
                        "Too many file specifications: at most 1,022 are allowed.");
        return -1;
    }
    options.fDeleteEntries = deleteEntries ? 1 : 0;

    zipengine::Callbacks callbacks;
    callbacks.print = PrintCallback;
    callbacks.comment = CommentCallback;
    callbacks.password = PasswordCallback;
    callbacks.service = ServiceCallback;
    return zipengine::Archive(callbacks, options, owner.ZipFile(), owner.FileSpecs());
}

} // namespace mailstow::mZip
