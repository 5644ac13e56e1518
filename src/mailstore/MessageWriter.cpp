#include "mailstore/MessageWriter.h"

#include <cstdio>
#include <ctime>

namespace mailstow::mailstore {

void MboxQuoter::Feed(const char* data, std::size_t size, std::string& out) {
    static const char kFrom[] = "From ";
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (lineStart_) {
            pending_ += c;
            const std::size_t quotes = pending_.find_first_not_of('>');
            if (quotes == std::string::npos)
                continue; // only ">" so far
            const std::size_t rest = pending_.size() - quotes;
            if (rest <= 5 && pending_.compare(quotes, rest, kFrom, rest) == 0) {
                if (rest == 5) {
                    out += '>';
                    out += pending_;
                    pending_.clear();
                    lineStart_ = false;
                }
                continue;
            }
            out += pending_;
            lineStart_ = c == '\n';
            pending_.clear();
            continue;
        }
        out += c;
        if (c == '\n')
            lineStart_ = true;
    }
}

void MboxQuoter::Finish(std::string& out) {
    out += pending_;
    pending_.clear();
    lineStart_ = true;
}

namespace {

std::string AsctimeUtc(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &tt);
#else
    gmtime_r(&tt, &tm);
#endif
    // Windows' C library knows no %e: the day, padded with a blank, made here.
    char head[32], day[16], tail[32];
    std::strftime(head, sizeof head, "%a %b", &tm);
    std::snprintf(day, sizeof day, "%2d", tm.tm_mday);
    std::strftime(tail, sizeof tail, "%H:%M:%S %Y", &tm);
    return std::string(head) + " " + day + " " + tail;
}

class MboxWriter : public MessageWriter {
  public:
    bool BeginFolder(TargetDir& parent, const std::string& name, std::string& error) override {
        std::string used;
        file_ = parent.NewFile(name + ".mbox", used, error);
        return file_ != nullptr;
    }
    bool BeginMessage(const MessageMeta& meta, std::string&) override {
        quoter_ = MboxQuoter();
        out_ = "From MAILER-DAEMON " + AsctimeUtc(meta.unixTime) + "\n";
        last_ = '\n';
        return true;
    }
    bool Write(const char* data, std::size_t size) override {
        quoter_.Feed(data, size, out_);
        if (size)
            last_ = data[size - 1];
        return Flush(false);
    }
    bool EndMessage(std::string& error) override {
        quoter_.Finish(out_);
        if (last_ != '\n')
            out_ += '\n';
        out_ += '\n';
        if (!Flush(true)) {
            error = "cannot write the mailbox file";
            return false;
        }
        return true;
    }
    bool EndFolder(std::string& error) override {
        const bool ok = file_->Close();
        file_.reset();
        if (!ok)
            error = "cannot write the mailbox file";
        return ok;
    }

  private:
    bool Flush(bool all) {
        if (!all && out_.size() < (1u << 15))
            return true;
        const bool ok = file_->Write(out_.data(), out_.size());
        out_.clear();
        return ok;
    }
    std::unique_ptr<OutFile> file_;
    MboxQuoter quoter_;
    std::string out_;
    char last_ = '\n';
};

