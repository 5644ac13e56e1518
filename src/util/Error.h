#pragma once

#include <stdexcept>
#include <string>

namespace mailstow {

// The one error type of the system: number, source and description, as the
// error object of the Windows programs it grew up with. what() is the description.
class Error : public std::runtime_error {
  public:
    Error(long number, std::string source, const std::string& description)
        : std::runtime_error(description), number_(number), source_(std::move(source)) {}
    explicit Error(const std::string& description) : Error(0, {}, description) {}

    long Number() const { return number_; }
    const std::string& Source() const { return source_; }
    std::string Description() const { return what(); }

  private:
    long number_;
    std::string source_;
};

// The error numbers of the Windows programs the system grew up with, for the
// errors it raises and reports (Error::Number).
namespace errnum {
inline constexpr long kInvalidProcedureCall = 5;
inline constexpr long kOverflow = 6;
inline constexpr long kOutOfMemory = 7;
inline constexpr long kSubscriptOutOfRange = 9;
inline constexpr long kTypeMismatch = 13;
inline constexpr long kDllLoadError = 48;
inline constexpr long kFileNotFound = 53;
inline constexpr long kDeviceIoError = 57;
inline constexpr long kInputPastEndOfFile = 62;
inline constexpr long kPathFileAccessError = 75;
inline constexpr long kPathNotFound = 76;
inline constexpr long kDdeRefused = 285;
inline constexpr long kDdeTimeout = 286;
// Win32's ERROR_REGISTRY_IO_FAILED: the registry (or its store) cannot be used.
inline constexpr long kRegistryIoFailed = 1016;
} // namespace errnum

// The application's title: the default title of every message box.
inline constexpr const char* kAppTitle = "Mailstow";

} // namespace mailstow
