#include "environment/ItemKind.h"

namespace mailstow {

const char* ItemCaption(ItemKind kind) {
    switch (kind) {
    case ItemKind::Messages:
        return "E-Mail & News Messages";
    case ItemKind::Accounts:
        return "Accounts";
    case ItemKind::AddressBook:
        return "Address Book";
    case ItemKind::Rules:
        return "Mail & News Rules";
    case ItemKind::BlockedSenders:
        return "Blocked Senders";
    case ItemKind::Signatures:
        return "Signatures";
    }
    return "";
}

const char* ItemWord(ItemKind kind) {
    switch (kind) {
    case ItemKind::Messages:
        return "messages";
    case ItemKind::Accounts:
        return "accounts";
    case ItemKind::AddressBook:
        return "address-book";
    case ItemKind::Rules:
        return "rules";
    case ItemKind::BlockedSenders:
        return "blocked-senders";
    case ItemKind::Signatures:
        return "signatures";
    }
    return "";
}

bool HasItem(std::string_view flags, ItemKind kind) {
    size_t pos = 2 * static_cast<size_t>(kind);
    return pos < flags.size() && flags[pos] == '1';
}

std::string MakeItemFlags(const std::array<bool, kItemKindCount>& flags) {
    std::string out;
    for (int i = 0; i < kItemKindCount; ++i) {
        if (i > 0)
            out.push_back(',');
        out.push_back(flags[static_cast<size_t>(i)] ? '1' : '0');
    }
    return out;
}

bool IsItemFlagText(std::string_view text) {
    if (text.size() != 11)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i % 2 == 0 ? (c != '0' && c != '1') : c != ',')
            return false;
    }
    return true;
}

std::string ItemFlagsAsWords(std::string_view flags) {
    std::string out;
    for (ItemKind k : kAllItemKinds) {
        if (!HasItem(flags, k))
            continue;
        if (!out.empty())
            out += ", ";
        out += ItemWord(k);
    }
    return out.empty() ? "nothing" : out;
}

} // namespace mailstow
