#include "util/environment_strings.h"

#include <windows.h>

namespace mailstow {

namespace {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string Narrow(std::wstring_view w) {
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

} // namespace

std::optional<std::string> EnvironmentVariable(std::string_view name) {
    const std::wstring w = Widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty value answers 0 too, without an error.
        SetLastError(ERROR_SUCCESS);
        DWORD n =
            GetEnvironmentVariableW(w.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0)
            return GetLastError() == ERROR_SUCCESS ? std::optional<std::string>("") : std::nullopt;
        if (n < value.size()) {
            value.resize(n);
            return Narrow(value);
        }
        // Too small: n counts the terminator; the value may grow between the calls.
        value.assign(n, L'\0');
    }
}

} // namespace mailstow
