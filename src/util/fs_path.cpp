#include "util/fs_path.h"

namespace mailstow::path {

std::filesystem::path Fs(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace mailstow::path
