#pragma once

#include <string>

// Wine for the tests that need a real prefix. Making one takes the better part of
// a minute, so each test program makes one and copies it for every use.
namespace mailstow::test {

// The Wine loader, or "" when Wine is not installed (the tests then skip).
std::string WineLoader();
// A fresh prefix at dir (which must not exist), copied from the one this program
// made with wineboot; false when Wine could not make one.
bool MakeWinePrefix(const std::string& dir);
// Runs a Windows program of the prefix ("reg query HKCU\\Software"), arguments
// quoted for the shell by the caller; the exit status, its output in output.
int RunWine(const std::string& prefix, const std::string& arguments, std::string* output = nullptr);
// Starts the prefix's Wine server and leaves it running, as a running Windows
// program would.
void StartWineServer(const std::string& prefix);
// Stops the prefix's Wine server and waits until it has saved its registry.
void StopWineServer(const std::string& prefix);

// A prefix as the registry backend reads it, without Wine: user.reg and system.reg
// (a user "me" with an identity and the usual environment), C: its drive_c,
// D: the folder elsewhere (made), Z: the host's root.
extern const char* const kPrefixUserReg;
extern const char* const kPrefixSystemReg;
void WritePrefixFiles(const std::string& prefix, const std::string& elsewhere);

} // namespace mailstow::test
