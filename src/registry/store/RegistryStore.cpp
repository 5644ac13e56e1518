#include "registry/store/RegistryStore.h"

#include "registry/HandleTable.h"
#include "registry/backend_calls.h"

#include "util/Error.h"
#include "util/Prompter.h"
#include "util/codec.h"
#include "util/environment_strings.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace mailstow::reg {

namespace {

namespace fs = std::filesystem;

// "MSRG": tells our stores from other SQLite files, which we leave alone.
constexpr int kApplicationId = 0x4D535247;
constexpr int kSchemaVersion = 1;

const char* const kSchema = R"(
CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,
                  fold BLOB NOT NULL, UNIQUE(parent, fold));
CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name BLOB NOT NULL,
                  fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,
                  UNIQUE(key, fold));
INSERT INTO keys(id, parent, name, fold) VALUES
  (1, 0, 'HKEY_CLASSES_ROOT', 'HKCR'), (2, 0, 'HKEY_CURRENT_USER', 'HKCU'),
  (3, 0, 'HKEY_LOCAL_MACHINE', 'HKLM'), (4, 0, 'HKEY_USERS', 'HKU'),
  (5, 0, 'HKEY_CURRENT_CONFIG', 'HKCC');
)";

// The key table of a store made before ids were kept from reuse, rebuilt with
// the same rows.
const char* const kMigrateKeys = R"(
CREATE TABLE keys_new(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,
                      name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));
INSERT INTO keys_new(id, parent, name, fold) SELECT id, parent, name, fold FROM keys;
DROP TABLE keys;
ALTER TABLE keys_new RENAME TO keys;
)";

std::int64_t RootId(RegKey key) {
    switch (key) {
    case kHkeyClassesRoot:
        return 1;
    case kHkeyCurrentUser:
        return 2;
    case kHkeyLocalMachine:
        return 3;
    case kHkeyUsers:
        return 4;
    case kHkeyCurrentConfig:
        return 5;
    default:
        return 0;
    }
}

// Windows compares names by their upper-case UTF-16 form; kept as big-endian
// units so that SQLite's byte order on the BLOB is the hive's order.
std::string Fold(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size() * 2);
    for (char32_t cp : codec::DecodeUtf8(codec::FromAnsi(ansi))) {
        if ((cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7))
            cp -= 0x20;
        else if (cp == 0xFF)
            cp = 0x178;
        else if (cp == 0x161 || cp == 0x153 || cp == 0x17E)
            cp -= 1;
        // Every character Windows-1252 holds lies in the basic plane.
        out.push_back(static_cast<char>((cp >> 8) & 0xFF));
        out.push_back(static_cast<char>(cp & 0xFF));
    }
    return out;
}

// A statement prepared when a call first needs it, on that call's connection.
class Stmt {
  public:
    Stmt(sqlite3* db, const std::string& file, const char* sql) : db_(db), file_(file), sql_(sql) {}
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(s_); }
    sqlite3_stmt* Get() {
        if (!s_) {
            if (sqlite3_prepare_v2(db_, sql_, -1, &s_, nullptr) != SQLITE_OK)
                throw Error(errnum::kRegistryIoFailed, "RegistryStore",
                            "The registry store " + file_ +
                                " cannot be used: " + sqlite3_errmsg(db_));
            return s_;
        }
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        return s_;
    }

  private:
    sqlite3* db_;
    const std::string& file_;
    const char* sql_;
    sqlite3_stmt* s_ = nullptr;
};

