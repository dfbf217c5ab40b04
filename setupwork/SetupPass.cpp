#include "setupwork/SetupPass.h"
#include "pack/error.h"
#include "pack/package.h"
#include "pack/paths.h"
#include "pack/source.h"
#include "setupwork/ComServer.h"
#include "setupwork/ExitCode.h"
#include "setupwork/ProductKey.h"
#include "setupwork/RunLog.h"
#include "setupwork/SetupFolderFault.h"
#include "setupwork/Shortcuts.h"
#include "setupwork/UnInstall.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/system.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace setupwork {

std::string DatabasePackPath(const std::string& installDir) { return installDir + "dbpack\\Lumbrix.VPT"; }

void WriteInstallKey(const std::string& installDir, const std::string& version) {
  win::RegKey key;
  // Without the key the product would not count as installed: a failure.
  if (LONG r = key.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS); r != ERROR_SUCCESS)
    throw win::Error("cannot create ProductKey", static_cast<DWORD>(r));
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"LDIR", installDir}, {"LVER", version}}) {
    if (LONG r = key.WriteString(name, value); r != ERROR_SUCCESS)
      throw win::Error(std::string("cannot write ") + name + " under ProductKey", static_cast<DWORD>(r));
    Log(std::string("registry HKEY_LOCAL_MACHINE\\") + kProductKey + " " + name + "=" + value);
  }
}

namespace {

// A read-only file is not replaced: the rename that replaces a target would
// otherwise go over it where the file system lets it (as Wine's does).
void RefuseReadOnly(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
    throw win::Error("cannot replace the read-only file " + path, ERROR_ACCESS_DENIED);
}

// A folder of the run's own inside a package's target directory, which
// holds the entry being written. A new name in a folder costs a search of
// that folder (Wine looks names up without regard to case by reading the
// folder), so a temporary name beside each target would make a package of
// many files cost in proportion to their square; this folder holds one
// file at a time. Being inside the target directory, it is on the target's
// volume and the move is a rename. Made at the first entry, removed with
// whatever it holds when the package is done or the run stops.
class StagingFolder {
 public:
  explicit StagingFolder(std::string targetDir) : targetDir_(std::move(targetDir)) {}
  ~StagingFolder() {
    if (path_.empty()) return;
    DeleteFileA(TempFile().c_str());
    RemoveDirectoryA(path_.c_str());
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // The one temporary file's path; the folder is made on first use.
  std::string TempFile() {
    if (path_.empty()) Create();
    return path_ + "\\entry.tmp";
  }

 private:
  void Create() {
    if (targetDir_.empty()) throw win::Error("no target directory", ERROR_PATH_NOT_FOUND);
    const std::string base = "~setup" + std::to_string(GetCurrentProcessId()) + "-";
    for (int n = 1;; ++n) {
      const std::string path = pack::JoinPath(targetDir_, base + std::to_string(n) + ".tmp", win::IsAnsiLeadByte);
      if (CreateDirectoryA(path.c_str(), nullptr)) {
        path_ = path;
        return;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS || n == 100)
        win::ThrowLastError("cannot create a folder in " + targetDir_);
    }
  }

  const std::string targetDir_;
  std::string path_;
};

// An entry's content goes to the staging folder's file and replaces the
// target in one step at Commit, so that a run stopped half-way through an
// entry leaves the old file as it was and never a part of the new one under
// the target's name. A read-only target still refuses.
class ReplacingFile final : public pack::EntryWriter {
 public:
  ReplacingFile(const std::string& path, StagingFolder& staging) : path_(path) {
    if (pack::DirectoryPart(path, win::IsAnsiLeadByte).empty())
      throw win::Error("no target directory for " + path, ERROR_PATH_NOT_FOUND);
    temp_ = staging.TempFile();
    file_.reset(CreateFileA(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
      DWORD err = GetLastError();
      temp_.clear();
      throw win::Error("cannot create a file for " + path_, err);
    }
  }
  ~ReplacingFile() override {
    if (temp_.empty()) return;
    file_.reset();
    DeleteFileA(temp_.c_str());
  }
  void Write(const void* data, size_t n) override {
    DWORD written = 0;
    if (!WriteFile(file_.get(), data, static_cast<DWORD>(n), &written, nullptr) || written != n)
      win::ThrowLastError("cannot write " + path_);
  }
  void Commit() override {
    HANDLE h = file_.release();
    if (!CloseHandle(h)) win::ThrowLastError("cannot write " + path_);
    // A new target takes the move alone; only one that exists is looked at
    // (a look-up of a missing name costs as much as the move).
    if (!MoveFileExA(temp_.c_str(), path_.c_str(), 0)) {
      const DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw win::Error("cannot replace " + path_, err);
      RefuseReadOnly(path_);
      if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING))
        win::ThrowLastError("cannot replace " + path_);
    }
    temp_.clear();
  }

