// The identity list of a backup, read from its file.
#include "fuzz_scratch.h"

#include "backup/id_list.h"
#include "util/Error.h"

#include <cstdlib>

using namespace mailstow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::WriteInput("IdList.lst", data, size);
    std::optional<std::vector<backup::IdRecord>> records;
    try {
        records = backup::ReadIdListFile(file);
    } catch (const Error&) {
        return 0;
    }
    if (!records)
        return 0;
    // What was read must write back and read again as the same records.
    std::string again;
    try {
        again = backup::EncodeIdList(*records);
    } catch (const Error&) {
        return 0; // a record too long or with separators cannot be written
    }
    if (backup::DecodeIdList(again) != *records)
        std::abort();
    return 0;
}
