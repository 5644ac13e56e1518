#include "util/desktop_entry.h"

namespace mailstow::desktop_entry {

std::string ExecArgument(const std::string& arg) {
    std::string out;
    if (arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) {
        out = arg;
    } else {
        out.push_back('"');
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    // "%" begins a field code everywhere in the key.
    std::string fields;
    for (char c : out) {
        fields.push_back(c);
        if (c == '%')
            fields.push_back('%');
    }
    return fields;
}

std::string StringValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string ExecValue(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty())
            line.push_back(' ');
        line += ExecArgument(arg);
    }
    return StringValue(line);
}

} // namespace mailstow::desktop_entry