 private:
  std::string path_;
  std::string temp_;
  win::UniqueFile file_;
};

// What the log says of a package: its entries and bytes as they are written.
struct PackageTally {
  int64_t entries = 0;
  uint64_t bytes = 0;
};

// An entry's writer as the log sees it: each file once it is in place.
// Only a run with a log pays for it.
class LoggedFile final : public pack::EntryWriter {
 public:
  LoggedFile(std::unique_ptr<pack::EntryWriter> inner, std::string path, PackageTally& tally)
      : inner_(std::move(inner)), path_(std::move(path)), tally_(tally) {}
  void Write(const void* data, size_t n) override {
    inner_->Write(data, n);
    bytes_ += n;
  }
  void Commit() override {
    inner_->Commit();
    ++tally_.entries;
    tally_.bytes += bytes_;
    Log("file " + path_);
  }

 private:
  std::unique_ptr<pack::EntryWriter> inner_;
  const std::string path_;
  PackageTally& tally_;
  uint64_t bytes_ = 0;
};

// How long a package's progress may wait for the next hand-off.
constexpr ULONGLONG kProgressLagMs = 100;

class Pass {
 public:
  Pass(const SetupParams& params, ui::Thread& self, ProgressPage& page, std::string& currentFileText,
       BatchLimits limits)
      : params_(params),
        mode_(params.mode),
        self_(self),
        page_(page),
        current_(currentFileText),
        installDir_(params.installDir),
        config_(params.configPath),
        record_(installDir_),
        entries_(record_, kFilesSection, limits),
        where_(installDir_) {}

  void Run();
  const std::string& where() const { return where_; }

  // Hand-offs to the user-interface thread. Each first applies the package
  // progress that is waiting, in the order it came.
  void Hand(const std::function<void()>& fn) {
    std::vector<ProgressStep> steps;
    steps.swap(progress_);
    self_.Synchronize([&] {
      for (const ProgressStep& step : steps) {
        if (step.max) page_.SetPackageMax(step.value);
        else page_.SetPackagePosition(step.value);
      }
      fn();
    });
    handed_ = GetTickCount64();
  }
  void ShowCurrentFile() { Hand([this] { page_.SetFileName(current_); }); }
  void ShowText(const std::string& text) { Hand([&] { page_.SetFileName(text); }); }
  // The package bar's maximum and position change at every entry; they go
  // with the next hand-off (the next entry's name) unless that is more than
  // kProgressLagMs in coming, so a small entry costs one hand-off, not three.
  void Progress(bool max, int64_t value) {
    progress_.push_back({max, value});
    ProgressIfDue();
  }
  void ProgressIfDue() {
    if (!progress_.empty() && GetTickCount64() - handed_ >= kProgressLagMs) Hand([] {});
  }

  void Record(const char* section, const std::string& key) {
    FlushEntries();  // the entries' records come first, and no other section is written between
    const std::string at = where_;
    where_ = record_.path();
    record_.Write(section, key);
    where_ = at;
  }
  void RecordEntry(const std::string& path) {
    const std::string at = where_;
    where_ = record_.path();
    entries_.Add(path);
    where_ = at;
  }
  void FlushEntries() {
    const std::string at = where_;
    where_ = record_.path();
    entries_.Flush();
    where_ = at;
  }
  // Whatever ended the run, the records of the entries done so far are
  // written before it says where it stopped; the first error is the one
  // worth keeping.
  void FlushEntriesAfterError() {
    const std::string at = where_;
    try {
      entries_.Flush();
    } catch (...) {
    }
    where_ = at;
  }
  // Between entries and between blocks: a batch that is due is written, and
  // all of it before the worker waits while held.
  void PassGate() {
    const std::string at = where_;
    where_ = record_.path();
    if (self_.Held()) entries_.Flush();
    else entries_.FlushIfDue();
    where_ = at;
    ProgressIfDue();
    self_.PassGate();
  }

