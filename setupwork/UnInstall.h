// The uninstall record UnInstall.ini in the install directory: what the
// install and the upgrades put on the machine, one key with an empty value
// per record ("key="), written through the system's profile functions,
// each record at once or, for the many records of a package, in batches
// (RecordBatch) that leave the file exactly as one write per record would.
// A key that is already there keeps its place: a section never lists one
// item twice. The file is GBK whatever the system's code page (see
// win/profile.h): its bytes are those a Chinese system has always written.
#pragma once
#include "setupwork/RunLog.h"
#include "win/process.h"
#include "win/profile.h"
#include "win/text.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace setupwork {

// Section names, with the capitals they are written with.
inline constexpr const char* kDataFileSection = "datafile";
inline constexpr const char* kFilesSection = "files";
inline constexpr const char* kRegCommentSection = "RegComment";
inline constexpr const char* kProgramSection = "Program";
inline constexpr const char* kProgramsSection = "Programs";
inline constexpr const char* kDesktopSection = "Desktop";

inline constexpr const char* kUninstallFileName = "UnInstall.ini";

// The records name paths under the install directory, so a directory whose
// name GBK cannot hold could never be recorded: the chooser and /D= refuse
// it with this text, and a run stops on it before it changes anything.
inline bool RecordCanHold(const std::string& installDir) { return win::FitsGbk(installDir); }
inline constexpr const char* kDirOutsideGbkText = "安装路径中含有无法记录的字符,请选择其他路径。";

class UninstallRecord {
 public:
  // installDir ends with a backslash (InstallDir, or LDIR for the removal).
  // beforeWrite: called before each write (a run counts its changes).
  explicit UninstallRecord(const std::string& installDir, std::function<void()> beforeWrite = {})
      : profile_(installDir + kUninstallFileName), beforeWrite_(std::move(beforeWrite)) {}
  const std::string& path() const { return profile_.path(); }

  // One record; raises win::Error when it cannot be written (the install
  // directory is missing or not writable).
  void Write(const std::string& section, const std::string& key) const {
    if (beforeWrite_) beforeWrite_();
    profile_.WriteRecord(section, key);
    if (LogOn()) LogRecord(section, key);
  }
  // Records of one section in one write; the file ends as after one Write
  // per key in order.
  void WriteAll(const std::string& section, const std::vector<std::string>& keys) const {
    if (keys.empty()) return;
    if (beforeWrite_) beforeWrite_();
    profile_.WriteRecords(section, keys);
    if (LogOn())
      for (const std::string& key : keys) LogRecord(section, key);
  }

  // Records of one section that go, in one write.
  void RemoveAll(const std::string& section, const std::vector<std::string>& keys) const {
    if (keys.empty()) return;
    if (beforeWrite_) beforeWrite_();
    profile_.DeleteKeys(section, keys);
    if (LogOn())
      for (const std::string& key : keys) Log("record removed [" + section + "] " + key + " from " + path());
  }

  // The key names of a section in file order, listed through a 16384-byte
  // buffer: names past its end are not listed. Empty for a missing file.
  std::vector<std::string> KeyNames(const std::string& section) const { return profile_.KeyNames(section); }
  // Every key name of a section, however many.
  std::vector<std::string> AllKeyNames(const std::string& section) const { return profile_.AllKeyNames(section); }

 private:
  void LogRecord(const std::string& section, const std::string& key) const {
    Log("record [" + section + "] " + key + " in " + path());
  }

  win::Profile profile_;
  std::function<void()> beforeWrite_;
};

// When a batch of records is written at the latest.
struct BatchLimits {
  size_t records = 1000;
  ULONGLONG ms = 2000;
};

// The records of one section gathered and written a batch at a time: each
// profile write rewrites the whole file, so one write per record costs in
// proportion to the records before it. The first record of a batch is
// written at once, so that a record file that cannot be written stops the
// run where one write per record would; the rest when the owner flushes,
// when the batch holds limits.records, or at the first Add or FlushIfDue
// after the batch has been open limits.ms. With limits.records = 1 every
// record is one write of its own. What is pending is lost unless the owner
// flushes it before anything else is written to the file.
class RecordBatch {
 public:
  RecordBatch(const UninstallRecord& record, std::string section, BatchLimits limits)
      : record_(record), section_(std::move(section)), limits_(limits) {}

  void Add(const std::string& key) {
    if (!open_) {
      record_.Write(section_, key);
      open_ = true;
      since_ = win::TickCount();
    } else {
      pending_.push_back(key);
    }
    FlushIfDue();
  }
  void FlushIfDue() {
    if (open_ && (1 + pending_.size() >= limits_.records || win::TickCount() - since_ >= limits_.ms)) Flush();
  }
  // Raises win::Error when the records cannot be written; they are dropped.
  void Flush() {
    open_ = false;
    std::vector<std::string> keys;
    keys.swap(pending_);
    record_.WriteAll(section_, keys);
  }

 private:
  const UninstallRecord& record_;
  const std::string section_;
  const BatchLimits limits_;
  std::vector<std::string> pending_;
  bool open_ = false;
  ULONGLONG since_ = 0;
};

}  // namespace setupwork
