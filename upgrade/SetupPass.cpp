#include "upgrade/SetupPass.h"
#include "app/Main.h"
#include "pack/error.h"
#include "pack/package.h"
#include "pack/paths.h"
#include "pack/source.h"
#include "upgrade/ComServer.h"
#include "upgrade/Shortcuts.h"
#include "upgrade/UnInstall.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/system.h"

#include <memory>

namespace setupwork {

std::string DatabasePackPath(const std::string& installDir) { return installDir + "dbpack\\Lumbrix.VPT"; }

void WriteInstallKey(const std::string& installDir, const std::string& version) {
  win::RegKey key;
  // Without the key the product would not count as installed: a failure.
  if (LONG r = key.Create(HKEY_LOCAL_MACHINE, Main::ProductKey, KEY_ALL_ACCESS); r != ERROR_SUCCESS)
    throw win::Error("cannot create ProductKey", static_cast<DWORD>(r));
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"LDIR", installDir}, {"LVER", version}}) {
    if (LONG r = key.WriteString(name, value); r != ERROR_SUCCESS)
      throw win::Error(std::string("cannot write ") + name + " under ProductKey", static_cast<DWORD>(r));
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

// An entry's content goes to a temporary file beside its target and replaces
// the target in one step at Commit, so that a run stopped half-way through
// an entry leaves the old file as it was. A read-only target still refuses.
class ReplacingFile final : public pack::EntryWriter {
 public:
  explicit ReplacingFile(const std::string& path) : path_(path) {
    RefuseReadOnly(path);
    const std::string dir = pack::DirectoryPart(path, win::IsAnsiLeadByte);
    char temp[MAX_PATH + 1] = {};
    if (dir.empty()) throw win::Error("no target directory for " + path, ERROR_PATH_NOT_FOUND);
    if (!GetTempFileNameA(dir.c_str(), "stp", 0, temp)) win::ThrowLastError("cannot create a file in " + dir);
    temp_ = temp;
    file_.reset(CreateFileA(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
      DWORD err = GetLastError();
      DeleteFileA(temp_.c_str());
      throw win::Error("cannot create " + temp_, err);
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
    RefuseReadOnly(path_);
    if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING))
      win::ThrowLastError("cannot replace " + path_);
    temp_.clear();
  }

 private:
  std::string path_;
  std::string temp_;
  win::UniqueFile file_;
};

class Pass {
 public:
  Pass(Mode mode, ui::Thread& self, ProgressPage& page, std::string& currentFileText)
      : mode_(mode),
        self_(self),
        page_(page),
        current_(currentFileText),
        installDir_(Main::SetupState.InstallDir),
        config_(Main::ConfigPath()),
        record_(installDir_),
        where_(installDir_) {}

  void Run();
  const std::string& where() const { return where_; }

  // Hand-offs to the user-interface thread.
  void Hand(const std::function<void()>& fn) { self_.Synchronize(fn); }
  void ShowCurrentFile() { Hand([this] { page_.SetFileName(current_); }); }
  void ShowText(const std::string& text) { Hand([&] { page_.SetFileName(text); }); }

  void Record(const char* section, const std::string& key) {
    const std::string at = where_;
    where_ = record_.path();
    record_.Write(section, key);
    where_ = at;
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

  Mode mode_;
  ui::Thread& self_;
  ProgressPage& page_;
  std::string& current_;
  const std::string installDir_;
  const win::Profile config_;
  const UninstallRecord record_;
  std::string where_;
  std::string sourceDir_;
  pack::BaseDirs dirs_;
};

// What ExtractPackage reports, as the worker's hand-offs and records.
class PackageTarget final : public pack::ExtractTarget {
 public:
  PackageTarget(Pass& pass) : pass_(pass) {}
  void RecordFile(const std::string& path) override { pass_.Record(kFilesSection, path); }
  void ShowCurrentFile(const std::string& path) override {
    pass_.current_ = path;
    pass_.where_ = path;
    pass_.ShowCurrentFile();
  }
  void SetProgressMax(int64_t max) override { pass_.Hand([&] { pass_.page_.SetPackageMax(max); }); }
  void SetProgressPosition(int64_t pos) override { pass_.Hand([&] { pass_.page_.SetPackagePosition(pos); }); }
  void PassGate() override { pass_.self_.PassGate(); }
  std::unique_ptr<pack::EntryWriter> CreateFile(const std::string& path) override {
    return std::make_unique<ReplacingFile>(path);
  }

 private:
  Pass& pass_;
};

void Pass::Run() {
  ShowCurrentFile();  // the wizard emptied the text: this clears the label

  sourceDir_ = Main::SourceDir();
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
  where_ = std::string("HKEY_LOCAL_MACHINE\\") + Main::ProductKey;
  const std::string version = Main::SetupState.SysVersion;
  Hand([&] { WriteInstallKey(installDir_, version); });

  self_.PassGate();
  ShowText(mode_ == Mode::Upgrade ? kFinishingText : kMakingShortcutsText);
  self_.PassGate();
  const std::string group = Main::SetupState.ProgramGroup;
  Hand([&] { CreateShortcuts(config_, record_, installDir_, group, where_); });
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
    const std::string package = sourceDir_ + "\\" + config_.ReadNumbered("getfile", "file", k);
    const std::string target =
        pack::ExpandPlaceholders(config_.ReadNumbered("SetupFile", "file", k), pack::PlaceholderRules::All, dirs_);
    if (!win::DirectoryExists(target)) win::CreateDir(target);  // one level, not examined
    where_ = package;
    pack::FileSource source(package);
    PackageTarget reports(*this);
    // A file that is not a package is a failure like any other: a finished
    // page here would hide that the product is left incomplete.
    if (!pack::ExtractPackage(source, target, reports, win::IsAnsiLeadByte))
      throw pack::FormatError(pack::ErrorKind::NotPackage, "not a package file", 0, {}, package);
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
    const std::string source = sourceDir_ + "\\" + config_.ReadNumbered("Copyfile", "file", k);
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
  if (!win::CopyFileReplace(from, to)) win::ThrowLastError("cannot copy " + from + " to " + to);
  win::SetNormalAttributes(to);
}

}  // namespace

void RunSetupPass(Mode mode, ui::Thread& self, ProgressPage& page, std::string& currentFileText) {
  Pass pass(mode, self, page, currentFileText);
  try {
    pass.Run();
  } catch (const ui::ThreadTerminated&) {
    throw;  // the window is going away: nothing more to tell it
  } catch (...) {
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
  RunSetupPass(mode_, *this, page_, currentFileText_);
  // A quit question opened after the last step still keeps the finished
  // page back until it is answered.
  PassGate();
  Main::SetupState.SetupFinished = true;
}

}  // namespace setupwork