 private:
  friend class PackageTarget;

  bool UpgradeOverDatabase() const {
    return mode_ == Mode::Upgrade && win::FileExists(DatabasePackPath(installDir_));
  }
  void RecordDataFiles();
  void ExpandPackages();
  void RegisterServers();
  void CopyLooseFiles();
  void CopyLooseFile(const std::string& from, const std::string& to);

  const SetupParams& params_;
  Mode mode_;
  ui::Thread& self_;
  ProgressPage& page_;
  std::string& current_;
  const std::string installDir_;
  const win::Profile config_;
  const UninstallRecord record_;
  RecordBatch entries_;  // the "files" records of package entries
  struct ProgressStep {
    bool max;
    int64_t value;
  };
  std::vector<ProgressStep> progress_;
  ULONGLONG handed_ = 0;
  std::string where_;
  pack::BaseDirs dirs_;
};

// What ExtractPackage reports, as the worker's hand-offs and records.
class PackageTarget final : public pack::ExtractTarget {
 public:
  PackageTarget(Pass& pass, StagingFolder& staging, PackageTally& tally)
      : pass_(pass), staging_(staging), tally_(tally) {}
  void RecordFile(const std::string& path) override { pass_.RecordEntry(path); }
  void ShowCurrentFile(const std::string& path) override {
    pass_.current_ = path;
    pass_.where_ = path;
    pass_.ShowCurrentFile();
  }
  void SetProgressMax(int64_t max) override { pass_.Progress(true, max); }
  void SetProgressPosition(int64_t pos) override { pass_.Progress(false, pos); }
  void PassGate() override { pass_.PassGate(); }
  std::unique_ptr<pack::EntryWriter> CreateFile(const std::string& path) override {
    auto file = std::make_unique<ReplacingFile>(path, staging_);
    if (!LogOn()) return file;
    return std::make_unique<LoggedFile>(std::move(file), path, tally_);
  }

