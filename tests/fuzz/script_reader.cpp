// An auto-backup script read from its file, and written back.
#include "fuzz_scratch.h"

#include "autobackup/ScriptCFG.h"
#include "util/Error.h"
#include "util/Prompter.h"

using namespace mailstow;

namespace {

// Answers every box with its default and every dialog with a cancel.
class QuietPrompter : public Prompter {
  public:
    Answer MessageBox(const std::string&, Buttons, Icon, const std::string&,
                      DefaultButton) override {
        return Answer::OK;
    }
    std::optional<std::string> OpenFile(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> SaveFile(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> Password(const std::string&) override { return std::nullopt; }
    void Yield() override {}
    void Pause(int) override {}
    void SetBusy(bool) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QuietPrompter prompter;
    const std::string file = fuzz::WriteInput("script.oes", data, size);
    ScriptCFG script(prompter);
    try {
        if (script.ReadScriptFile(file))
            script.WriteScriptFile(fuzz::ScratchFolder() + "again.oes");
    } catch (const Error&) {
    }
    return 0;
}
