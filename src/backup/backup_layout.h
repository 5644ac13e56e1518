#pragma once

// Member names and registry keys of a backup archive, shared by the backup and the
// restore side. Member paths use "/" inside the archive; identity folders are named
// by the identity's key name.
namespace mailstow::backup {

// Top level.
inline constexpr const char* kIdListMember = "IdList.lst";
inline constexpr const char* kSharedAccountsMember = "Comment.lst";
inline constexpr const char* kGroupStateMember = "GroupState.bkr";
inline constexpr const char* kUserListMember = "UserList.bkr";

// Inside an identity folder.
inline constexpr const char* kAccountsMember = "Accounts.bkr";
inline constexpr const char* kRulesMember = "Rules.bkr";
inline constexpr const char* kBlockedMember = "Blocked.bkr";
inline constexpr const char* kSignaturesMember = "Signatures.bkr";

// Registry keys below HKEY_CURRENT_USER. An identity's keys are
// "Identities\" + key name + "\Software\Microsoft\" + the tail.
inline constexpr const char* kIdentitiesKey = "Identities";
inline constexpr const char* kIdentitySoftwareKey = "\\Software\\Microsoft\\";
inline constexpr const char* kAccountsTail = "Internet Account Manager";
inline constexpr const char* kOutlookExpressTail = "Outlook Express\\5.0";
inline constexpr const char* kRulesTail = "Outlook Express\\5.0\\Rules";
inline constexpr const char* kBlockedTail = "Outlook Express\\5.0\\Block Senders";
inline constexpr const char* kSignaturesTail = "Outlook Express\\5.0\\Signatures";
inline constexpr const char* kSharedAccountsKey = "Software\\Microsoft\\Internet Account Manager";
inline constexpr const char* kGroupStateKey =
    "Software\\Microsoft\\MessengerService\\GroupStateCache";
inline constexpr const char* kUserListKey = "Software\\Microsoft\\MessengerService\\ListCache";
inline constexpr const char* kAddressBookKey = "Software\\Microsoft\\WAB\\WAB4\\Wab File Name";
inline constexpr const char* kStoreRootValue = "Store Root";
inline constexpr const char* kSignatureFileValue = "file";

} // namespace mailstow::backup