// The statements for each use the store makes of its tables.
struct Statements {
    Statements(sqlite3* db, const std::string& file)
        : child(db, file, "SELECT id FROM keys WHERE parent=?1 AND fold=?2"),
          alive(db, file, "SELECT 1 FROM keys WHERE id=?1"),
          hasChild(db, file, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1"),
          insertKey(db, file, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)"),
          deleteKey(db, file, "DELETE FROM keys WHERE id=?1"),
          deleteKeyVals(db, file, "DELETE FROM vals WHERE key=?1"),
          nthKey(db, file, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2"),
          nthVal(db, file,
                 "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2"),
          getVal(db, file, "SELECT type, data FROM vals WHERE key=?1 AND fold=?2"),
          updateVal(db, file, "UPDATE vals SET type=?1, data=?2 WHERE key=?3 AND fold=?4"),
          insertVal(db, file,
                    "INSERT INTO vals(key, name, fold, type, data) VALUES(?1,?2,?3,?4,?5)"),
          deleteVal(db, file, "DELETE FROM vals WHERE key=?1 AND fold=?2") {}

    Stmt child, alive, hasChild, insertKey, deleteKey, deleteKeyVals, nthKey, nthVal, getVal,
        updateVal, insertVal, deleteVal;
};

void BindBlob(sqlite3_stmt* s, int i, std::string_view b) {
    // A null pointer would bind NULL; no data is an empty blob.
    sqlite3_bind_blob(s, i, b.data() ? b.data() : "", static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

std::string ColumnBlob(sqlite3_stmt* s, int i) {
    const void* p = sqlite3_column_blob(s, i);
    int n = sqlite3_column_bytes(s, i);
    return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

struct Handle {
    std::int64_t id = 0;
    std::uint32_t access = 0;
    std::size_t depth = 0; // levels below its root
};

class RegistryStore final : public RegistryPrimitives {
  public:
    explicit RegistryStore(std::string path) : path_(std::move(path)) {
        try {
            Open();
        } catch (...) {
            Disconnect();
            throw;
        }
        Disconnect();
        release_.emplace([this] {
            std::lock_guard lock(mutex_);
            if (depth_ == 0)
                Disconnect();
        });
    }
    ~RegistryStore() override {
        release_.reset();
        Disconnect();
        if (!wrote_)
            return;
        // The last process to close folds the log into the file and removes it.
        try {
            Connect();
            sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        } catch (...) {
        }
        Disconnect();
    }

    long OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                 RegKey* result) override {
        std::lock_guard lock(mutex_);
        Session session(*this);
        Target t;
        if (long rc = Resolve(parent, t); rc != kErrorSuccess)
            return rc;
        // A name no key can have names no key.
        std::vector<std::string> parts;
        if (SplitKeyPath(subKey, parts) != kErrorSuccess || t.depth + parts.size() > kMaxKeyDepth)
            return kErrorFileNotFound;
        std::int64_t id = t.id;
        for (const auto& part : parts) {
            id = Child(id, part);
            if (id == 0)
                return kErrorFileNotFound;
        }
        *result = NewHandle(id, access, t.depth + parts.size());
        return kErrorSuccess;
    }

    long CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access, RegKey* result,
                   bool* created) override {
        std::lock_guard lock(mutex_);
        Session session(*this);
        Target t;
        if (long rc = Resolve(parent, t); rc != kErrorSuccess)
            return rc;
        std::int64_t pid = t.id;
        std::uint32_t pacc = t.access;
        std::vector<std::string> parts;
        if (long rc = SplitKeyPath(subKey, parts); rc != kErrorSuccess)
            return rc;
        if (t.depth + parts.size() > kMaxKeyDepth)
            return kErrorInvalidParameter;
        Txn txn(*this);
        if (txn.rc != kErrorSuccess)
            return txn.rc;
        if (!KeyAlive(pid))
            return kErrorKeyDeleted;
        std::int64_t id = pid;
        bool made = false;
        for (const auto& part : parts) {
            std::int64_t child = Child(id, part);
            if (child == 0) {
                if (!(pacc & kKeyCreateSubKey) && id == pid)
                    return kErrorAccessDenied;
                auto* s = stmts_->insertKey.Get();
                sqlite3_bind_int64(s, 1, id);
                BindBlob(s, 2, part);
                BindBlob(s, 3, Fold(part));
                if (long rc = Step(s); rc != kErrorSuccess)
                    return rc;
                child = sqlite3_last_insert_rowid(db_);
                made = true;
            }
            id = child;
        }
        if (long rc = txn.Commit(); rc != kErrorSuccess)
            return rc;
        if (created)
            *created = made;
        *result = NewHandle(id, access, t.depth + parts.size());
        return kErrorSuccess;
    }

    long CloseKey(RegKey key) override {
        std::lock_guard lock(mutex_);
        return handles_.Close(key);
    }

    long DeleteKey(RegKey parent, const std::string& subKey) override {
        std::lock_guard lock(mutex_);
        Session session(*this);
        Target t;
        if (long rc = Resolve(parent, t); rc != kErrorSuccess)
            return rc;
        std::int64_t pid = t.id;
        std::vector<std::string> parts;
        if (SplitKeyPath(subKey, parts) != kErrorSuccess)
            return kErrorFileNotFound;
        Txn txn(*this);
        if (txn.rc != kErrorSuccess)
            return txn.rc;
        std::int64_t id = pid;
        for (const auto& part : parts) {
            id = Child(id, part);
            if (id == 0)
                return kErrorFileNotFound;
        }
        if (id <= 5)
            return kErrorAccessDenied;
        auto* s = stmts_->hasChild.Get();
        sqlite3_bind_int64(s, 1, id);
        if (sqlite3_step(s) == SQLITE_ROW)
            return kErrorAccessDenied;
        for (Stmt* statement : {&stmts_->deleteKeyVals, &stmts_->deleteKey}) {
            auto* d = statement->Get();
            sqlite3_bind_int64(d, 1, id);
            if (long rc = Step(d); rc != kErrorSuccess)
                return rc;
        }
        return txn.Commit();
    }

    long DeleteValue(RegKey key, const std::string& valueName) override {
        std::lock_guard lock(mutex_);
        Session session(*this);
        Target t;
        if (long rc = Resolve(key, t); rc != kErrorSuccess)
            return rc;
        const std::int64_t id = t.id;
        const std::uint32_t acc = t.access;
        if (!(acc & kKeySetValue))
            return kErrorAccessDenied;
        Txn txn(*this);
        if (txn.rc != kErrorSuccess)
            return txn.rc;
        if (!KeyAlive(id))
            return kErrorKeyDeleted;
        auto* s = stmts_->deleteVal.Get();
        sqlite3_bind_int64(s, 1, id);
        BindBlob(s, 2, Fold(valueName));
        if (long rc = Step(s); rc != kErrorSuccess)
            return rc;
        if (sqlite3_changes(db_) == 0)
            return kErrorFileNotFound;
        return txn.Commit();
    }

    long EnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars) override {
        std::lock_guard lock(mutex_);
        Session session(*this);
        Target t;
        if (long rc = Resolve(key, t); rc != kErrorSuccess)
            return rc;
        const std::int64_t id = t.id;
        const std::uint32_t acc = t.access;
        if (!(acc & kKeyEnumerateSubKeys))
            return kErrorAccessDenied;
        // Each call looks afresh, so a key another process added or removed meanwhile
        // shifts the indexes as it does on Windows.
        auto* s = stmts_->nthKey.Get();
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, index);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) {
            sqlite3_reset(s);
            return rc == SQLITE_DONE ? kErrorNoMoreItems : Fail(rc);
        }
        const std::string found = ColumnBlob(s, 0);
        sqlite3_reset(s);
        return CopyName(found, name, nameChars);
    }

