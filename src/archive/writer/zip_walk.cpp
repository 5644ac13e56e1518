/*
 * Turns file specs below a root folder into the list of members for an archive. CollectFiles
 * splits each spec into folder and pattern; a wildcard sends a Walker through the folder, while a
 * plain name is looked up directly. Both append to one list, and a second pass drops repeated
 * paths, settles the member names and fails if two files would share one. Names get a string of
 * their own only where they cannot be taken from the path or the shown name.
 */
#include "archive/writer/zip_walk.h"

#include "archive/member_name.h"

#include "util/path.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>

namespace mailstow::zipengine {

namespace {

// Matches the whole name, ignoring case byte by byte; '?' takes exactly one byte. At a '*' it
// tries the rest of the pattern on each remaining tail: for "a*.txt" and "Ab.TXT" the tail "b.TXT"
// fails and ".TXT" matches.
bool MatchFrom(const char* p, const char* n) {
    for (; *p; ++p, ++n) {
        if (*p == '*') {
            // A run of stars means the same as one, and folding it saves a level of recursion for
            // each.
            while (p[1] == '*')
                ++p;
            if (!p[1])
                return true;
            for (const char* k = n; *k; ++k)
                if (MatchFrom(p + 1, k))
                    return true;
            return MatchFrom(p + 1, n + std::strlen(n));
        }
        if (!*n)
            return false;
        // tolower is undefined for negative values, which bytes above 127 would be where char is
        // signed.
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) !=
                             std::tolower(static_cast<unsigned char>(*n)))
            return false;
    }
    return *n == 0;
}

// Keeps only a reference to the rules, which must outlive it.
class Walker {
  public:
    explicit Walker(const WalkRules& rules) : rules_(rules) {}

    bool Visible(const std::string& name, const fileio::Status& st) const {
        // Symbolic links, devices and the like count as system files and are never
        // archived: reading them could hang or escape the tree.
        if (st.kind != fileio::Kind::File && st.kind != fileio::Kind::Folder)
            return false;
        if (!rules_.hidden && fileio::IsHiddenName(name))
            return false;
        // Compares the file's identity and not its name, so the archive stays out of itself
        // whatever path leads to it.
        if (rules_.archive && st.device == rules_.archive->device &&
            st.node == rules_.archive->node)
            return false;
        return true;
    }

    // Goes depth first, with rel as the path shown so far: "docs" and "a.txt" make "docs/a.txt".
    // The pattern is tested on files only; folders are entered whatever their name. A folder that
    // cannot be listed adds nothing.
    void Walk(const std::string& dir, const std::string& rel, const std::string& pattern,
              std::vector<FileItem>& items) const {
        auto names = fileio::ListFolder(dir);
        if (!names)
            return;
        // Makes the order of members independent of the order in which the file system lists them.
        std::sort(names->begin(), names->end());
        for (const auto& n : *names) {
            std::string full = path::Join(dir, n);
            const fileio::Status st = fileio::LinkStatus(full);
            if (!Visible(n, st))
                continue;
            std::string r = rel.empty() ? n : rel + "/" + n;
            if (st.kind == fileio::Kind::Folder) {
                if (!rules_.recurse)
                    continue;
                // The folder's own entry comes before its contents, and the trailing slash marks
                // it as a folder.
                if (rules_.folderEntries)
                    items.push_back(Item(full, r + "/", st));
                Walk(full, r, pattern, items);
            } else if (WildcardMatch(pattern, n)) {
                items.push_back(Item(full, r, st));
            }
        }
    }

    static FileItem Item(const std::string& full, const std::string& shown,
                         const fileio::Status& st) {
        FileItem item;
        item.path = full;
        // path has to be set first, because SetShown compares against it.
        item.SetShown(shown);
        item.folder = st.kind == fileio::Kind::Folder;
        item.size = item.folder ? 0 : st.size;
        item.mtime = st.modified;
        // Drops the file type bits: 0100644 becomes 0644.
        item.mode = static_cast<std::uint16_t>(st.mode & 07777);
        return item;
    }

  private:
    const WalkRules& rules_;
};

} // namespace

// Stores just an offset when the text is the end of path: "docs/a.txt" in "/data/docs/a.txt"
// starts at 6. A folder's trailing slash is not in path, so that text needs its own string.
void FileItem::SetShown(const std::string& shown) {
    if (path.size() >= shown.size() && path.size() - shown.size() <= UINT32_MAX &&
        path.compare(path.size() - shown.size(), shown.size(), shown) == 0) {
        shownAt_ = static_cast<std::uint32_t>(path.size() - shown.size());
        shown_.reset();
    } else {
        shown_ = std::make_unique<std::string>(shown);
    }
}

