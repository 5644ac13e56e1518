#include "util/fs_path.h"

namespace mailstow::path {

std::FILE* OpenFile(const std::string& utf8, const char* mode) {
    return std::fopen(utf8.c_str(), mode);
}

} // namespace mailstow::path
