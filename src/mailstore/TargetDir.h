#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The export's target folder and the folders below it, each held open, so that
// every name is resolved inside the folder that was checked: a symbolic link put
// in the way is never followed, and no existing file is ever replaced.
namespace mailstow::mailstore {

class OutFile {
  public:
    virtual ~OutFile() = default;
    // Buffered; false once any write failed.
    bool Write(const char* data, std::size_t size);
    // Flushes and closes; false when any write failed.
    bool Close();

  protected:
    // The platform's part: write all of data (false when it cannot), and close the
    // file (called once).
    virtual bool WriteAll(const char* data, std::size_t size) = 0;
    virtual bool CloseFile() = 0;

  private:
    bool Flush();
    std::vector<char> buf_;
    bool ok_ = true;
    bool closed_ = false;
};

class TargetDir {
  public:
    virtual ~TargetDir() = default;
    // The folder name below this one, made when missing; an existing folder is
    // used (never through a link). Nothing on failure, error says why.
    virtual std::unique_ptr<TargetDir> SubDir(const std::string& name, std::string& error) = 0;
    // A new file; when name is taken, "stem (2).ext" and so on. used gets the name.
    std::unique_ptr<OutFile> NewFile(const std::string& name, std::string& used,
                                     std::string& error);
    virtual bool Exists(const std::string& name) = 0;

  protected:
    // A new file of exactly this name, never replacing one. Nothing when the name is
    // taken (taken set) or on another failure (error says why).
    virtual std::unique_ptr<OutFile> CreateNew(const std::string& name, bool& taken,
                                               std::string& error) = 0;
};

// The folder at path, made when missing (its parent must exist).
std::unique_ptr<TargetDir> OpenTargetDir(const std::string& path, std::string& error);

// A name that is safe as one file name on every system: no separators, no
// control or reserved characters, no "." or "..", no device names, not too long.
std::string SafeName(const std::string& name);

} // namespace mailstow::mailstore
