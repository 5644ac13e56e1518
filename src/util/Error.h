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

// The application's title: the default title of every message box.
inline constexpr const char* kAppTitle = "Mailstow";

} // namespace mailstow
