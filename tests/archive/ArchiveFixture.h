#pragma once

#include "archive/reader/cUnzip.h"
#include "archive/writer/cZip.h"
#include "support/ScratchTest.h"

#include <string>
#include <vector>

namespace mailstow::test {

// Records every writer event and answers from its fields.
struct ZipRecorder : ZipReceiver {
    std::vector<std::string> events; // "progress:MSG", "password:0", "comment", "cancel:NAME"
    std::vector<std::string> messages;
    std::string password;
    std::string comment;
    bool cancelPassword = false;
    bool cancelComment = false;
    std::string cancelAt; // member name whose Cancel event stops the run
    long maxPasswordLength = 0;

    void Cancel(const std::string& sMsg, bool& bCancel) override {
        events.push_back("cancel:" + sMsg);
        if (!cancelAt.empty() && sMsg == cancelAt)
            bCancel = true;
    }
    void PasswordRequest(std::string& sPassword, long lMax, bool bConfirm, bool& bCancel) override {
        events.push_back(std::string("password:") + (bConfirm ? "1" : "0"));
        maxPasswordLength = lMax;
        sPassword = password;
        bCancel = cancelPassword;
    }
    void CommentRequest(std::string& sComment, bool& bCancel) override {
        events.push_back("comment");
        sComment = comment;
        bCancel = cancelComment;
    }
    void Progress(long lCount, const std::string& sMsg) override {
        events.push_back("progress:" + sMsg);
        messages.push_back(sMsg);
        EXPECT_EQ(lCount, 1);
    }
};

// Records reader events; answers passwords from a queue (empty queue: cancel).
struct UnzipRecorder : UnzipReceiver {
    std::vector<std::string> passwords;
    size_t asked = 0;
    std::vector<std::string> messages;
    std::vector<std::string> overwrites;
    long overwriteAnswer = -1;
    std::string cancelAt;

    void Cancel(const std::string& sMsg, bool& bCancel) override {
        if (!cancelAt.empty() && sMsg == cancelAt)
            bCancel = true;
    }
    void OverwritePrompt(const std::string& sFile, long& eResponse) override {
        overwrites.push_back(sFile);
        if (overwriteAnswer >= 0)
            eResponse = overwriteAnswer;
    }
    void PasswordRequest(std::string& sPassword, bool& bCancel) override {
        if (asked < passwords.size())
            sPassword = passwords[asked];
        else
            bCancel = true;
        ++asked;
    }
    void Progress(long, const std::string& sMsg) override { messages.push_back(sMsg); }
    bool Said(const std::string& part) const {
        for (const auto& m : messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
};

class ArchiveFixture : public ScratchTest {
  protected:
    // Packs Dir()+folder into Dir()+archive the way the backup engine does.
    bool Pack(const std::string& folder, const std::string& archive, ZipRecorder& rec,
              bool encrypt);
    // Lists archive into u (fresh listing).
    void List(cUnzip& u, const std::string& archive, UnzipRecorder* rec = nullptr);
    // Every regular file below folder, as "rel/path" -> size and digest.
    static std::vector<std::pair<std::string, std::string>> Tree(const std::string& folder);
    static bool HaveTool(const std::string& name);
};

} // namespace mailstow::test
