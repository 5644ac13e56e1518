#include "registry/registry_dump.h"

#include "registry/RegistryPrimitives.h"
#include "registry/value_data.h"
#include "util/Error.h"
#include "util/codec.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace mailstow::reg {

namespace {

const char kHex[] = "0123456789ABCDEF";

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(s, pos);
    s = std::move(out);
}

// A value the writer would put on a line of its own would end the line early.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

std::string Unescape(std::string s) {
    ReplaceAll(s, "\\\"", "\"");
    ReplaceAll(s, "\\\\", "\\");
    return s;
}

DumpLine Bad(const char* problem) {
    DumpLine d;
    d.kind = DumpLine::Kind::Bad;
    d.problem = problem;
    return d;
}

// The bytes of "hex:" data: comma-separated pieces of one to two hex digits
// (leading zeros allowed), none at all for no bytes.
bool ReadHex(std::string_view hex, std::string& bytes) {
    std::size_t pos = 0;
    while (!hex.empty()) {
        std::size_t comma = hex.find(',', pos);
        std::string piece(hex.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        if (piece.empty() || piece.size() > 8 ||
            piece.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        unsigned long v = std::strtoul(piece.c_str(), nullptr, 16);
        if (v > 0xFF)
            return false;
        bytes.push_back(static_cast<char>(v));
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return true;
}

} // namespace

bool IsDumpHeader(std::string_view line) {
    std::size_t b = line.find_first_not_of(' ');
    std::size_t e = line.find_last_not_of(' ');
    return b != std::string_view::npos && line.substr(b, e - b + 1) == kDumpHeader;
}

std::string DumpKeyLine(std::uint32_t root, std::string_view keyAnsi,
                        std::string_view savedRootAnsi) {
    std::string line = "[";
    line += RootName(root);
    if (*RootName(root))
        line += '\\';
    if (!savedRootAnsi.empty() && keyAnsi.substr(0, savedRootAnsi.size()) == savedRootAnsi &&
        (keyAnsi.size() == savedRootAnsi.size() || keyAnsi[savedRootAnsi.size()] == '\\')) {
        line += kDumpPlaceholder;
        line += keyAnsi.substr(savedRootAnsi.size());
    } else {
        line += keyAnsi;
    }
    return OneLine(std::move(line)) + "]";
}

std::string DumpValueLine(std::string_view nameAnsi, std::uint32_t type, std::string_view data) {
    std::string line = nameAnsi.empty() ? "@" : "\"" + std::string(nameAnsi) + "\"";
    line += '=';
    if (IsTextType(type)) {
        std::string t = EnumText(type, data);
        ReplaceAll(t, "\\", "\\\\");
        ReplaceAll(t, "\"", "\\\"");
        line += "\"" + t + "\"";
    } else if (type == kRegDword) {
        line += "dword:" + std::to_string(DwordOf(data));
    } else if (type == kRegBinary) {
        line += "hex:";
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i)
                line += ',';
            auto b = static_cast<unsigned char>(data[i]);
            line += kHex[b >> 4];
            line += kHex[b & 15];
        }
    }
    return OneLine(std::move(line));
}

bool DumpCarriesName(std::string_view nameAnsi) {
    if (nameAnsi.find_first_of("\"\r\n") != std::string_view::npos)
        return false;
    std::string tail = std::string(nameAnsi) + "\"=";
    return Unescape(tail) == tail;
}

DumpLine ParseDumpLine(std::string_view line, std::string_view targetAnsi) {
    DumpLine d;
    if (line.size() < 4)
        return d;
    const char lead = line[0];
    if (lead == '[') {
        std::string path(line.substr(1, line.size() - 2));
        ReplaceAll(path, kDumpPlaceholder, targetAnsi);
        // The root's name goes; the reader writes under a root of its own.
        std::size_t sep = path.find('\\');
        if (sep != std::string::npos)
            path.erase(0, sep + 1);
        d.kind = DumpLine::Kind::Key;
        d.keyPath = std::move(path);
        return d;
    }
    std::string data;
    if (lead == '"') {
        std::string rest = Unescape(std::string(line.substr(1)));
        std::size_t q = rest.find('"');
        if (q == std::string::npos)
            return d;
        d.name = rest.substr(0, q);
        data = q + 2 < rest.size() ? rest.substr(q + 2) : std::string();
    } else if (lead == '@') {
        data = Unescape(std::string(line.substr(2)));
    } else {
        return d;
    }
    if (data.size() < 2)
        return d;
    if (data[0] == '"') {
        d.type = kRegSz;
        d.data = data.substr(1, data.size() - 2);
        d.data.push_back('\0');
    } else if (data[0] == 'h') {
        d.type = kRegBinary;
        if (!ReadHex(data.size() > 4 ? std::string_view(data).substr(4) : std::string_view(),
                     d.data))
            return Bad("hex data that is not a byte");
    } else if (data[0] == 'd') {
        d.type = kRegDword;
        std::string num = data.size() > 6 ? data.substr(6) : std::string();
        std::size_t digits = !num.empty() && num[0] == '-' ? 1 : 0;
        if (num.size() == digits || num.size() - digits > 11 ||
            num.find_first_not_of("0123456789", digits) != std::string::npos)
            return Bad("a dword that is not a number");
        long long v = std::strtoll(num.c_str(), nullptr, 10);
        if (v < -2147483648LL || v > 2147483647LL)
            return Bad("a dword outside the 32-bit range");
        d.data = DwordBytes(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    } else {
        return d;
    }
    d.kind = DumpLine::Kind::Value;
    return d;
}

std::string DumpExcerpt(const std::string& text) {
    constexpr std::size_t kShown = 80;
    if (text.size() <= kShown)
        return text;
    std::size_t cut = kShown;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

} // namespace mailstow::reg
