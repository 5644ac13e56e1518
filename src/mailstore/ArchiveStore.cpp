#include "mailstore/ArchiveStore.h"

#include "archive/member_name.h"
#include "archive/reader/MemberData.h"
#include "backup/backup_layout.h"

#include <zip.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace mailstow::mailstore {

namespace {

zip_t* Za(void* p) {
    return static_cast<zip_t*>(p);
}

class ArchiveFolder : public StoreFiles {
  public:
    ArchiveFolder(BackupArchive& archive, std::vector<std::pair<std::string, long long>> members,
                  std::vector<unsigned long long> sizes)
        : archive_(archive), members_(std::move(members)), sizes_(std::move(sizes)) {}
    std::vector<std::string> Names() override {
        std::vector<std::string> out;
        for (const auto& m : members_)
            out.push_back(m.first);
        return out;
    }
    std::uint64_t SizeOf(const std::string& name) override {
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (members_[i].first == name)
                return sizes_[i];
        return 0;
    }
    std::unique_ptr<ByteSource> Open(const std::string& name, std::string& error) override {
        for (const auto& m : members_)
            if (m.first == name)
                return archive_.Member(m.second, error);
        error = "not in the backup";
        return nullptr;
    }

  private:
    BackupArchive& archive_;
    std::vector<std::pair<std::string, long long>> members_;
    std::vector<unsigned long long> sizes_;
};

// A wrong password passes the traditional cipher's one-byte check once in 256
// tries; the data it gives then fails to inflate or fails its CRC.
std::string ReadError(unzipengine::MemberData& data, bool encrypted) {
    const int code = data.Code();
    return code == ZIP_ER_WRONGPASSWD || (encrypted && (code == ZIP_ER_CRC || code == ZIP_ER_ZLIB))
               ? "wrong password"
               : data.Text();
}

// The member is decrypted and inflated on a thread of its own while this one puts
// what came before into the scratch file, so that the two cores share the work
// rather than take turns. The buffers in flight are bounded.
bool CopyMember(unzipengine::MemberData& data, bool encrypted, ScratchFile& scratch,
                std::string& error) {
    constexpr std::size_t kBuffer = 1u << 17;
    constexpr std::size_t kInFlight = 4;
    struct Chunk {
        std::vector<char> bytes = std::vector<char>(kBuffer);
        zip_int64_t got = 0;
    };
    std::vector<Chunk> chunks(kInFlight);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t made = 0, taken = 0; // chunks handed over, and given back
    bool stop = false;
    std::thread reader([&] {
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || made - taken < kInFlight; });
                if (stop)
                    return;
            }
            Chunk& c = chunks[made % kInFlight];
            c.got = data.Read(c.bytes.data(), c.bytes.size());
            std::lock_guard<std::mutex> hold(lock);
            ++made;
            changed.notify_all();
            if (c.got <= 0)
                return;
        }
    });
    bool ok = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return made > taken; });
        }
        const Chunk& c = chunks[taken % kInFlight];
        if (c.got < 0) {
            error = ReadError(data, encrypted);
            ok = false;
        } else if (c.got > 0 && !scratch.Append(c.bytes.data(), static_cast<std::size_t>(c.got))) {
            error = "cannot write a scratch file in the temporary folder";
            ok = false;
        }
        const bool end = c.got <= 0;
        std::lock_guard<std::mutex> hold(lock);
        ++taken;
        if (!ok)
            stop = true;
        changed.notify_all();
        if (end || !ok)
            break;
    }
    reader.join();
    return ok;
}

} // namespace

BackupArchive::~BackupArchive() {
    if (za_)
        zip_discard(Za(za_));
}

std::unique_ptr<BackupArchive> BackupArchive::Open(const std::string& path,
                                                   std::optional<std::string> password,
                                                   std::string& error, bool& needsPassword) {
    needsPassword = false;
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = zip_error_strerror(&e);
        zip_error_fini(&e);
        return nullptr;
    }
    std::unique_ptr<BackupArchive> a(new BackupArchive);
    a->za_ = za;
    a->password_ = password.value_or("");
    const zip_int64_t n = zip_get_num_entries(za, 0);
    long long list = -1;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        a->names_.push_back(membername::Text(za, static_cast<zip_uint64_t>(i)));
        a->sizes_.push_back((st.valid & ZIP_STAT_SIZE) ? st.size : 0);
        if (a->names_.back() == backup::kIdListMember && list < 0)
            list = i;
    }
    if (list < 0) {
        error = "not a backup (it has no " + std::string(backup::kIdListMember) + ")";
        return nullptr;
    }
    backup::CheckIdListSize(a->sizes_[static_cast<size_t>(list)]);
    auto src = a->Member(list, error);
    if (!src) {
        needsPassword = error == "wrong password";
        return nullptr;
    }
    std::string bytes(static_cast<size_t>(src->Size()), '\0');
    if (!src->ReadAt(0, bytes.data(), bytes.size())) {
        error = "cannot read the identity list";
        return nullptr;
    }
    a->identities_ = backup::DecodeIdList(bytes);
    return a;
}

std::unique_ptr<ByteSource> BackupArchive::Member(long long index, std::string& error) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(Za(za_), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        error = "cannot read the backup's directory";
        return nullptr;
    }
    unzipengine::MemberData data;
    if (!data.Open(Za(za_), static_cast<zip_uint64_t>(index), st,
                   password_.empty() ? nullptr : password_.c_str())) {
        error = data.Code() == ZIP_ER_WRONGPASSWD || data.Code() == ZIP_ER_NOPASSWD
                    ? "wrong password"
                    : data.Text();
        return nullptr;
    }
    auto scratch = ScratchFile::Create(error);
    if (!scratch)
        return nullptr;
    const bool encrypted =
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (!CopyMember(data, encrypted, *scratch, error))
        return nullptr;
    return WithReadAhead(std::move(scratch));
}

std::unique_ptr<StoreFiles> BackupArchive::Store(const std::string& keyName) {
    std::vector<std::pair<std::string, long long>> members;
    std::vector<unsigned long long> sizes;
    const std::string prefix = keyName + "/";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::string& n = names_[i];
        if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
            n.find('/', prefix.size()) == std::string::npos) {
            members.emplace_back(n.substr(prefix.size()), static_cast<long long>(i));
            sizes.push_back(sizes_[i]);
        }
    }
    return std::make_unique<ArchiveFolder>(*this, std::move(members), std::move(sizes));
}

std::unique_ptr<ByteSource> BackupArchive::AddressBook(std::string& error) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::string& n = names_[i];
        if (n.find('/') == std::string::npos && n.size() > 4 &&
            (n.compare(n.size() - 4, 4, ".wab") == 0 || n.compare(n.size() - 4, 4, ".WAB") == 0))
            return Member(static_cast<long long>(i), error);
    }
    return nullptr;
}

} // namespace mailstow::mailstore
