#include "autobackup/ScriptCFG.h"

#include "autobackup/script_io.h"
#include "util/Prompter.h"
#include "util/codec.h"
#include "util/oledate.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace mailstow {

namespace {

static_assert(std::char_traits<char>::length(ScriptCFG::kBanner) == 32);

constexpr const char* kBoxTitle = "WriteScriptFile";
const char* const kPasswordWithY =
    "A script cannot keep a password that holds the character \"ÿ\".";
constexpr std::string_view kSeparator("\0\0\0", 3);
constexpr char kStringTag = 0x08;
constexpr char kNameEnd = 0x01;

unsigned Byte(char c) {
    return static_cast<unsigned char>(c);
}

// Item flags travel as CR for "1" and LF for ","; "0" stays.
std::string EncodeFlags(std::string_view flags) {
    std::string out(flags);
    for (char& c : out) {
        if (c == '1')
            c = '\r';
        else if (c == ',')
            c = '\n';
    }
    return out;
}

std::string DecodeFlags(std::string_view stored) {
    std::string out(stored);
    for (char& c : out) {
        if (c == '\r')
            c = '1';
        else if (c == '\n')
            c = ',';
    }
    return out;
}

void AppendDate(std::string& out, double date) {
    auto bits = std::bit_cast<std::uint64_t>(date);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

double DateAt(std::string_view bytes) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | Byte(bytes[static_cast<size_t>(i)]);
    return std::bit_cast<double>(bits);
}

} // namespace

ScriptCFG::ScriptCFG(Prompter& prompter) : prompter_(&prompter), lastBackupDate_(oledate::Now()) {}

std::string ScriptCFG::FormatField() {
    return std::string("OES1.00") + "      " + kBanner;
}

bool ScriptCFG::Serialize(std::string& out, std::string& failure) const {
    out = FormatField();
    AppendDate(out, lastBackupDate_);
    std::string password = codec::ToAnsi(password_);
    // Complemented, "ÿ" (255) is the NUL that ends the field: the run would read
    // another password.
    if (password.substr(0, kPasswordSize).find('\xFF') != std::string::npos) {
        failure = kPasswordWithY;
        return false;
    }
    for (int i = 0; i < kPasswordSize; ++i) {
        size_t k = static_cast<size_t>(i);
        out.push_back(k < password.size() ? static_cast<char>(~Byte(password[k])) : '\0');
    }
    out += codec::ToAnsi(backupFile_);
    out += kSeparator;
    out += codec::ToAnsi(comments_);
    out += kSeparator;
    // Entries follow the item flags; a flag text without its name is a broken list.
    if (identities_.size() < idDetails_.size()) {
        failure = "Subscript out of range";
        return false;
    }
    for (size_t i = 0; i < idDetails_.size(); ++i) {
        std::string text = codec::ToAnsi(identities_[i]);
        text.push_back(kNameEnd);
        text += EncodeFlags(codec::ToAnsi(idDetails_[i]));
        text.push_back('\0');
        if (text.size() > 0xFFFF) {
            failure = "Overflow";
            return false;
        }
        out.push_back(kStringTag);
        out.push_back('\0');
        out.push_back(static_cast<char>(text.size() & 0xFF));
        out.push_back(static_cast<char>(text.size() >> 8));
        out += text;
    }
    return true;
}

bool ScriptCFG::WriteScriptFile(const std::string& sScrFile) {
    if (identities_.empty() || idDetails_.empty())
        return false;
    std::string bytes, failure;
    if (Serialize(bytes, failure) && script_io::SaveWholeFile(sScrFile, bytes, failure))
        return true;
    ShowError(failure);
    return false;
}

