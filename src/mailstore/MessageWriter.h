#pragma once

#include "mailstore/TargetDir.h"
#include "mailstore/WabReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Writes messages, each one's bytes exactly as stored, as mbox (mboxrd: a line
// that begins with any number of ">" and "From " gets one more ">"), as Maildir
// (read messages in cur/ with the flag S, unread ones in new/), or as one .eml
// file per message. Folders become folders below the target, named safely.
namespace mailstow::mailstore {

enum class ExportFormat { Mbox, Maildir, Eml };

struct MessageMeta {
    bool read = false;
    std::int64_t unixTime = 0; // when received; 0 when unknown
};

class MessageWriter {
  public:
    virtual ~MessageWriter() = default;
    // Opens the folder name inside parent (which the caller owns). False, with
    // the reason in error, when it cannot be made.
    virtual bool BeginFolder(TargetDir& parent, const std::string& name, std::string& error) = 0;
    virtual bool BeginMessage(const MessageMeta& meta, std::string& error) = 0;
    virtual bool Write(const char* data, std::size_t size) = 0;
    virtual bool EndMessage(std::string& error) = 0;
    virtual bool EndFolder(std::string& error) = 0;
};

std::unique_ptr<MessageWriter> MakeMessageWriter(ExportFormat format);

// The mboxrd form of a message's lines, fed in pieces of any size.
class MboxQuoter {
  public:
    void Feed(const char* data, std::size_t size, std::string& out);
    void Finish(std::string& out);

  private:
    bool lineStart_ = true;
    std::string pending_;
};

// One vCard 3.0 per contact and group: UTF-8, lines folded at 75 octets, values
// escaped.
std::string VcardText(const std::vector<WabContact>& contacts);

} // namespace mailstow::mailstore