// Compares with the shown name, so it has to be called again after every SetShown.
void FileItem::SetName(const std::string& name) {
    if (name == Shown())
        name_.reset();
    else
        name_ = std::make_unique<std::string>(name);
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
    // "*.*" also takes names without a dot, such as "README", which MatchFrom would refuse.
    if (pattern == "*.*" || pattern == "*")
        return true;
    return MatchFrom(pattern.c_str(), name.c_str());
}

bool HasWildcard(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

// Returns false when two different files end up with one member name; items is then only partly
// processed. A plain name that is missing or not visible goes to notMatched and the run continues,
// while a wildcard that finds nothing is not reported.
bool CollectFiles(const WalkRules& rules, const std::vector<std::string>& specs,
                  std::vector<FileItem>& items,
                  const std::function<void(const std::string& pattern)>& notMatched) {
    const Walker walker(rules);
    for (const auto& raw : specs) {
        std::string fileSpec = raw;
        std::replace(fileSpec.begin(), fileSpec.end(), '\\', '/');
        if (fileSpec.empty())
            continue;
        std::string folder, pattern = fileSpec;
        if (auto cut = fileSpec.rfind('/'); cut != std::string::npos) {
            folder = fileSpec.substr(0, cut);
            pattern = fileSpec.substr(cut + 1);
        }
        std::string dir =
            folder.empty() ? rules.root : path::Join(rules.root, path::ToNative(folder));
        if (HasWildcard(pattern)) {
            walker.Walk(dir, folder, pattern, items);
            continue;
        }
        std::string full = path::Join(rules.root, path::ToNative(fileSpec));
        const fileio::Status st = fileio::LinkStatus(full);
        if (!walker.Visible(pattern, st)) {
            notMatched(raw);
            continue;
        }
        if (st.kind == fileio::Kind::Folder) {
            if (rules.folderEntries)
                items.push_back(Walker::Item(full, fileSpec + "/", st));
            if (rules.recurse)
                walker.Walk(full, fileSpec, "*", items);
        } else {
            items.push_back(Walker::Item(full, fileSpec, st));
        }
    }
    // Member names as the archive carries them; one member per file. The sets hold
    // indices, not copies, and the list is compacted in place: with tens of
    // thousands of files, a second list or copied keys would be the run's peak.
    auto pathKey = [&items](std::size_t i) {
        return std::hash<std::string>()(items[i].path) ^ (items[i].folder ? 1u : 0u);
    };
    auto samePath = [&items](std::size_t a, std::size_t b) {
        return items[a].folder == items[b].folder && items[a].path == items[b].path;
    };
    auto nameKey = [&items](std::size_t i) {
        return std::hash<std::string_view>()(items[i].Name()) ^ (items[i].utf8 ? 1u : 0u);
    };
    auto sameName = [&items](std::size_t a, std::size_t b) {
        return items[a].utf8 == items[b].utf8 && std::strcmp(items[a].Name(), items[b].Name()) == 0;
    };
    // The sets hash and compare through items, so an element's key must not change once its index
    // is inserted, and nothing may move until the last insert is done.
    std::unordered_set<std::size_t, decltype(pathKey), decltype(samePath)> seenPaths(
        items.size(), pathKey, samePath);
    std::unordered_set<std::size_t, decltype(nameKey), decltype(sameName)> seenNames(
        items.size(), nameKey, sameName);
    std::vector<bool> keep(items.size(), false);
    std::string name;
    for (std::size_t i = 0; i < items.size(); ++i) {
        FileItem& it = items[i];
        // A file found by two specs, such as "*.txt" and "a.txt", keeps its first place.
        if (!seenPaths.insert(i).second)
            continue;
        if (rules.junkFolders) {
            if (it.folder)
                continue;
            // "docs/a.txt" becomes "a.txt", so files of the same name in different folders now
            // collide below.
            it.SetShown(path::FileName(it.Shown()));
        }
        // Must come before the insert, because the name and the utf8 flag form the key.
        membername::Encode(it.Shown(), name, it.utf8);
        it.SetName(name);
        if (!seenNames.insert(i).second)
            return false;
        keep[i] = true;
    }
    std::size_t kept = 0;
    // Moves kept items down over the gaps and skips those already in place: with the second of
    // three dropped, the third moves to index 1 and the list shrinks to 2.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (keep[i] && kept++ != i)
            items[kept - 1] = std::move(items[i]);
    items.resize(kept);
    return true;
}

} // namespace mailstow::zipengine
