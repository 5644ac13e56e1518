// An address book read and written out as vCards.
#include "mailstore/MessageWriter.h"
#include "mailstore/WabReader.h"

#include <string>

using namespace mailstow::mailstore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemorySource src(std::string(reinterpret_cast<const char*>(data), size));
    WabReader reader(src);
    if (reader.Open())
        VcardText(reader.Contacts());
    return 0;
}
