#include "mailstore/Export.h"

#include "mailstore/DbxReader.h"
#include "mailstore/WabReader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

namespace mailstow::mailstore {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFolderDepth = 64;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool EndsWithDbx(const std::string& name) {
    return name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".dbx";
}

class DiskStore : public StoreFiles {
  public:
    explicit DiskStore(std::string folder) : folder_(std::move(folder)) {}
    std::vector<std::string> Names() override {
        std::vector<std::string> names;
        std::error_code ec;
        const fs::path root(std::u8string(folder_.begin(), folder_.end()));
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (!fs::is_regular_file(it->symlink_status(sec)))
                continue;
            const std::u8string n = it->path().filename().u8string();
            names.emplace_back(n.begin(), n.end());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::uint64_t SizeOf(const std::string& name) override {
        std::error_code ec;
        const auto size = fs::file_size(Path(name), ec);
        return ec ? 0 : size;
    }
    std::unique_ptr<ByteSource> Open(const std::string& name, std::string& error) override {
        const std::u8string p = Path(name).u8string();
        return WithReadAhead(OpenFileSource(std::string(p.begin(), p.end()), error));
    }

  private:
    fs::path Path(const std::string& name) const {
        return fs::path(std::u8string(folder_.begin(), folder_.end())) /
               fs::path(std::u8string(name.begin(), name.end()));
    }
    std::string folder_;
};

// Where each store file sits in the folder tree, from the folder list; files the
// list does not name stand at the top under their own name.
std::vector<StoreFolder> PlanFolders(StoreFiles& store, std::vector<std::string>& problems) {
    const std::vector<std::string> names = store.Names();
    std::unordered_map<std::string, std::string> byLower;
    for (const std::string& n : names)
        byLower[Lower(n)] = n;
    std::unordered_map<std::string, std::vector<std::string>> placed;
    auto list = byLower.find("folders.dbx");
    if (list != byLower.end()) {
        std::string error;
        auto src = store.Open(list->second, error);
        if (!src) {
            problems.push_back(list->second + ": " + error);
        } else {
            DbxReader reader(*src);
            if (!reader.Open() || reader.Kind() != DbxKind::Folders) {
                problems.push_back(list->second + " is not a folder list");
            } else {
                const std::vector<DbxFolder> folders = reader.Folders();
                std::unordered_map<std::uint32_t, const DbxFolder*> byId;
                for (const DbxFolder& f : folders)
                    byId.emplace(f.id, &f);
                for (const DbxFolder& f : folders) {
                    if (f.file.empty())
                        continue;
                    std::vector<std::string> path{f.name.empty() ? f.file : f.name};
                    std::uint32_t parent = f.parent;
                    for (std::size_t depth = 0; parent != 0 && parent != 0xffffffffu; ++depth) {
                        auto it = byId.find(parent);
                        if (it == byId.end() || depth >= kMaxFolderDepth) {
                            problems.push_back("the folder list does not place \"" + f.name +
                                               "\" in its tree");
                            break;
                        }
                        path.insert(path.begin(), it->second->name);
                        parent = it->second->parent;
                    }
                    placed.emplace(Lower(f.file), std::move(path));
                }
                for (const std::string& p : reader.Problems())
                    problems.push_back(list->second + ": " + p);
            }
        }
    }
    std::vector<StoreFolder> out;
    for (const std::string& n : names) {
        if (!EndsWithDbx(n) || Lower(n) == "folders.dbx")
            continue;
        StoreFolder f;
        f.file = n;
        auto it = placed.find(Lower(n));
        f.path =
            it != placed.end() ? it->second : std::vector<std::string>{n.substr(0, n.size() - 4)};
        out.push_back(std::move(f));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const StoreFolder& a, const StoreFolder& b) { return a.path < b.path; });
    return out;
}

// Safe, distinct names for the folders below one identity: two store folders whose
// names become the same file name do not share a file.
class FolderNames {
  public:
    std::string Name(const std::vector<std::string>& path, std::size_t depth) {
        std::string key;
        for (std::size_t i = 0; i <= depth; ++i)
            key += path[i] + '\0';
        auto it = names_.find(key);
        if (it != names_.end())
            return it->second;
        const std::string parent = key.substr(0, key.size() - path[depth].size() - 1);
        const std::string base = SafeName(path[depth]);
        std::string name = base;
        for (int n = 2; !used_[parent].insert(Lower(name)).second; ++n)
            name = base + " (" + std::to_string(n) + ")";
        names_.emplace(key, name);
        return name;
    }

  private:
    std::map<std::string, std::string> names_;
    std::map<std::string, std::set<std::string>> used_;
};

} // namespace

std::unique_ptr<StoreFiles> FolderStore(const std::string& folder) {
    return std::make_unique<DiskStore>(folder);
}

std::vector<StoreFolder> ListStore(StoreFiles& store, std::vector<std::string>& problems) {
    std::vector<StoreFolder> folders = PlanFolders(store, problems);
    for (StoreFolder& f : folders) {
        std::string error;
        auto src = store.Open(f.file, error);
        if (!src) {
            problems.push_back(f.file + ": " + error);
            continue;
        }
        DbxReader reader(*src);
        if (!reader.Open()) {
            problems.push_back(f.file + " is not a message store");
            continue;
        }
        f.holdsMessages = reader.Kind() == DbxKind::Messages;
        if (f.holdsMessages)
            f.messages = reader.Messages().size();
        for (const std::string& p : reader.Problems())
            problems.push_back(f.file + ": " + p);
    }
    return folders;
}