 private:
  Pass& pass_;
  StagingFolder& staging_;
  PackageTally& tally_;
};

void Pass::Run() {
  ShowCurrentFile();  // the wizard emptied the text: this clears the label

  dirs_ = {installDir_, win::WindowsDir(), win::SystemDir()};
  if (!win::DirectoryExists(installDir_)) {
    // The outcome is not examined: a missing directory shows at the first record.
    if (mode_ == Mode::Install) win::CreateDirTree(installDir_);
    else win::CreateDir(installDir_);
  }

  RecordDataFiles();
  ExpandPackages();
  RegisterServers();
  CopyLooseFiles();

  // The gate comes again after each status text: a hold asked for while the
  // text was on its way stops the worker before the step, not after it.
  self_.PassGate();
  ShowText(mode_ == Mode::Upgrade ? kFinishingText : kWritingKeyText);
  self_.PassGate();
  where_ = std::string("HKEY_LOCAL_MACHINE\\") + kProductKey;
  Hand([&] { WriteInstallKey(installDir_, params_.version); });

  self_.PassGate();
  ShowText(mode_ == Mode::Upgrade ? kFinishingText : kMakingShortcutsText);
  self_.PassGate();
  Hand([&] { CreateShortcuts(config_, record_, installDir_, params_.programGroup, where_); });
}

void Pass::RecordDataFiles() {
  if (UpgradeOverDatabase()) return;
  const int count = config_.CountKeys("datafile");
  for (int k = 1; k <= count; ++k)
    Record(kDataFileSection,
           pack::ExpandPlaceholders(config_.ReadNumbered("datafile", "file", k), pack::PlaceholderRules::AppOnly, dirs_));
}

void Pass::ExpandPackages() {
  const int count = config_.CountKeys("getfile");
  Hand([&] { page_.SetPackagesMax(count); });
  for (int k = 1; k <= count; ++k) {
    self_.PassGate();
    Hand([&] { page_.StepPackages(); });
    const std::string package = params_.sourceDir + "\\" + config_.ReadNumbered("getfile", "file", k);
    const std::string target =
        pack::ExpandPlaceholders(config_.ReadNumbered("SetupFile", "file", k), pack::PlaceholderRules::All, dirs_);
    if (!win::DirectoryExists(target)) win::CreateDir(target);  // one level, not examined
    where_ = package;
    if (LogOn()) Log("package " + package + " into " + target);
    const ULONGLONG began = GetTickCount64();
    PackageTally tally;
    pack::FileSource source(package);
    StagingFolder staging(target);
    PackageTarget reports(*this, staging, tally);
    // A file that is not a package is a failure like any other: a finished
    // page here would hide that the product is left incomplete.
    if (!pack::ExtractPackage(source, target, reports, win::IsAnsiLeadByte))
      throw pack::FormatError(pack::ErrorKind::NotPackage, "not a package file", 0, {}, package);
    FlushEntries();
    if (LogOn()) {
      char seconds[32];
      std::snprintf(seconds, sizeof(seconds), "%.3f", static_cast<double>(GetTickCount64() - began) / 1000);
      Log("package done " + package + ": " + std::to_string(tally.entries) + " entries, " +
          std::to_string(tally.bytes) + " bytes, " + seconds + " s");
    }
  }
}

void Pass::RegisterServers() {
  const int count = config_.CountKeys("regcomment");
  for (int k = 1; k <= count; ++k) {
    const std::string server =
        pack::ExpandPlaceholders(config_.ReadNumbered("regcomment", "name", k), pack::PlaceholderRules::All, dirs_);
    RegisterServer(server, dirs_.systemDir, record_, where_);
  }
}

void Pass::CopyLooseFiles() {
  const int count = config_.CountKeys("Copyfile");
  for (int k = 1; k <= count; ++k) {
    self_.PassGate();
    const std::string source = params_.sourceDir + "\\" + config_.ReadNumbered("Copyfile", "file", k);
    const std::string target =
        pack::ExpandPlaceholders(config_.ReadNumbered("orderFile", "file", k), pack::PlaceholderRules::All, dirs_);
    where_ = target;
    ShowText(target);
    // An upgrade over an installed database keeps the installed copies;
    // they are listed all the same.
    if (!UpgradeOverDatabase()) CopyLooseFile(source, target);
    Record(kFilesSection, target);
  }
}

void Pass::CopyLooseFile(const std::string& from, const std::string& to) {
  // The system refuses to copy over a read-only, hidden or system file.
  if (win::FileExists(to)) win::SetNormalAttributes(to);
  if (!win::CopyFileReplace(from, to)) {
    const DWORD err = GetLastError();
    // A source that cannot be read is the setup folder's fault, not the target's.
    win::UniqueFile source(CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!source) throw SetupFolderFault("cannot read the loose file " + from, GetLastError());
    throw win::Error("cannot copy " + from + " to " + to, err);
  }
  win::SetNormalAttributes(to);
  Log("file " + to);
}

}  // namespace

void RunSetupPass(const SetupParams& params, ui::Thread& self, ProgressPage& page, std::string& currentFileText,
                  BatchLimits limits) {
  const Mode mode = params.mode;
  Pass pass(params, self, page, currentFileText, limits);
  try {
    pass.Run();
  } catch (const ui::ThreadTerminated&) {
    pass.FlushEntriesAfterError();
    throw;  // the window is going away: nothing more to tell it
  } catch (...) {
    pass.FlushEntriesAfterError();
    LogRunFailure(std::current_exception(), pass.where());
    const std::string text = (mode == Mode::Upgrade ? kUpgradeStoppedText : kInstallStoppedText) + pass.where();
    try {
      pass.ShowText(text);
    } catch (...) {
      // The original error is the one worth keeping.
    }
    throw;
  }
}

void SetupWorker::Execute() {
  try {
    RunSetupPass(params_, *this, page_, currentFileText_, limits_);
    // A quit question opened after the last step still keeps the finished
    // page back until it is answered.
    PassGate();
  } catch (const ui::ThreadTerminated&) {
    throw;  // the window went away: the user's quit, not the run's outcome
  } catch (...) {
    NoteRunOutcome(ExitCodeOf(std::current_exception()));
    throw;
  }
  NoteRunOutcome(ExitCode::Ok);
  finished_ = true;
}

}  // namespace setupwork
