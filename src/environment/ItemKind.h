#pragma once

#include <array>
#include <string>
#include <string_view>

namespace mailstow {

// The six item kinds of a backup, in the fixed order of the item-flag text.
enum class ItemKind { Messages, Accounts, AddressBook, Rules, BlockedSenders, Signatures };

inline constexpr int kItemKindCount = 6;
inline constexpr std::array<ItemKind, kItemKindCount> kAllItemKinds = {
    ItemKind::Messages, ItemKind::Accounts,       ItemKind::AddressBook,
    ItemKind::Rules,    ItemKind::BlockedSenders, ItemKind::Signatures};

// The page captions: "E-Mail & News Messages", "Accounts", ...
const char* ItemCaption(ItemKind kind);
// Short words for people and scripts: messages, accounts, address-book, rules,
// blocked-senders, signatures.
const char* ItemWord(ItemKind kind);

inline constexpr const char* kDefaultItemFlags = "1,1,1,1,1,1";
inline constexpr const char* kNoItemFlags = "0,0,0,0,0,0";

// True when the flag of kind is set: the character at 1-based position 2k+1 is "1".
bool HasItem(std::string_view flags, ItemKind kind);
// The canonical eleven-character text for six flags.
std::string MakeItemFlags(const std::array<bool, kItemKindCount>& flags);
// True for six "0"/"1" digits joined by single commas, nothing else.
bool IsItemFlagText(std::string_view text);
// The set kinds as words joined by ", " ("nothing" when none).
std::string ItemFlagsAsWords(std::string_view flags);

} // namespace mailstow
