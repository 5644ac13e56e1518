#include "archive/mZip.h"

#include "archive/cZip.h"
#include "archive/zip_engine.h"
#include "util/Error.h"
#include "util/codec.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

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

std::string TrimSpaces(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

ZipReceiver* Receiver() {
    return g_run.owner ? g_run.owner->Receiver() : nullptr;
}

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
    comment = TrimSpaces(comment);
    if (cancel || comment.empty()) {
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

int PasswordCallback(char* buffer, int size, const char*, const char*) {
    if (g_run.cancelled)
        return 1;
    std::string password;
    bool cancel = false;
    if (ZipReceiver* r = Receiver())
        r->PasswordRequest(password, size, g_run.passwordGiven, cancel);
    password = TrimSpaces(password);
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

long Run(cZip& owner, bool deleteEntries) {
    if (g_run.busy)
        throw Error(5, "cZip", "Another archive operation is still running.");
    BusyGuard guard;
    g_run.cancelled = false;
    g_run.passwordGiven = false;
    g_run.owner = &owner;

    ZipOptions options = owner.Options();
    std::string base = TrimSpaces(owner.BasePath());
    if (!base.empty()) {
        struct stat st {};
        if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw Error(76, "cZip", "Path not found: " + base);
    }
    options.szRootDir = base;
    if (owner.FileSpecCount() > cZip::kMaxFileSpecs)
        throw Error(9, "cZip", "Too many file specifications: at most 1,022 are allowed.");
    options.fDeleteEntries = deleteEntries ? 1 : 0;

    zipengine::Callbacks callbacks;
    callbacks.print = PrintCallback;
    callbacks.comment = CommentCallback;
    callbacks.password = PasswordCallback;
    callbacks.service = ServiceCallback;
    return zipengine::Archive(callbacks, options, owner.ZipFile(), owner.FileSpecs());
}

} // namespace mailstow::mZip
