#include "util/fs_path.h"
#include "util/win32/wide.h"

namespace mailstow::path {

std::FILE* OpenFile(const std::string& utf8, const char* mode) {
    return _wfopen(win32::Wide(utf8).c_str(), win32::Wide(mode).c_str());
}

} // namespace mailstow::path