bool ScriptCFG::ReadScriptFile(const std::string& sScrFile) {
    // A missing file is the caller's error, not a bad script.
    const long long length = script_io::FileLength(sScrFile);
    if (length < kMinimumSize)
        return false;
    // Scripts come from anywhere (a shared drive): one far larger than any the
    // writer makes is not read into memory.
    if (length > kMaximumSize) {
        ShowError("The script " + sScrFile + " is " + std::to_string(length) +
                  " bytes long; a script of more than " + std::to_string(kMaximumSize) +
                  " bytes is not read.");
        return false;
    }
    std::string bytes, failure;
    if (!script_io::ReadWholeFile(sScrFile, bytes, failure)) {
        ShowError(failure);
        return false;
    }
    std::string header = bytes.substr(0, kHeaderSize);
    if (header.size() < static_cast<size_t>(kFormatSize) ||
        header.compare(0, kFormatSize, FormatField()) != 0)
        return false;
    header.resize(kHeaderSize, '\0');

    std::string_view field(header.data() + kFormatSize + 8, kPasswordSize);
    std::string password;
    for (char c : field) {
        if (c == '\0')
            break;
        password.push_back(static_cast<char>(~Byte(c)));
    }
    // A NUL followed by more of the password: a "ÿ" cut it there, and a run with
    // what is left would only fail at the archive, or write one nobody can open.
    if (password.size() < field.size() &&
        field.find_first_not_of('\0', password.size()) != std::string_view::npos) {
        ShowError("The password of the script " + sScrFile +
                  " holds the character \"ÿ\", which a script cannot keep. Save the script "
                  "again with another password.");
        return false;
    }
    // An empty field means no password, not "keep the one we had".
    password_ = codec::FromAnsi(password);
    lastBackupDate_ = DateAt(std::string_view(header).substr(kFormatSize, 8));

    if (bytes.size() < static_cast<size_t>(kHeaderSize)) {
        ShowError("Input past end of file");
        return false;
    }
    std::string body = bytes.substr(kHeaderSize);

    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = body.find(kSeparator, start);
        if (at == std::string::npos) {
            pieces.push_back(body.substr(start));
            break;
        }
        pieces.push_back(body.substr(start, at - start));
        start = at + kSeparator.size();
    }
    if (pieces.size() != 3)
        return false;
    backupFile_ = codec::FromAnsi(pieces[0]);
    comments_ = codec::FromAnsi(pieces[1]);
    ParseBody(pieces[2]);
    return true;
}

void ScriptCFG::ParseBody(const std::string& body) {
    identities_.clear();
    idDetails_.clear();
    auto add = [this](std::string_view piece) {
        size_t sep = piece.find(kNameEnd);
        if (piece.empty() || sep == std::string_view::npos)
            return;
        identities_.push_back(codec::FromAnsi(piece.substr(0, sep)));
        idDetails_.push_back(codec::FromAnsi(DecodeFlags(piece.substr(sep + 1))));
    };
    // Pieces between NULs; the tag and length bytes come out as short pieces
    // without a name mark and drop out. A length of 256 or more has no NUL in
    // its bytes, so such an entry is taken by its length field instead.
    size_t i = 0;
    while (i < body.size()) {
        if (i + 4 <= body.size() && body[i] == kStringTag && body[i + 1] == '\0' &&
            body[i + 3] != '\0') {
            size_t len = Byte(body[i + 2]) | (Byte(body[i + 3]) << 8);
            size_t end = i + 4 + len;
            if (end <= body.size() && body[end - 1] == '\0') {
                std::string_view text(body.data() + i + 4, len - 1);
                if (text.find('\0') == std::string_view::npos) {
                    add(text);
                    i = end;
                    continue;
                }
            }
        }
        size_t nul = body.find('\0', i);
        if (nul == std::string::npos)
            nul = body.size();
        add(std::string_view(body).substr(i, nul - i));
        i = nul + 1;
    }
}

void ScriptCFG::ShowError(const std::string& description) {
    prompter_->MessageBox(description, Buttons::OK, Icon::Critical, kBoxTitle);
}

} // namespace mailstow
