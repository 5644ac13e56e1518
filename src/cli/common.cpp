/*
 * Gives the commands their option parsing, password input and escaping of text for display.
 * ParseCommandLine stores the options in order, and Last and All search them afterwards.
 * LoadPassword goes from the option to ReadPasswordFile, which turns to AskPassword when standard
 * input is a terminal; PasswordEncodes and CheckBackupPassword judge the result and print the
 * reason for a refusal. VisibleText relies on Utf8At to find where a character ends. Nothing is
 * remembered between calls.
 */
#include "cli/commands.h"

#include "backup/backup_password.h"
#include "cli/terminal.h"
#include "util/codec.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace mailstow::cli {

namespace {

// A file read in binary mode keeps the CR of a CR LF line end, so both are stripped. Blanks at the
// end stay part of the password.
std::string WithoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::string Escape(const char* format, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The length of the valid UTF-8 sequence at s[i] and its character; 0 when none.
size_t Utf8At(const std::string& s, size_t i, char32_t& c) {
    // The lead byte fixes the length, and s[i] must exist. Callers go by the return value, since c
    // may be half built when 0 comes back.
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80             ? 1
                     : (b & 0xE0) == 0xC0 ? 2
                     : (b & 0xF0) == 0xE0 ? 3
                     : (b & 0xF8) == 0xF0 ? 4
                                          : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read. The
    // lead bytes 0xC0 and 0xC1 could only begin overlong forms.
    if (n == 0 || i + n > s.size() || (n == 2 && b < 0xC2))
        return 0;
    // The mask keeps the lead byte's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) |
    // 0x29 gives 0xE9.
    c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are no characters.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string VisibleText(const std::string& text, bool lines) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t n = Utf8At(text, i, c);
        // Only one byte is consumed, so decoding resumes at the next one: byte C3 followed by "("
        // prints as \xc3 and a plain "(".
        if (n == 0) {
            out += Escape("\\x%02x", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        const bool keep = lines && (c == '\n' || c == '\r' || c == '\t');
        if ((c < 0x20 || c == 0x7F) && !keep)
            out += Escape("\\x%02x", static_cast<unsigned>(c));
        else if (c >= 0x80 && c < 0xA0)
            out += Escape("\\u%04x", static_cast<unsigned>(c));
        else
            out.append(text, i, n);
        i += n;
    }
    return out;
}

std::optional<std::string> CommandLine::Last(const std::string& name) const {
    // An option given with an empty value yields an empty string, which differs from nothing.
    std::optional<std::string> value;
    for (const auto& [option, v] : options)
        if (option == name)
            value = v;
    return value;
}

std::vector<std::string> CommandLine::All(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [option, v] : options)
        if (option == name)
            values.push_back(v);
    return values;
}

CommandLine ParseCommandLine(const Args& args, const std::vector<std::string>& options,
                             const std::string& fileWhat, size_t first) {
    CommandLine line;
    bool hasFile = false;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The word after a known option is its value whatever it looks like, even with a leading
        // '-'. A lone '-' in any other place counts as the FILE.
        if (std::find(options.begin(), options.end(), a) != options.end()) {
            if (i + 1 >= args.size())
                throw UsageError{a + " needs a value"};
            line.options.emplace_back(a, args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option " + a};
        } else if (!hasFile) {
            line.file = a;
            hasFile = true;
        } else {
            throw UsageError{"more than one " + fileWhat + " given"};
        }
    }
    // An empty FILE word ends here too, since it sets hasFile but leaves file empty.
    if (line.file.empty())
        throw UsageError{"no " + fileWhat + " given"};
    return line;
}

bool LoadPassword(const CommandLine& line, std::optional<std::string>& password) {
    password.reset();
    auto file = line.Last("--password-file");
    if (!file)
        return true;
    password = ReadPasswordFile(*file);
    // password can be filled even when the result is false, so callers must go by the result.
    return password.has_value() && PasswordEncodes(*password);
}

bool PasswordEncodes(const std::string& password) {
    if (codec::EncodesWithoutLoss(password))
        return true;
    std::cerr << "The password has characters that a backup password cannot hold: only "
                 "Windows-1252 characters can be used (any other would count as \"?\").\n";
    return false;
}

bool CheckBackupPassword(const std::string& password) {
    // Blanks only: no protection, as when the page's box is left clear.
    if (backup::ProtectionPassword(password).empty())
        return true;
    if (!PasswordEncodes(password))
        return false;
    // One password, no confirmation to type. A script keeps a password only up to
    // "\u00ff"; the script command says so rather than refusing it.
    const std::string refusal = backup::BackupPasswordRefusal(password, password, false);
    if (!refusal.empty()) {
        std::cerr << refusal << "\n";
        return false;
    }
    return true;
}

std::optional<std::string> ReadPasswordFile(const std::string& file) {
    std::string line;
    if (file == "-") {
        if (terminal::StdinIsTerminal())
            return AskPassword("Password: ");
        std::getline(std::cin, line);
        return WithoutLineEnd(line);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read the password file " << file << "\n";
        return std::nullopt;
    }
    // Only the first line counts, and an empty file gives an empty password, not nothing.
    std::getline(in, line);
    return WithoutLineEnd(line);
}

std::optional<std::string> AskPassword(const std::string& prompt) {
    if (!terminal::StdinIsTerminal())
        return std::nullopt;
    std::string line;
    for (;;) {
        const bool read = terminal::ReadLineWithoutEcho(prompt, line);
        line = WithoutLineEnd(line);
        // A failed read ends the loop as well; otherwise input that has closed could be asked for
        // again without end.
        if (!read || PasswordEncodes(line))
            return line;
    }
}

bool StderrIsTerminal() {
    return terminal::StderrIsTerminal();
}

} // namespace mailstow::cli