    long EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                   std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataBytes) override {
        std::lock_guard lock(mutex_);
        Session session(*this);
        Target t;
        if (long rc = Resolve(key, t); rc != kErrorSuccess)
            return rc;
        const std::int64_t id = t.id;
        const std::uint32_t acc = t.access;
        if (!(acc & kKeyQueryValue))
            return kErrorAccessDenied;
        auto* s = stmts_->nthVal.Get();
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, index);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) {
            sqlite3_reset(s);
            return rc == SQLITE_DONE ? kErrorNoMoreItems : Fail(rc);
        }
        const std::string found = ColumnBlob(s, 0);
        const auto stored = static_cast<std::uint32_t>(sqlite3_column_int64(s, 1));
        const std::string bytes = ColumnBlob(s, 2);
        sqlite3_reset(s);
        if (long r = CopyName(found, name, nameChars); r != kErrorSuccess)
            return r;
        return CopyData(stored, bytes, type, data, dataBytes);
    }

    long QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type,
                    std::uint8_t* data, std::uint32_t* dataBytes) override {
        std::lock_guard lock(mutex_);
        Session session(*this);
        Target t;
        if (long rc = Resolve(key, t); rc != kErrorSuccess)
            return rc;
        const std::int64_t id = t.id;
        const std::uint32_t acc = t.access;
        if (!(acc & kKeyQueryValue))
            return kErrorAccessDenied;
        auto* s = stmts_->getVal.Get();
        sqlite3_bind_int64(s, 1, id);
        BindBlob(s, 2, Fold(valueName));
        int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) {
            sqlite3_reset(s);
            if (rc == SQLITE_DONE)
                return kErrorFileNotFound;
            return Fail(rc);
        }
        auto stored = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
        std::string bytes = ColumnBlob(s, 1);
        sqlite3_reset(s);
        return CopyData(stored, bytes, type, data, dataBytes);
    }

    long SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t dataBytes) override {
        std::lock_guard lock(mutex_);
        Session session(*this);
        Target t;
        if (long rc = Resolve(key, t); rc != kErrorSuccess)
            return rc;
        const std::int64_t id = t.id;
        const std::uint32_t acc = t.access;
        if (!(acc & kKeySetValue))
            return kErrorAccessDenied;
        std::string_view bytes;
        if (long rc = ValueBytes(valueName, type, data, dataBytes, bytes); rc != kErrorSuccess)
            return rc;
        Txn txn(*this);
        if (txn.rc != kErrorSuccess)
            return txn.rc;
        if (!KeyAlive(id))
            return kErrorKeyDeleted;
        std::string fold = Fold(valueName);
        // An existing value keeps its place in the enumeration.
        auto* u = stmts_->updateVal.Get();
        sqlite3_bind_int64(u, 1, type);
        BindBlob(u, 2, bytes);
        sqlite3_bind_int64(u, 3, id);
        BindBlob(u, 4, fold);
        if (long rc = Step(u); rc != kErrorSuccess)
            return rc;
        if (sqlite3_changes(db_) == 0) {
            auto* s = stmts_->insertVal.Get();
            sqlite3_bind_int64(s, 1, id);
            BindBlob(s, 2, valueName);
            BindBlob(s, 3, fold);
            sqlite3_bind_int64(s, 4, type);
            BindBlob(s, 5, bytes);
            if (long rc = Step(s); rc != kErrorSuccess)
                return rc;
        }
        return txn.Commit();
    }

    std::uint32_t ExpandEnvironment(const char* src, char* dst, std::uint32_t size) override {
        if (!src)
            return 0;
        return CopyExpanded(codec::ToAnsi(mailstow::ExpandEnvironment(codec::FromAnsi(src))), dst,
                            size);
    }

  private:
    struct Txn {
        explicit Txn(RegistryStore& s) : store(s) {
            int r = sqlite3_exec(store.db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            rc = r == SQLITE_OK ? kErrorSuccess : store.Fail(r);
            open = r == SQLITE_OK;
        }
        long Commit() {
            int r = sqlite3_exec(store.db_, "COMMIT", nullptr, nullptr, nullptr);
            if (r != SQLITE_OK)
                return store.Fail(r);
            open = false;
            store.wrote_ = true;
            return kErrorSuccess;
        }
        ~Txn() {
            if (open)
                sqlite3_exec(store.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        RegistryStore& store;
        long rc;
        bool open = false;
    };

    [[noreturn]] void Throw(const std::string& why) const {
        throw Error(errnum::kRegistryIoFailed, "RegistryStore",
                    "The registry store " + path_ + " " + why);
    }

    // Damage is fatal and named; anything else is what Windows would answer.
    long Fail(int rc) {
        int primary = rc & 0xFF;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
            Throw(std::string("is damaged: ") + sqlite3_errstr(rc));
        if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_AUTH)
            return kErrorAccessDenied;
        return kErrorRegistryIoFailed;
    }

    long Step(sqlite3_stmt* s) {
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? kErrorSuccess : Fail(rc);
    }

    void Exec(const char* sql) {
        char* msg = nullptr;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
        if (rc != SQLITE_OK) {
            std::string why = msg ? msg : sqlite3_errstr(rc);
            sqlite3_free(msg);
            int primary = rc & 0xFF;
            if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
                Throw("is damaged or not a registry store: " + why);
            Throw("cannot be used: " + why);
        }
    }

    std::int64_t QueryInt(const char* sql, sqlite3* db = nullptr) {
        if (!db)
            db = db_;
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        std::int64_t v = 0;
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                v = sqlite3_column_int64(s, 0);
                rc = SQLITE_OK;
            }
        }
        std::string why = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(s);
        if (rc != SQLITE_OK) {
            int primary = rc & 0xFF;
            if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
                Throw("is damaged or not a registry store: " + why);
            Throw("cannot be opened: " + why);
        }
        return v;
    }

    // Makes each missing folder above the store for this user alone.
    void MakeFolders() {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path p = fs::path(path_).parent_path(); !p.empty() && !fs::exists(p, ec);
             p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path())
                break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            ::mkdir(it->c_str(), 0700);
    }

    // The store holds the user's account passwords: no one else may read it.
    // SQLite gives its -wal and -shm the mode of the main file.
    void Tighten() {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::string f = path_ + suffix;
            struct stat st;
            if (::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
                ::chmod(f.c_str(), st.st_mode & 0700 & ~0100);
        }
    }

    // Reads the header bytes without SQLite, and then opens the file read-only:
    // SQLite opening a foreign file for writing may checkpoint its WAL into it
    // or switch its journal, so nothing writable touches a file until it is
    // known to be one of ours.
    void Probe() {
        unsigned char head[100] = {};
        ssize_t n = -1;
        if (int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            n = ::read(fd, head, sizeof head);
            ::close(fd);
        } else {
            Throw(std::string("cannot be opened: ") + std::strerror(errno));
        }
        if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "SQLite format 3", 16) != 0)
            Throw("is damaged or not a registry store; it was left unchanged");
        std::uint32_t appId = (std::uint32_t{head[68]} << 24) | (std::uint32_t{head[69]} << 16) |
                              (std::uint32_t{head[70]} << 8) | head[71];
        if (appId != static_cast<std::uint32_t>(kApplicationId))
            Throw("is not a registry store (it holds other data); it was left unchanged");

        sqlite3* ro = nullptr;
        int rc = sqlite3_open_v2(path_.c_str(), &ro, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        struct Closer {
            sqlite3* db;
            ~Closer() { sqlite3_close_v2(db); }
        } closer{ro};
        if (rc != SQLITE_OK)
            Throw("cannot be opened: " + std::string(ro ? sqlite3_errmsg(ro) : "out of memory"));
        sqlite3_db_config(ro, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(ro, 15000);
        if (QueryInt("PRAGMA user_version", ro) != kSchemaVersion)
            Throw("was written by another version of this program; it was left unchanged");
        if (QueryInt("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                     "name IN ('keys', 'vals')",
                     ro) != 2)
            Throw("is not a registry store (its tables are missing); it was left unchanged");
        sqlite3_stmt* s = nullptr;
        std::string why;
        if (sqlite3_prepare_v2(ro, "PRAGMA quick_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            why = t ? t : "";
        } else {
            why = sqlite3_errmsg(ro);
        }
        sqlite3_finalize(s);
        if (why != "ok")
            Throw("is damaged (" + why + "); it was left unchanged");
    }

    // A new (empty) file gets the schema. Identity and schema are looked at and
    // written in one transaction, so two processes starting together both
    // succeed: the second finds the first one's store.
    void CreateIfNew() {
        Exec("BEGIN IMMEDIATE");
        std::int64_t appId = QueryInt("PRAGMA application_id");
        if (appId != kApplicationId) {
            // (A write transaction gives even an empty file its first page.)
            if (appId != 0 || QueryInt("PRAGMA user_version") != 0 ||
                QueryInt("SELECT count(*) FROM sqlite_master") != 0)
                Throw("is not a registry store (it holds other data); it was left unchanged");
            Exec(kSchema);
            Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
            Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        }
        Exec("COMMIT");
    }

    // Stores made before key ids were kept from reuse get the AUTOINCREMENT key
    // table; the schema stays readable by the earlier program. A store that
    // cannot be written stays as it is and is still read.
    void Migrate() {
        const char* probe =
            "SELECT count(*) FROM sqlite_master WHERE name='keys' AND sql LIKE '%AUTOINCREMENT%'";
        if (QueryInt(probe) != 0)
            return;
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return;
        int rc = QueryInt(probe) != 0 ? SQLITE_OK
                                      : sqlite3_exec(db_, kMigrateKeys, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    void Open() {
        struct stat st;
        bool exists = ::stat(path_.c_str(), &st) == 0;
        if (!exists && errno != ENOENT)
            Throw(std::string("cannot be opened: ") + std::strerror(errno));
        if (exists && !S_ISREG(st.st_mode))
            Throw("cannot be opened: it is not a file");
        bool fresh = !exists || st.st_size == 0;
        if (fresh) {
            MakeFolders();
            int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                Throw(std::string("cannot be created: ") + std::strerror(errno));
            ::close(fd);
        } else {
            Probe();
        }
        if (::stat(path_.c_str(), &st) != 0)
            Throw(std::string("cannot be opened: ") + std::strerror(errno));
        device_ = st.st_dev;
        inode_ = st.st_ino;
        Connect(fresh);
        if (fresh)
            CreateIfNew();
        Migrate();
        // WAL lets a reader in one process go on while another writes. Every
        // commit is in the file when the call returns, so other processes and a
        // crashed one see it; like a Windows hive, which flushes lazily, the last
        // writes may be lost to a power cut, but the file is never damaged. An
        // fsync per value would make a restore of thousands of values take minutes.
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        Exec("PRAGMA synchronous=NORMAL");
        Tighten();
    }

    // SQLite's locks are POSIX record locks, which the process loses whenever any
    // of its code (a file dialog reading the folder, say) closes any descriptor of
    // the file; another process would then take the store for unused and delete
    // the write-ahead log under this one. So a connection outlives a call only
    // under a FileHold, which ends, or is released, before other code can run.
    void Connect(bool fresh = false) {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            Disconnect();
            Throw("cannot be opened: " + why);
        }
        // Closing after each call must not checkpoint: the last connection to close
        // would sync and delete the log every time. Commits checkpoint as the log
        // grows, and the store's last close does the rest.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(db_, 15000);
        sqlite3_extended_result_codes(db_, 1);
        // The file reached by the name must still be the one first opened.
        struct stat st;
        if (!fresh &&
            (::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_)) {
            Disconnect();
            Throw("cannot be used: the file was replaced while the program ran");
        }
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        stmts_ = std::make_unique<Statements>(db_, path_);
    }

    void Disconnect() {
        stmts_.reset();
        if (db_ && !sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // A connection for the length of one call, or kept for the next while a hold
    // lasts: opening one costs more than most calls.
    struct Session {
        explicit Session(RegistryStore& s) : store(s) {
            if (store.depth_ == 0 && !store.db_)
                store.Connect();
            ++store.depth_;
        }
        ~Session() {
            if (--store.depth_ == 0 && !FileHold::Active())
                store.Disconnect();
        }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        RegistryStore& store;
    };

    struct Target {
        std::int64_t id = 0;
        std::uint32_t access = 0;
        std::size_t depth = 0;
        Handle* handle = nullptr; // null for a root
    };

    // A handle whose key another handle or process deleted answers 1018, as
    // Windows does; ids are never reused, so it cannot reach a newer key.
    long Resolve(RegKey key, Target& t) {
        if (std::int64_t root = RootId(key)) {
            t = {root, kKeyAllAccess, 0, nullptr};
            return kErrorSuccess;
        }
        Handle* h = handles_.Find(key);
        if (!h)
            return kErrorInvalidHandle;
        t = {h->id, h->access, h->depth, h};
        return KeyAlive(t.id) ? kErrorSuccess : kErrorKeyDeleted;
    }

    std::int64_t Child(std::int64_t parent, const std::string& name) {
        auto* s = stmts_->child.Get();
        sqlite3_bind_int64(s, 1, parent);
        BindBlob(s, 2, Fold(name));
        int rc = sqlite3_step(s);
        std::int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        sqlite3_reset(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            Fail(rc);
        return id;
    }

    bool KeyAlive(std::int64_t id) {
        auto* s = stmts_->alive.Get();
        sqlite3_bind_int64(s, 1, id);
        bool alive = sqlite3_step(s) == SQLITE_ROW;
        sqlite3_reset(s);
        return alive;
    }

    RegKey NewHandle(std::int64_t id, std::uint32_t access, std::size_t depth) {
        return handles_.Add({id, access, depth});
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> stmts_;
    HandleTable<Handle> handles_{0x1000};
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int depth_ = 0;
    bool wrote_ = false;
    std::recursive_mutex mutex_;
    std::optional<FileRelease> release_;
};

} // namespace

std::string DefaultStorePath() {
    if (const char* r = std::getenv("MAILSTOW_REGISTRY"); r && *r)
        return r;
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.local/share";
    else
        base = "/tmp";
    return base + "/mailstow/registry.db";
}

std::unique_ptr<RegistryPrimitives> OpenRegistryStore(const std::string& path) {
    return std::make_unique<RegistryStore>(path);
}

RegistryPrimitives& PlatformRegistry() {
    static std::mutex mutex;
    static std::unique_ptr<RegistryPrimitives> store;
    static std::string openPath;
    std::lock_guard lock(mutex);
    std::string path = DefaultStorePath();
    if (!store || path != openPath) {
        store.reset();
        store = OpenRegistryStore(path);
        openPath = path;
    }
    return *store;
}

} // namespace mailstow::reg