// Maildir and .eml: one file per message.
class FileEachWriter : public MessageWriter {
  public:
    explicit FileEachWriter(bool maildir) : maildir_(maildir) {}
    bool BeginFolder(TargetDir& parent, const std::string& name, std::string& error) override {
        dir_ = parent.SubDir(name, error);
        if (!dir_)
            return false;
        count_ = 0;
        if (maildir_) {
            cur_ = dir_->SubDir("cur", error);
            new_ = cur_ ? dir_->SubDir("new", error) : nullptr;
            auto tmp = new_ ? dir_->SubDir("tmp", error) : nullptr;
            if (!tmp)
                return false;
        }
        return true;
    }
    bool BeginMessage(const MessageMeta& meta, std::string& error) override {
        ++count_;
        char name[96];
        std::string used;
        if (maildir_) {
            std::snprintf(name, sizeof name, "%lld.M%u.mailstow%s",
                          static_cast<long long>(meta.unixTime), count_, meta.read ? ":2,S" : "");
            file_ = (meta.read ? cur_ : new_)->NewFile(name, used, error);
        } else {
            std::snprintf(name, sizeof name, "%05u.eml", count_);
            file_ = dir_->NewFile(name, used, error);
        }
        return file_ != nullptr;
    }
    bool Write(const char* data, std::size_t size) override { return file_->Write(data, size); }
    bool EndMessage(std::string& error) override {
        const bool ok = file_->Close();
        file_.reset();
        if (!ok)
            error = "cannot write a message file";
        return ok;
    }
    bool EndFolder(std::string&) override {
        cur_.reset();
        new_.reset();
        dir_.reset();
        return true;
    }

  private:
    bool maildir_;
    unsigned count_ = 0;
    std::unique_ptr<TargetDir> dir_, cur_, new_;
    std::unique_ptr<OutFile> file_;
};

std::string Escape(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\\' || c == ',' || c == ';') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            if (i + 1 < v.size() && v[i + 1] == '\n')
                ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            continue;
        } else {
            out += c;
        }
    }
    return out;
}

// Folds at 75 octets, never inside a UTF-8 sequence.
void Line(std::string& out, const std::string& line) {
    std::size_t at = 0;
    std::size_t room = 75;
    while (line.size() - at > room) {
        std::size_t cut = at + room;
        while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80)
            --cut;
        out.append(line, at, cut - at);
        out += "\r\n ";
        at = cut;
        room = 74;
    }
    out.append(line, at, std::string::npos);
    out += "\r\n";
}

} // namespace

std::unique_ptr<MessageWriter> MakeMessageWriter(ExportFormat format) {
    if (format == ExportFormat::Mbox)
        return std::make_unique<MboxWriter>();
    return std::make_unique<FileEachWriter>(format == ExportFormat::Maildir);
}

std::string VcardText(const std::vector<WabContact>& contacts) {
    std::string out;
    for (const WabContact& c : contacts) {
        std::string fn = c.displayName;
        if (fn.empty())
            fn = (c.givenName + " " + c.surname);
        if (fn == " ")
            fn = !c.email.empty() ? c.email : "Unnamed";
        Line(out, "BEGIN:VCARD");
        Line(out, "VERSION:3.0");
        Line(out, "FN:" + Escape(fn));
        if (c.group) {
            Line(out, "N:" + Escape(fn) + ";;;;");
            Line(out, "X-ADDRESSBOOKSERVER-KIND:group");
        } else {
            Line(out, "N:" + Escape(c.surname) + ";" + Escape(c.givenName) + ";;;");
        }
        std::vector<std::string> emails;
        if (!c.email.empty())
            emails.push_back(c.email);
        for (const std::string& e : c.emails)
            if (!e.empty() && e != c.email)
                emails.push_back(e);
        for (std::size_t i = 0; i < emails.size(); ++i)
            Line(out, std::string("EMAIL;TYPE=INTERNET") + (i == 0 ? ",PREF" : "") + ":" +
                          Escape(emails[i]));
        if (!c.company.empty())
            Line(out, "ORG:" + Escape(c.company));
        if (!c.businessPhone.empty())
            Line(out, "TEL;TYPE=WORK,VOICE:" + Escape(c.businessPhone));
        if (!c.homePhone.empty())
            Line(out, "TEL;TYPE=HOME,VOICE:" + Escape(c.homePhone));
        if (!c.mobilePhone.empty())
            Line(out, "TEL;TYPE=CELL:" + Escape(c.mobilePhone));
        if (!c.notes.empty())
            Line(out, "NOTE:" + Escape(c.notes));
        Line(out, "END:VCARD");
    }
    return out;
}

} // namespace mailstow::mailstore
