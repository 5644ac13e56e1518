#include "backup/backup_password.h"

#include "util/codec.h"
#include "util/text.h"

namespace mailstow::backup {

namespace {

// The length of the UTF-8 sequence that begins with byte b; a stray byte is one.
std::size_t SequenceLength(unsigned char b) {
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// The length a password box counts: UTF-16 units, two for a character beyond
// U+FFFF.
std::size_t BoxLength(const std::string& text) {
    std::size_t n = 0;
    for (char32_t c : codec::DecodeUtf8(text))
        n += c > 0xFFFF ? 2 : 1;
    return n;
}

// The first character of text that an archive password cannot hold, "" when none.
std::string FirstUnstorable(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::string one = text.substr(i, SequenceLength(static_cast<unsigned char>(text[i])));
        if (!codec::EncodesWithoutLoss(one))
            return one;
        i += one.size();
    }
    return {};
}

} // namespace

std::string ProtectionPassword(const std::string& given) {
    return Trim(given);
}

std::string BackupPasswordRefusal(const std::string& password, const std::string& confirmation,
                                  bool keptInScript) {
    if (password.empty())
        return "Please input your protection password.";
    if (password != confirmation)
        return "The new and confirm passwords do not match. Try again";
    const std::size_t length = BoxLength(password);
    if (length < kMinPasswordLength)
        return "The password must be at least 5 characters! ";
    if (length > kMaxPasswordLength)
        return "The password must be at most 12 characters: a longer one cannot be typed when "
               "the backup is opened.";
    if (std::string bad = FirstUnstorable(password); !bad.empty())
        return "The password cannot hold the character \"" + bad +
               "\". Use only letters, digits and signs of Western European languages (the "
               "Windows-1252 characters).";
    if (keptInScript && password.find("\u00ff") != std::string::npos)
        return "The password cannot hold the character \"\u00ff\": an auto-backup script could "
               "not keep it.";
    return {};
}

} // namespace mailstow::backup
