#pragma once

#include <string>
#include <vector>

namespace mailstow {

class cUnzip;
struct ZipMember;

// Drives one UnZip engine run for a cUnzip and turns the engine's callbacks
// into its listing and events. The cancel flag and the receiver are
// module-wide: one run at a time in the whole program.
namespace mUnzip {

// Lists (owner's listing flag set) or extracts the wanted member names ("/"
// separated; empty means every member). Returns the engine's status and, when
// the archive has one, its comment. Throws mailstow::Error for failures around
// the engine (a run already in progress).
long Run(cUnzip& owner, const std::vector<std::string>& wanted, std::string* comment);

bool Busy();

// The engine's callbacks, as the engine calls them; public so that they can be
// tested on their own.
int PrintCallback(const char* text, unsigned long length);
int ReplaceCallback(const char* file);
int PasswordCallback(char* buffer, int size, const char* prompt, const char* name);
// Adds a listing entry; name is the member's full path with "/".
void MemberCallback(const std::string& name, const ZipMember& fields);
int ServiceCallback(const char* name, unsigned long size);
void IdleCallback();

} // namespace mUnzip
} // namespace mailstow
