#include "util/Prompter.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace mailstow {

namespace {

std::atomic<int> holds{0};

struct Releases {
    std::mutex mutex;
    std::map<int, std::function<void()>> functions;
    int next = 0;
};

Releases& AllReleases() {
    static Releases* releases = new Releases; // outlives every static store
    return *releases;
}

} // namespace

FileHold::FileHold() {
    ++holds;
}

FileHold::~FileHold() {
    if (--holds == 0)
        ReleaseHeldFiles();
}

bool FileHold::Active() {
    return holds.load() > 0;
}

void ReleaseHeldFiles() {
    Releases& r = AllReleases();
    std::lock_guard lock(r.mutex);
    for (auto& [id, release] : r.functions)
        release();
}

FileRelease::FileRelease(std::function<void()> release) {
    Releases& r = AllReleases();
    std::lock_guard lock(r.mutex);
    id_ = r.next++;
    r.functions.emplace(id_, std::move(release));
}

FileRelease::~FileRelease() {
    Releases& r = AllReleases();
    std::lock_guard lock(r.mutex);
    r.functions.erase(id_);
}

Answer SilentPrompter::MessageBox(const std::string&, Buttons buttons, Icon, const std::string&,
                                  DefaultButton) {
    switch (buttons) {
    case Buttons::OK:
    case Buttons::OKCancel:
        return Answer::OK;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
        return Answer::Yes;
    case Buttons::RetryCancel:
        return Answer::Retry;
    }
    return Answer::OK;
}

} // namespace mailstow
