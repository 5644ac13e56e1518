/*
 * Translates between the two verbosity flags and one level, hands out file specifications by
 * index, and starts packing or deleting runs through mZip::Run, keeping the result code and
 * showing failures through the prompter.
 */
#include "archive/writer/cZip.h"

#include "archive/writer/mZip.h"
#include "util/Error.h"
#include "util/Prompter.h"

namespace mailstow {

// With both flags set, which Options() allows, the level reads as 2, just as with neither.
long cZip::MessageLevel() const {
    if (options_.fVerbose && !options_.fQuiet)
        return 0;
    if (!options_.fVerbose && options_.fQuiet)
        return 1;
    return 2;
}

void cZip::SetMessageLevel(long v) {
    switch (v) {
    case 0:
        options_.fVerbose = 1;
        options_.fQuiet = 0;
        break;
    case 1:
        options_.fVerbose = 0;
        options_.fQuiet = 1;
        break;
    case 2:
        options_.fVerbose = 0;
        options_.fQuiet = 0;
        break;
    default:
        break;
    }
}

std::string cZip::FileSpec(long nIndex) const {
    if (nIndex < 1 || nIndex > FileSpecCount())
        throw Error(errnum::kSubscriptOutOfRange, "cZip", "Subscript out of range");
    return specs_[static_cast<size_t>(nIndex - 1)];
}

namespace {

// Without a prompter the failure is dropped, and the returned -1 is all that tells of it.
long RunShowingErrors(cZip& zip, bool deleteEntries) {
    std::optional<Error> failure;
    const long result = mZip::Run(zip, deleteEntries, failure);
    if (failure)
        if (Prompter* p = zip.GetPrompter())
            p->MessageBox(failure->what(), Buttons::OK, Icon::Critical);
    return result;
}

} // namespace

void cZip::Zip() {
    result_ = RunShowingErrors(*this, false);
}

void cZip::Delete() {
    result_ = RunShowingErrors(*this, true);
}

} // namespace mailstow
