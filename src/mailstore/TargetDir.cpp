#include "mailstore/TargetDir.h"

#include <algorithm>
#include <cctype>

namespace mailstow::mailstore {

namespace {
constexpr std::size_t kBuffer = 1u << 16;
}

bool OutFile::Write(const char* data, std::size_t size) {
    if (buf_.size() + size > kBuffer && !Flush())
        return false;
    if (size >= kBuffer)
        return ok_ = ok_ && WriteAll(data, size);
    buf_.insert(buf_.end(), data, data + size);
    return ok_;
}

bool OutFile::Close() {
    Flush();
    if (!closed_ && !CloseFile())
        ok_ = false;
    closed_ = true;
    return ok_;
}

bool OutFile::Flush() {
    if (!buf_.empty() && ok_)
        ok_ = WriteAll(buf_.data(), buf_.size());
    buf_.clear();
    return ok_;
}

std::unique_ptr<OutFile> TargetDir::NewFile(const std::string& name, std::string& used,
                                            std::string& error) {
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
    for (int n = 1; n < 10000; ++n) {
        used = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
        bool taken = false;
        if (auto file = CreateNew(used, taken, error))
            return file;
        if (!taken)
            return nullptr;
    }
    error = "too many files of that name";
    return nullptr;
}

std::string SafeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|')
            out += '_';
        else
            out += static_cast<char>(c);
    }
    // Windows drops trailing dots and blanks, and leading dots would hide the file.
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    while (!out.empty() && (out.front() == '.' || out.front() == ' '))
        out.erase(out.begin());
    // Cut on a character boundary.
    constexpr std::size_t kMax = 100;
    if (out.size() > kMax) {
        std::size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80)
            --cut;
        out.resize(cut);
    }
    if (out.empty())
        return "_";
    std::string stem = out.substr(0, out.find('.'));
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const char* const devices[] = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* d : devices)
        if (stem == d)
            return "_" + out;
    return out;
}

} // namespace mailstow::mailstore
