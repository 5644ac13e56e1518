#pragma once

#include <string>

namespace mailstow {

// Puts the signature files that came with a signatures dump back on disk and
// rewrites the dump where a file has to move. A recorded path is used only when
// it is absolute here, has no "..", its folder can be made, and nothing different
// is there yet; otherwise the file goes to documentsFolder + "SignaturesFiles" and
// its "file" line is made to point there. The signature folders named by the dump's
// key lines must lie inside the dump's folder.
void RelocateSignatureFiles(const std::string& dumpPath, const std::string& documentsFolder);

} // namespace mailstow
