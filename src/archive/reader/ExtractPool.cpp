#include "archive/reader/ExtractPool.h"

#include "archive/reader/MemberData.h"

#include "util/file_io.h"

#include <chrono>

namespace mailstow::unzipengine {

namespace {

using Slot = ExtractPool::Slot;

constexpr size_t kChunk = 64 * 1024;

void Say(const UnzipOptions& o, Slot& slot, std::string line, bool info = false) {
    if (!info || o.fQuiet == 0)
        slot.lines.push_back(std::move(line));
}

void Worsen(Slot& slot, long s) {
    slot.status = std::max(slot.status, s);
}

bool OpenInWorker(zip_t* za, MemberData& data, Slot& slot) {
    if (data.Open(za, slot.index, slot.st, slot.encrypted ? slot.password.c_str() : nullptr))
        return true;
    const int code = data.Code();
    if (code == ZIP_ER_WRONGPASSWD) {
        slot.lines.push_back("skipping: " + slot.name + "  incorrect password");
        Worsen(slot, kBadPassword);
    } else {
        slot.lines.push_back("skipping: " + slot.name + "  " + data.Text());
        Worsen(slot,
               code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP ? kUnsupported : kErr);
    }
    return false;
}

void TestMember(const UnzipOptions& o, MemberData& f, Slot& slot) {
    std::vector<char> buf(kChunk);
    zip_int64_t n;
    while ((n = f.Read(buf.data(), buf.size())) > 0) {
    }
    if (n < 0) {
        Say(o, slot, "    testing: " + slot.name + "  " + f.Text());
        Worsen(slot, kErr);
    } else {
        Say(o, slot, "    testing: " + slot.name + "   OK", true);
    }
}

void CopyOut(const UnzipOptions& o, MemberData& f, Slot& slot, const std::atomic<bool>& abandon) {
    const zip_stat_t& st = slot.st;
    // Written under a temporary name beside the target and renamed only when
    // the data checked out, so a damaged member never appears under its name.
    auto file = std::make_unique<AtomicFile>(slot.target);
    AtomicFile& out = *file;
    if (o.scratch && !slot.place)
        out.SetScratch();
    if (!out.Open()) {
        Say(o, slot,
            "error:  cannot create " + slot.name + " (" + fileio::ErrorText(out.Error()) + ")");
        Worsen(slot, kErr);
        return;
    }
    std::vector<char> buf(kChunk), conv;
    const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
    std::uint64_t written = 0;
    bool ok = true;
    bool lastCR = false;
    std::string problem;
    for (;;) {
        if (abandon)
            return;
        zip_int64_t n = f.Read(buf.data(), buf.size());
        if (n < 0) {
            problem = f.Code() == ZIP_ER_CRC ? "bad CRC" : f.Text();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        written += static_cast<std::uint64_t>(n);
        slot.written.store(written, std::memory_order_relaxed);
        // The declared size is what the caller was shown and planned for: a
        // member must not write more.
        if (sized && written > st.size) {
            problem = "larger than its declared size of " + std::to_string(st.size) + " bytes";
            ok = false;
            break;
        }
        const char* data = buf.data();
        size_t len = static_cast<size_t>(n);
        if (o.naflag) {
            conv.clear();
            for (size_t k = 0; k < len; ++k) {
                if (buf[k] == '\n' && !lastCR)
                    conv.push_back('\r');
                lastCR = buf[k] == '\r';
                conv.push_back(buf[k]);
            }
            data = conv.data();
            len = conv.size();
        }
        if (!out.Write(data, len)) {
            problem = "write error: " + fileio::ErrorText(out.Error());
            ok = false;
            Worsen(slot, kDisk);
            break;
        }
    }
    if (ok && sized && written < st.size) {
        problem = "shorter than its declared size of " + std::to_string(st.size) + " bytes";
        ok = false;
    }
    if (ok) {
        out.SetMode(slot.mode);
        if (st.valid & ZIP_STAT_MTIME)
            out.SetModified(st.mtime);
        // The flush to the disk is done here, on the worker, while the other
        // worker and the caller go on.
        if (!out.Flush()) {
            problem = "write error: " + fileio::ErrorText(out.Error());
            ok = false;
            Worsen(slot, kDisk);
        } else if (slot.place) {
            slot.placed = std::move(file);
        } else if (!out.Commit()) {
            problem = fileio::ErrorText(out.Error());
            ok = false;
        }
    }
    if (!ok) {
        out.Abandon();
        Say(o, slot, "error:  " + slot.name + "  (" + problem + ")");
        Worsen(slot, kErr);
    }
}

} // namespace

void ExtractPool::Carry(const UnzipOptions& o, zip_t* za, Slot& slot,
                        const std::atomic<bool>& abandon) {
    try {
        MemberData f;
        if (!OpenInWorker(za, f, slot))
            return;
        if (slot.test) {
            TestMember(o, f, slot);
        } else {
            Say(o, slot,
                (slot.st.comp_method == ZIP_CM_STORE ? " extracting: " : "  inflating: ") +
                    slot.name,
                true);
            CopyOut(o, f, slot, abandon);
        }
    } catch (const std::exception& e) {
        slot.placed.reset();
        slot.lines.push_back("error:  " + slot.name + "  (" + e.what() + ")");
        Worsen(slot, kErr);
    }
}

void ExtractPool::Hand(Slot& slot) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(&slot);
    }
    if (threads_.empty())
        for (int k = 0; k < count_; ++k)
            threads_.emplace_back([this] { Work(); });
    wake_.notify_one();
}

bool ExtractPool::Done(const Slot& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot.done;
}

void ExtractPool::Await(Slot& slot, const std::function<void()>& idle) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!slot.done) {
        if (finished_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout &&
            idle && !slot.done) {
            lock.unlock();
            idle();
            lock.lock();
        }
    }
}

void ExtractPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        abandon_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
    threads_.clear();
}

void ExtractPool::Work() {
    zip_t* za = nullptr;
    int openError = 0;
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty())
                break;
            auto biggest = std::max_element(waiting_.begin(), waiting_.end(), [](Slot* a, Slot* b) {
                return a->st.size < b->st.size;
            });
            slot = *biggest;
            waiting_.erase(biggest);
        }
        if (!za && openError == 0) {
            za = zip_open(o_.lpszZipFN.c_str(), ZIP_RDONLY, &openError);
            if (!za && openError == 0)
                openError = ZIP_ER_OPEN;
        }
        if (za) {
            Carry(o_, za, *slot, abandon_);
        } else {
            zip_error_t e;
            zip_error_init_with_code(&e, openError);
            slot->lines.push_back("error:  " + slot->name + ": " + zip_error_strerror(&e));
            zip_error_fini(&e);
            Worsen(*slot, kErr);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->done = true;
        }
        finished_.notify_all();
    }
    if (za)
        zip_discard(za);
}

} // namespace mailstow::unzipengine
