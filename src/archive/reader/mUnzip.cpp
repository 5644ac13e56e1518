/*
 * Runs the engine once for a cUnzip and routes what the engine calls back to that instance's
 * listing and receiver. Run marks g_run busy, sets the owner, hands over the callbacks and stores
 * the final status; the callbacks find the instance through g_run.owner and do nothing or give a
 * default answer without one. The guard clears both fields on return and on a throw alike. An
 * Error or other standard exception from inside leaves Run as an Error, with the status at -1.
 */
#include "archive/reader/mUnzip.h"

#include "archive/reader/cUnzip.h"
#include "archive/reader/unzip_engine.h"
#include "util/Error.h"
#include "util/codec.h"
#include "util/fileutil.h"
#include "util/text.h"

#include <algorithm>
#include <cstring>

namespace mailstow {

// mUnzip's way into the listing of the instance it runs for.
struct UnzipAccess {
    static void Add(cUnzip& u, ZipMember m) { u.AddMember(std::move(m)); }
    // Grown by doubling, the list of a big archive would be twice its size at the
    // moment it grows.
    static void Reserve(cUnzip& u, std::uint64_t n) {
        u.members_.reserve(u.members_.size() + static_cast<size_t>(n));
    }
    static void SetStatus(cUnzip& u, long s) { u.status_ = s; }
    // An empty string tells the engine that a member has no placement and goes below the folder.
    // Without placements both fields stay unset and the engine does not ask. The lambda holds u by
    // reference, so the callbacks must not outlive the run.
    static void Place(cUnzip& u, unzipengine::Callbacks& callbacks) {
        if (u.placements_.empty())
            return;
        callbacks.placement = [&u](const std::string& name) {
            auto it = u.placements_.find(name);
            return it == u.placements_.end() ? std::string() : it->second;
        };
        callbacks.placed = &u.placed_;
    }
};

namespace mUnzip {

namespace {

struct RunState {
    cUnzip* owner = nullptr;
    bool cancelled = false;
    bool busy = false;
};
RunState g_run;

UnzipReceiver* Receiver() {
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
    // Texts of 0 or 1 byte and of more than 1023 are dropped; 2 to 1023 bytes pass.
    if (!text || length < 2 || length > 1023)
        return 0;
    std::string msg(text, length);
    std::replace(msg.begin(), msg.end(), '/', '\\');
    if (UnzipReceiver* r = Receiver())
        r->Progress(1, msg);
    return 0;
}

int ReplaceCallback(const char* file) {
    long response = kOverwriteDefault;
    if (UnzipReceiver* r = Receiver())
        r->OverwritePrompt(file ? file : "", response);
    return static_cast<int>(response);
}

// Once a request was refused or its answer unusable, later requests in the run are refused without
// asking the receiver again. Run resets the flag for the next run.
int PasswordCallback(char* buffer, int size, const char*, const char*) {
    if (g_run.cancelled)
        return 1;
    std::string password;
    bool cancel = false;
    if (UnzipReceiver* r = Receiver())
        r->PasswordRequest(password, cancel);
    password = Trim(password);
    std::string bytes = codec::ToAnsi(password);
    // The buffer must hold the bytes and a closing zero: with a size of 81, 80 bytes fit and 81 do
    // not. Too long counts as a refusal, because a shortened text would be a different password.
    if (cancel || bytes.empty() || size <= 0 || bytes.size() + 1 > static_cast<size_t>(size)) {
        g_run.cancelled = true;
        return 1;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return 0;
}

void MemberCallback(const std::string& name, const ZipMember& fields) {
    if (!g_run.owner || name.empty())
        return;
    ZipMember m = fields;
    size_t cut = name.rfind('/');
    if (cut == std::string::npos) {
        m.Filename = name;
        m.FileDirectory.clear();
    } else {
        m.Filename = name.substr(cut + 1);
        m.FileDirectory = name.substr(0, cut);
        std::replace(m.FileDirectory.begin(), m.FileDirectory.end(), '/', '\\');
    }
    m.FileSelected = true;
    UnzipAccess::Add(*g_run.owner, std::move(m));
}

void ListingCallback(std::uint64_t count) {
    if (g_run.owner)
        UnzipAccess::Reserve(*g_run.owner, count);
}

int ServiceCallback(const char* name, unsigned long) {
    bool cancel = false;
    if (UnzipReceiver* r = Receiver())
        r->Cancel(name ? name : "", cancel);
    return cancel ? 1 : 0;
}

void ShareCallback(double members) {
    if (UnzipReceiver* r = Receiver())
        r->MemberShare(members);
}

void IdleCallback() {
    if (UnzipReceiver* r = Receiver())
        r->Idle();
}

long Run(cUnzip& owner, const std::vector<std::string>& wanted, std::string* comment) {
    // The program's name is the source of the errors raised here.
    std::string source = GetAppName() + ".VBUnzip";
    // Tested before the guard exists: a second call, such as one from a receiver's handler, must
    // not clear the owner and busy flag of the run in progress.
    if (g_run.busy) {
        UnzipAccess::SetStatus(owner, -1);
        throw Error(errnum::kInvalidProcedureCall, source,
                    "Another archive operation is still running.");
    }
    try {
        BusyGuard guard;
        g_run.owner = &owner;
        // A copy, so a receiver that changes the owner's options during the run does not alter it.
        UnzipOptions dcl = owner.Options();
        dcl.lpszZipFN = owner.ZipFile();
        unzipengine::Callbacks callbacks;
        callbacks.print = PrintCallback;
        callbacks.replace = ReplaceCallback;
        callbacks.password = PasswordCallback;
        callbacks.member = MemberCallback;
        callbacks.listing = ListingCallback;
        callbacks.service = ServiceCallback;
        callbacks.idle = IdleCallback;
        callbacks.share = ShareCallback;
        UnzipAccess::Place(owner, callbacks);
        g_run.cancelled = false;
        long status = unzipengine::SingleEntryUnzip(wanted, {}, dcl, callbacks);
        if (comment)
            *comment = codec::FromAnsi(callbacks.comment);
        UnzipAccess::SetStatus(owner, status);
        return status;
    } catch (const Error& e) {
        UnzipAccess::SetStatus(owner, -1);
        throw Error(e.Number(), source, e.Description());
    } catch (const std::exception& e) {
        UnzipAccess::SetStatus(owner, -1);
        throw Error(errnum::kOutOfMemory, source, e.what());
    }
}

} // namespace mUnzip
} // namespace mailstow
