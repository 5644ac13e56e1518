// An archive listed and extracted into a scratch folder, once refusing passwords
// and once giving one.
#include "fuzz_scratch.h"

#include "archive/reader/cUnzip.h"
#include "util/Error.h"

using namespace mailstow;

namespace {

class Answers : public UnzipReceiver {
  public:
    explicit Answers(std::string password) : password_(std::move(password)) {}
    void OverwritePrompt(const std::string&, long& eResponse) override {
        eResponse = kOverwriteYes;
    }
    void PasswordRequest(std::string& sPassword, bool& bCancel) override {
        if (password_.empty())
            bCancel = true;
        else
            sPassword = password_;
    }

  private:
    std::string password_;
};

void ListAndExtract(const std::string& archive, const std::string& password, bool folders) {
    const std::string out = fuzz::ScratchFolder() + "out";
    Answers answers(password);
    cUnzip reader;
    reader.SetReceiver(&answers);
    reader.SetZipFile(archive);
    try {
        reader.Directory();
        // Every other member, when there are several: the selection path too.
        if (reader.FileCount() > 1)
            for (long n = 2; n <= reader.FileCount(); n += 2)
                reader.SetFileSelected(n, false);
        reader.SetUnzipFolder(out);
        reader.SetUseFolderNames(folders);
        reader.SetOverwriteExisting(!folders);
        reader.Unzip();
    } catch (const Error&) {
    }
    fuzz::Remove(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string archive = fuzz::WriteInput("input.zip", data, size);
    ListAndExtract(archive, "", true);
    ListAndExtract(archive, "secret", false);
    return 0;
}