void Exporter::Plan(StoreFiles& store, const std::vector<std::string>* only) {
    for (const std::string& n : store.Names())
        if (EndsWithDbx(n) && (!only || std::find(only->begin(), only->end(), n) != only->end()))
            total_ += store.SizeOf(n);
}

void Exporter::ExportIdentity(const std::string& identity, StoreFiles& store,
                              const std::vector<std::string>* only) {
    std::vector<std::string>& problems = summary_.problems;
    const std::vector<StoreFolder> folders = PlanFolders(store, problems);
    std::string error;
    auto top = target_.SubDir(SafeName(identity), error);
    if (!top) {
        problems.push_back(SafeName(identity) + ": " + error);
        return;
    }
    FolderNames names;
    auto writer = MakeMessageWriter(format_);
    std::unique_ptr<MessageWriter> recovered;
    auto report = [&] {
        if (observer_)
            observer_->Progress(std::min(done_, total_), total_);
    };
    for (const StoreFolder& folder : folders) {
        if (only && std::find(only->begin(), only->end(), folder.file) == only->end())
            continue;
        const std::uint64_t fileSize = store.SizeOf(folder.file);
        const std::uint64_t fileStart = done_;
        auto src = store.Open(folder.file, error);
        if (!src) {
            problems.push_back(folder.file + ": " + error);
            done_ = fileStart + fileSize;
            continue;
        }
        DbxReader reader(*src);
        if (!reader.Open()) {
            problems.push_back(folder.file + " is not a message store");
            done_ = fileStart + fileSize;
            continue;
        }
        if (reader.Kind() != DbxKind::Messages) {
            done_ = fileStart + fileSize;
            continue;
        }
        // The parents of the folder, then the folder itself.
        std::vector<std::unique_ptr<TargetDir>> dirs;
        TargetDir* parent = top.get();
        bool ok = true;
        for (std::size_t d = 0; d + 1 < folder.path.size(); ++d) {
            auto sub = parent->SubDir(names.Name(folder.path, d), error);
            if (!sub) {
                problems.push_back(names.Name(folder.path, d) + ": " + error);
                ok = false;
                break;
            }
            parent = sub.get();
            dirs.push_back(std::move(sub));
        }
        const std::string leaf = names.Name(folder.path, folder.path.size() - 1);
        if (!ok || !writer->BeginFolder(*parent, leaf, error)) {
            if (ok)
                problems.push_back(leaf + ": " + error);
            done_ = fileStart + fileSize;
            continue;
        }
        ++summary_.folders;
        std::vector<std::uint32_t> reached;
        const std::vector<DbxMessage> messages = reader.Messages();
        bool writeFailed = false;
        for (const DbxMessage& m : messages) {
            if (!writer->BeginMessage({m.Read(), m.unixTime}, error)) {
                problems.push_back(leaf + ": " + error);
                writeFailed = true;
                break;
            }
            std::uint64_t bytes = 0;
            bool written = true;
            const bool whole = reader.ReadMessage(
                m.firstBlock,
                [&](const char* data, std::size_t size) {
                    bytes += size;
                    written = writer->Write(data, size);
                    return written;
                },
                recover_ ? &reached : nullptr);
            if (!writer->EndMessage(error) || !written) {
                problems.push_back(leaf + ": cannot write a message");
                writeFailed = true;
                break;
            }
            ++summary_.messages;
            if (!whole)
                problems.push_back(folder.file + ": message " + std::to_string(m.index) +
                                   " is incomplete");
            done_ += bytes;
            report();
        }
        if (!writer->EndFolder(error) && !writeFailed)
            problems.push_back(leaf + ": " + error);
        if (recover_ && !writeFailed) {
            std::sort(reached.begin(), reached.end());
            for (std::uint32_t head : reader.FindUnreachedChains(reached)) {
                if (!recovered) {
                    recovered = MakeMessageWriter(format_);
                    if (!recovered->BeginFolder(*top, names.Name({"Recovered"}, 0), error)) {
                        problems.push_back("Recovered: " + error);
                        break;
                    }
                    ++summary_.folders;
                }
                if (!recovered->BeginMessage({false, 0}, error)) {
                    problems.push_back("Recovered: " + error);
                    break;
                }
                bool written = true;
                reader.ReadMessage(head, [&](const char* data, std::size_t size) {
                    written = recovered->Write(data, size);
                    return written;
                });
                if (!recovered->EndMessage(error) || !written) {
                    problems.push_back("Recovered: cannot write a message");
                    break;
                }
                ++summary_.recovered;
            }
        }
        for (const std::string& p : reader.Problems())
            problems.push_back(folder.file + ": " + p);
        done_ = fileStart + fileSize;
        report();
    }
    if (recovered && !recovered->EndFolder(error))
        problems.push_back("Recovered: " + error);
}

void Exporter::ExportContacts(ByteSource& addressBook) {
    WabReader reader(addressBook);
    if (!reader.Open()) {
        summary_.problems.push_back("the address book is not one this program can read");
        return;
    }
    const std::vector<WabContact> contacts = reader.Contacts();
    for (const std::string& p : reader.Problems())
        summary_.problems.push_back("address book: " + p);
    const std::string text = VcardText(contacts);
    std::string used, error;
    auto file = target_.NewFile("contacts.vcf", used, error);
    if (!file || !file->Write(text.data(), text.size()) || !file->Close()) {
        summary_.problems.push_back("contacts.vcf: " + (error.empty() ? "cannot write" : error));
        return;
    }
    summary_.contacts += contacts.size();
}

} // namespace mailstow::mailstore
