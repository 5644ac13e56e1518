#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mailstow::restore {

// True when a recorded signature path may be written where it points: absolute here,
// no "..", inside profileFolder (the user's home), no hidden component below it, and
// the extension of a signature file (.txt, .htm, .html, any letter case).
bool SafeSignaturePath(const std::string& recorded, const std::string& profileFolder);

// The folder in the user's home (made private) that keeps the content of signature
// files a restore could put nowhere else.
inline constexpr const char* kRecoveredFolderName = "Mailstow recovered";

// The signature files that could be put neither in their place nor in
// "SignaturesFiles": where each one's content was kept instead.
struct KeptSignature {
    std::string recorded; // the path the dump named
    std::string keptAs;   // where the content is now
};

// For a registry of another system (a Wine prefix, an old disk): where its
// recorded paths lie here, and its own name for the documents folder, which the
// rewritten "file" lines must use so that its programs find the files.
struct ForeignPaths {
    std::function<std::string(const std::string&)> host; // "" for nowhere here
    std::string documents;                               // ends with a separator
};

// Puts the signature files that came with a signatures dump back on disk and
// rewrites the dump where a file has to move. A recorded path is used only when
// SafeSignaturePath allows it, its folder can be made, nothing different is there
// yet and the copy succeeds; otherwise the file goes to documentsFolder +
// "SignaturesFiles" under a name not taken there yet ("work.txt", "work (2).txt",
// ...) and its "file" line is made to point there. The signature folders named by
// the dump's key lines must lie inside the dump's folder. With foreign, the
// recorded paths are that system's and the folders given are where its lie here.
// With moved, the files that went to "SignaturesFiles" are added to it, keptAs
// naming where each went.
std::vector<KeptSignature> RelocateSignatureFiles(const std::string& dumpPath,
                                                  const std::string& documentsFolder,
                                                  const std::string& profileFolder,
                                                  const ForeignPaths* foreign = nullptr,
                                                  std::vector<KeptSignature>* moved = nullptr);

} // namespace mailstow::restore
