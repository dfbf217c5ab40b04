#include "setupwork/SetupPass.h"
#include "pack/error.h"
#include "pack/obsolete.h"
#include "pack/package.h"
#include "pack/paths.h"
#include "pack/source.h"
#include "setupwork/ComServer.h"
#include "setupwork/ConfigPlan.h"
#include "setupwork/ExitCode.h"
#include "setupwork/ProductKey.h"
#include "setupwork/RunFailure.h"
#include "setupwork/RunLog.h"
#include "setupwork/SetupFolderFault.h"
#include "setupwork/Shortcuts.h"
#include "setupwork/UnInstall.h"
#include "setupwork/StateFolder.h"
#include "setupwork/UninstallEntry.h"
#include "setupwork/Where.h"
#include "win/error.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/handles.h"
#include "win/path.h"
#include "win/process.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/replacing_file.h"
#include "win/text.h"
#include "win/zone.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace setupwork {

std::string DatabasePackPath(const std::string& installDir, const pack::PlanSystem& system) {
  return installDir + pack::DatabasePackOf(system);
}

void WriteInstallKey(const ProductIdentity& product, const std::string& installDir, const std::string& version,
                     RunJournal& journal) {
  const std::string key = product.ProductKey();
  // Without the key the product would not count as installed: a failure.
  journal.CreateKey(HKEY_LOCAL_MACHINE, key);
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string&>{"LDIR", installDir}, {"LVER", version}}) {
    journal.SetString(HKEY_LOCAL_MACHINE, key, name, value);
    Log("registry HKEY_LOCAL_MACHINE\\" + key + " " + name + "=" + value);
  }
}

namespace {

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
  StagingFolder(std::string targetDir, RunJournal& journal) : targetDir_(std::move(targetDir)), journal_(journal) {}
  ~StagingFolder() {
    if (!path_.empty()) win::RemoveDir(path_);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // The folder, made on first use.
  const std::string& Path() {
    if (path_.empty()) Create();
    return path_;
  }

 private:
  void Create() {
    if (targetDir_.empty()) throw win::Error("no target directory", ERROR_PATH_NOT_FOUND);
    const std::string base = "~setup" + std::to_string(win::ProcessId()) + "-";
    for (int n = 1;; ++n) {
      const std::string path = win::JoinPath(targetDir_, base + std::to_string(n) + ".tmp");
      if (journal_.MakeTempFolder(path)) {
        path_ = path;
        return;
      }
      if (n == 100) throw win::Error("cannot create a folder in " + targetDir_, ERROR_ALREADY_EXISTS);
    }
  }

  const std::string targetDir_;
  RunJournal& journal_;
  std::string path_;
};

// An entry's content goes to a file in the staging folder and replaces the
// target in one step at Commit, so that a run stopped half-way through an
// entry leaves the old file as it was and never a part of the new one under
// the target's name. The journal puts it in place (a read-only target still
// refuses) and keeps the old one until the run is done.
class EntryFile final : public pack::EntryWriter {
 public:
  EntryFile(const std::string& path, StagingFolder& staging, RunJournal& journal)
      : path_(path), journal_(journal), file_(path, StagingFor(path, staging)) {
    if (!file_.Create()) win::ThrowLastError("cannot create a file for " + path_);
  }
  void Write(const void* data, size_t n) override {
    if (!file_.Write(data, n)) win::ThrowLastError("cannot write " + path_);
  }
  // Moved while still open: the journal closes it, once flushed, off this
  // thread (a failed write that shows only then fails the commit).
  void Commit() override {
    journal_.PlaceFile(file_.tempPath(), path_, &file_.open());
    file_.Release();
  }

 private:
  // An entry without a directory is refused before anything is made.
  static const std::string& StagingFor(const std::string& path, StagingFolder& staging) {
    if (win::FolderPart(path).empty())
      throw win::Error("no target directory for " + path, ERROR_PATH_NOT_FOUND);
    return staging.Path();
  }

  std::string path_;
  RunJournal& journal_;
  win::ReplacingFile file_;
};

// Package entry names are GBK; the paths the pass writes are UTF-8. A name
// that is not GBK is refused rather than written under a guessed name.
std::string GbkEntryName(const std::string& stored) {
  if (std::optional<std::string> name = win::FromGbkStrict(stored)) return *name;
  throw pack::FormatError(pack::ErrorKind::BadName, "the name is not GBK text", 0, stored);
}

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
  Pass(const SetupParams& params, win::Thread& self, ProgressPage& page, std::string& currentFileText,
       BatchLimits limits, const seams::Pass& seams)
      : params_(params),
        seams_(seams),
        mode_(params.mode),
        self_(self),
        page_(page),
        current_(currentFileText),
        installDir_(params.installDir),
        record_(installDir_, [this] { journal_->Step(); }),
        entries_(record_, kFilesSection, limits),
        where_(installDir_) {}

  void Run();
  const std::string& where() const { return where_.Place(); }
  // Undoes what the run did so far; empty report when it had not begun.
  FinishReport RollBack() { return journal_ ? journal_->RollBack() : FinishReport{}; }

  // Hand-offs to the user-interface thread. Each first applies the package
  // progress that is waiting, in the order it came.
  void Hand(const std::function<void()>& fn) {
    std::vector<ProgressStep> steps;
    steps.swap(progress_);
    const int64_t overall = OverallPosition();
    self_.Synchronize([&] {
      for (const ProgressStep& step : steps) {
        if (step.max) page_.SetPackageMax(step.value);
        else page_.SetPackagePosition(step.value);
      }
      if (overall != shownOverall_) page_.SetPackagesPosition(overall);
      shownOverall_ = overall;
      fn();
    });
    handed_ = win::TickCount();
  }
  // An entry's name goes to the page at most once per nameMs_: a hand-off
  // is two round trips to the wineserver, a fifth of a small file's cost,
  // and a label that changes ten times a second looks no different. The
  // name still waiting goes with the next due hand-off, at the latest at the
  // package's end.
  void ShowEntry(const std::string& path) {
    entryName_ = path;
    namePending_ = true;
    if (win::TickCount() - handed_ >= nameMs_) ShowPendingEntry();
  }
  void ShowPendingEntry() {
    if (!namePending_) return;
    namePending_ = false;
    Hand([this] {
      current_ = entryName_;
      page_.SetFileName(current_);
    });
  }
  void ShowOutcome(const std::string& text) {
    Hand([&] { page_.SetOutcome(text); });
  }
  void ShowText(const std::string& text) {
    Hand([&] { page_.SetFileName(text); });
  }
  // The package bar's maximum and position change at every entry; they go
  // with the next hand-off (the next entry's name) unless that is more than
  // kProgressLagMs in coming, so a small entry costs one hand-off, not three.
  void Progress(bool max, int64_t value) {
    progress_.push_back({max, value});
    ProgressIfDue();
  }
  void ProgressIfDue() {
    const ULONGLONG since = win::TickCount() - handed_;
    if (namePending_ && since >= nameMs_) ShowPendingEntry();
    else if (!progress_.empty() && since >= kProgressLagMs) Hand([] {});
  }

  void Record(const char* section, const std::string& key) {
    FlushEntries();  // the entries' records come first, and no other section is written between
    const Where::At at(where_, record_.path());
    record_.Write(section, key);
  }
  void RecordEntry(const std::string& path) {
    const Where::At at(where_, record_.path());
    entries_.Add(path);
  }
  void FlushEntries() {
    const Where::At at(where_, record_.path());
    entries_.Flush();
  }
  // Whatever ended the run, the records of the entries done so far are
  // written before it says where it stopped; the first error is the one
  // worth keeping, and so is its place.
  void FlushEntriesAfterError() {
    try {
      entries_.Flush();
    } catch (...) {
    }
  }
  // Between entries and between blocks: a batch that is due is written, and
  // all of it before the worker waits while held.
  void PassGate() {
    if (self_.Held() && journal_) journal_->PlaceDeferred();
    {
      const Where::At at(where_, record_.path());
      if (self_.Held()) entries_.Flush();
      else entries_.FlushIfDue();
    }
    ProgressIfDue();
    self_.PassGate();
  }

 private:
  friend class PackageTarget;

  bool UpgradeOverDatabase() const {
    return mode_ == Mode::Upgrade && win::FileExists(DatabasePackPath(installDir_, plan_.system));
  }
  void RecordDataFiles();
  std::optional<std::vector<std::string>> NewVersionFiles() const;
  void RemoveObsoleteFiles();
  void ExpandPackages();
  void RegisterServers();
  void CopyLooseFiles();
  void CopyLooseFile(const std::string& member, const std::string& to);
  // A loose file of a checked setup: written like a package's entry, and
  // put in place only once its bytes match the table.
  void WriteCheckedFile(const std::string& member, const std::string& to);
  // A caller that names no source has the setup folder read as it is.
  const SetupSource& Source() const { return params_.source ? *params_.source : folderSource_; }

  const SetupParams& params_;
  const seams::Pass& seams_;
  const SetupSource folderSource_{params_.sourceDir};
  Mode mode_;
  win::Thread& self_;
  ProgressPage& page_;
  std::string& current_;
  const std::string installDir_;
  std::unique_ptr<RunJournal> journal_;  // from the start of Run
  // What the configuration says, its placeholders expanded: from the start
  // of Run.
  pack::SetupPlan plan_;
  const UninstallRecord record_;
  RecordBatch entries_;  // the "files" records of package entries
  struct ProgressStep {
    bool max;
    int64_t value;
  };
  std::vector<ProgressStep> progress_;
  // The whole run's bar: package bytes done, the package being read, and
  // the share of the steps after the packages (a tenth of the bytes).
  int64_t packageBytesDone_ = 0;
  int64_t afterPackages_ = 0;
  int64_t afterPackagesShare_ = 0;
  int64_t packageRead_ = 0;  // of the package being expanded: its bytes up to the last block written
  int64_t shownOverall_ = -1;
  int64_t OverallPosition() const {
    return packageBytesDone_ + packageRead_ + afterPackages_;
  }
  ULONGLONG nameMs_ = 0;   // the page's, read in the first hand-off
  std::string entryName_;  // the worker's; current_ is changed in hand-offs only
  bool namePending_ = false;
  ULONGLONG handed_ = 0;
  Where where_;  // the install directory before the first step names another place
  pack::BaseDirs dirs_;
};

// What ExtractPackage reports, as the worker's hand-offs and records.
class PackageTarget final : public pack::ExtractTarget {
 public:
  PackageTarget(Pass& pass, StagingFolder& staging, PackageTally& tally)
      : pass_(pass), staging_(staging), tally_(tally) {}
  void RecordFile(const std::string& path) override { pass_.RecordEntry(path); }
  void ShowCurrentFile(const std::string& path) override {
    pass_.where_.MoveTo(path);
    pass_.ShowEntry(path);
  }
  void SetProgressMax(int64_t max) override { pass_.Progress(true, max); }
  void SetProgressPosition(int64_t pos) override { pass_.Progress(false, pos); }
  void PassGate() override { pass_.PassGate(); }
  void ReadUpTo(uint64_t offset) override { pass_.packageRead_ = static_cast<int64_t>(offset); }
  std::unique_ptr<pack::EntryWriter> CreateFile(const std::string& path) override {
    auto file = std::make_unique<EntryFile>(path, staging_, *pass_.journal_);
    if (!LogOn()) return file;
    return std::make_unique<LoggedFile>(std::move(file), path, tally_);
  }

 private:
  Pass& pass_;
  StagingFolder& staging_;
  PackageTally& tally_;
};

void Pass::Run() {
  Hand([this] {
    page_.SetFileName(current_);  // the wizard emptied the text: this clears the label
    nameMs_ = page_.EntryNameIntervalMs();
  });

  dirs_ = {installDir_, win::WindowsDir(), win::SystemDir()};
  // A recorded directory (LDIR) may come from elsewhere: one that
  // UnInstall.ini cannot name stops the run before anything is changed.
  if (!RecordCanHold(installDir_)) throw win::Error(kDirOutsideGbkText, ERROR_NO_UNICODE_TRANSLATION);
  // What the next elevated run trusts goes where only administrators can
  // write, whatever the install directory: a state folder that fails the
  // check stops the run before it changes anything.
  {
    const Where::At at(where_, params_.stateDir);
    if (const DWORD err = PrepareStateFolder(params_.stateDir))
      throw win::Error(kStateFolderUnsafeText + params_.stateDir, err);
  }
  JournalOptions options = seams_.journal;
  options.journalDir = params_.stateDir;
  {
    // Makes the install directory when it is missing (every level for an
    // install, one for an upgrade); one that cannot be made shows at the
    // journal or, without one, at the first record.
    const Where::At at(where_, params_.stateDir + kJournalFileName);
    journal_ = std::make_unique<RunJournal>(installDir_, params_.journalMarker, mode_ == Mode::Install,
                                            mode_ == Mode::Upgrade ? "upgrade" : "install", options);
  }
  plan_ = PlanOrRead(params_.plan, params_.configPath).Expanded(dirs_);

  RemoveObsoleteFiles();
  RecordDataFiles();
  ExpandPackages();
  RegisterServers();
  CopyLooseFiles();
  afterPackages_ = afterPackagesShare_ / 2;

  // The gate comes again after each status text: a hold asked for while the
  // text was on its way stops the worker before the step, not after it.
  self_.PassGate();
  ShowText(mode_ == Mode::Upgrade ? kFinishingText : kWritingKeyText);
  self_.PassGate();
  where_.MoveTo("HKEY_LOCAL_MACHINE\\" + params_.product.ProductKey());
  Hand([&] { WriteInstallKey(params_.product, installDir_, params_.version, *journal_); });

  self_.PassGate();
  ShowText(mode_ == Mode::Upgrade ? kFinishingText : kMakingShortcutsText);
  self_.PassGate();
  Hand([&] { CreateShortcuts(plan_, record_, params_.programGroup, where_, *journal_); });

  if (params_.uninstall) {
    self_.PassGate();
    CopyUninstaller(params_, *journal_, where_);
    // The entry's icon is the program the desktop link starts, else the uninstaller's.
    std::string icon = plan_.desktop.target;
    if (icon.empty()) icon = UninstallerProgram(params_.stateDir);
    where_.MoveTo("HKEY_LOCAL_MACHINE\\" + params_.product.UninstallEntryKey());
    Hand([&] { WriteUninstallEntry(params_, icon, *journal_); });
  }

  afterPackages_ = afterPackagesShare_;
  Hand([] {});
  // Only now are the old files let go: the run is done.
  journal_->Commit();
  // An older version kept its uninstaller in the install directory, where
  // others may write: once the entry names the state folder's copy, it goes.
  if (params_.uninstall) RemoveOldUninstaller(installDir_, params_.program);
  else RemoveStateFolderIfEmpty(params_.stateDir);
}

void Pass::RecordDataFiles() {
  if (UpgradeOverDatabase()) return;
  for (const std::string& file : plan_.dataFiles) Record(kDataFileSection, file);
}

// Every file this version installs: its packages' entries and its loose
// files, named as the pass names them. Nullopt when a package cannot be
// listed: its expansion meets the same fault and stops the run there.
std::optional<std::vector<std::string>> Pass::NewVersionFiles() const {
  std::vector<std::string> files;
  for (const pack::PlanPackage& p : plan_.packages) {
    try {
      std::unique_ptr<pack::ByteSource> read = Source().OpenToList(p.file);
      std::optional<std::vector<std::string>> names = pack::EntryFileNames(*read, pack::IsGbkLeadByte);
      if (!names) throw pack::FormatError(pack::ErrorKind::NotPackage, "not a package file", 0);
      for (const std::string& name : *names) files.push_back(win::JoinPath(p.folder, GbkEntryName(name)));
    } catch (const std::exception& e) {
      Log("cannot list " + Source().Where(p.file) + " (" + e.what() + "): no file of the old version is removed");
      return std::nullopt;
    }
  }
  for (const pack::PlanLooseFile& f : plan_.looseFiles) files.push_back(f.target);
  return files;
}

// An upgrade leaves exactly the new version: each file the installed one
// recorded and this one installs no more goes, through the journal, before
// the new files are written (a file may give way to a folder of the same
// name). The records of the files gone go with them; those of files that
// are left stay.
void Pass::RemoveObsoleteFiles() {
  if (mode_ != Mode::Upgrade) return;
  pack::UpgradeFiles files;
  files.installDir = installDir_;
  files.recorded = record_.AllKeyNames(kFilesSection);
  if (files.recorded.empty()) return;
  std::optional<std::vector<std::string>> installs = NewVersionFiles();
  if (!installs) return;
  files.installs = std::move(*installs);
  files.kept = record_.AllKeyNames(kDataFileSection);
  // A server the older version registered stays with its registration,
  // which only the removal undoes.
  for (const std::string& server : record_.AllKeyNames(kRegCommentSection)) files.kept.push_back(server);
  files.kept.insert(files.kept.end(), plan_.dataFiles.begin(), plan_.dataFiles.end());
  files.kept.push_back(DatabasePackPath(installDir_, plan_.system));
  files.kept.push_back(record_.path());
  const std::vector<std::string> obsolete = pack::ObsoleteFiles(files, pack::IsNeverLeadByte, win::Lower);
  if (obsolete.empty()) return;
  std::vector<std::string> gone;
  std::set<std::string> folders;  // their keys (win::PathKey)
  std::vector<std::string> folderPaths;
  for (const std::string& path : obsolete) {
    self_.PassGate();
    where_.MoveTo(path);
    ShowEntry(path);
    switch (journal_->RemoveFile(path)) {
      case RunJournal::Removal::Removed:
        Log("obsolete file removed: " + path);
        break;
      case RunJournal::Removal::Missing:
        Log("obsolete file already gone: " + path);
        break;
      case RunJournal::Removal::Left:
        Log("obsolete file left, not a file of the install folder's own: " + path);
        continue;
    }
    gone.push_back(path);
    // Its folders up to the install folder, which stays.
    for (std::string dir = win::FolderPart(path); dir.size() > installDir_.size() && !win::SamePath(dir, installDir_);
         dir = win::FolderPart(win::WithoutFinalBackslash(dir)))
      if (folders.insert(win::PathKey(dir)).second) folderPaths.push_back(dir);
  }
  ShowPendingEntry();
  {
    const Where::At at(where_, record_.path());
    record_.RemoveAll(kFilesSection, gone);
  }
  // Deeper folders first: a parent is empty only once its children are gone.
  std::stable_sort(folderPaths.begin(), folderPaths.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
  });
  for (const std::string& dir : folderPaths) journal_->RemoveFolderIfEmptyAtEnd(dir);
}

void Pass::ExpandPackages() {
  // The bar's length: every package's bytes (a file that cannot be read
  // counts nothing here and fails where it is expanded), and a share for
  // the steps after them.
  int64_t bytes = 0;
  for (const pack::PlanPackage& p : plan_.packages) {
    try {
      bytes += static_cast<int64_t>(Source().Open(p.file)->Size());
    } catch (const std::exception&) {
    }
  }
  afterPackagesShare_ = std::max<int64_t>(bytes / 10, 1);
  Hand([&] { page_.SetPackagesMax(bytes + afterPackagesShare_); });
  for (const pack::PlanPackage& p : plan_.packages) {
    self_.PassGate();
    const std::string& member = p.file;
    const std::string package = Source().Where(member);
    const std::string& target = p.folder;
    journal_->CreateDir(target);  // one level, not examined
    where_.MoveTo(package);
    if (LogOn()) Log("package " + package + " into " + target);
    const ULONGLONG began = win::TickCount();
    PackageTally tally;
    std::unique_ptr<MemberReader> read = Source().Open(member);
    pack::ByteSource& source = *read;
    packageRead_ = 0;
    StagingFolder staging(target, *journal_);
    PackageTarget reports(*this, staging, tally);
    // A file that is not a package is a failure like any other: a finished
    // page here would hide that the product is left incomplete.
    try {
      // The blocks expand on other threads while this one writes through
      // the journal; the files and records are those of one thread.
      const int threads = seams::decodeThreads ? seams::decodeThreads.load() : pack::BlockThreads();
      if (!pack::ExtractPackage(source, target, reports, pack::IsGbkLeadByte, GbkEntryName, threads))
        throw pack::FormatError(pack::ErrorKind::NotPackage, "not a package file", 0, {}, package);
    } catch (const pack::FormatError& e) {
      if (e.entry().empty()) throw;
      // The entry's stored name is GBK; messages and the log are UTF-8.
      throw pack::FormatError(e.kind(), e.message(), e.offset(), win::FromGbk(e.entry()), e.file());
    }
    // Before its files are let go: a package that does not match its hash
    // is rolled back whole.
    read->Verify();
    journal_->PlaceDeferred();  // before the staging folder goes
    packageBytesDone_ += static_cast<int64_t>(source.Size());
    packageRead_ = 0;
    ShowPendingEntry();
    FlushEntries();
    if (LogOn()) {
      char seconds[32];
      std::snprintf(seconds, sizeof(seconds), "%.3f", static_cast<double>(win::TickCount() - began) / 1000);
      Log("package done " + package + ": " + std::to_string(tally.entries) + " entries, " +
          std::to_string(tally.bytes) + " bytes, " + seconds + " s");
    }
  }
}

void Pass::RegisterServers() {
  for (const std::string& server : plan_.servers) RegisterServer(server, dirs_.systemDir, record_, where_, *journal_);
}

void Pass::CopyLooseFiles() {
  for (const pack::PlanLooseFile& f : plan_.looseFiles) {
    self_.PassGate();
    const std::string& member = f.file;
    const std::string& target = f.target;
    where_.MoveTo(target);
    ShowText(target);
    // An upgrade over an installed database keeps the installed copies;
    // they are listed all the same.
    if (!UpgradeOverDatabase()) CopyLooseFile(member, target);
    Record(kFilesSection, target);
  }
}

void Pass::CopyLooseFile(const std::string& member, const std::string& to) {
  if (Source().Checked()) {
    WriteCheckedFile(member, to);
    Log("file " + to);
    return;
  }
  const std::string from = Source().Where(member);
  try {
    journal_->CopyOver(from, to);
  } catch (const win::Error&) {
    // A source that cannot be read is the setup folder's fault, not the target's.
    if (!win::CanRead(from)) throw SetupFolderFault("cannot read the loose file " + from, GetLastError());
    throw;
  }
  // The copy keeps a downloaded setup folder's mark of the Internet; a file
  // that keeps it still works, with a warning.
  if (!win::DropZoneIdentifier(to)) Log("cannot drop the Zone.Identifier stream of " + to);
  Log("file " + to);
}

void Pass::WriteCheckedFile(const std::string& member, const std::string& to) {
  std::unique_ptr<MemberReader> read = Source().Open(member);
  StagingFolder staging(win::FolderPart(to), *journal_);
  EntryFile file(to, staging, *journal_);
  std::vector<uint8_t> buf(256 * 1024);
  while (size_t n = read->Read(buf.data(), buf.size())) file.Write(buf.data(), n);
  read->Verify();
  file.Commit();
  journal_->PlaceDeferred();  // before the staging folder goes
}

}  // namespace

void RunSetupPass(const SetupParams& params, win::Thread& self, ProgressPage& page, std::string& currentFileText,
                  BatchLimits limits, const seams::Pass& seams) {
  const Mode mode = params.mode;
  Pass pass(params, self, page, currentFileText, limits, seams);
  // Undoes the run, saying so on the page while it works. A rollback that
  // leaves something behind ends the run with RollbackIncomplete (the
  // journal stays for the next start).
  auto rollBack = [&] {
    try {
      pass.ShowText(kRestoringText);
    } catch (...) {
      // Nothing to show it on: the rollback matters more.
    }
    Log("rollback: undoing the run");
    FinishReport report = pass.RollBack();
    RemoveStateFolderIfEmpty(params.stateDir);  // made for this run alone
    if (report.complete()) Log("rollback: done, the state before the run is back");
    for (const std::string& failure : report.failures) Log("rollback: cannot undo " + failure);
    return report;
  };
  try {
    pass.Run();
  } catch (const win::ThreadTerminated&) {
    pass.FlushEntriesAfterError();
    throw;  // the window is going away: the journal stays for the next start
  } catch (const win::ThreadStopped&) {
    // The user quit: the program ends once the old state is back.
    FinishReport report = rollBack();
    if (!report.complete()) throw RollbackIncomplete(report.failures.front());
    throw;
  } catch (...) {
    pass.FlushEntriesAfterError();
    LogRunFailure(std::current_exception(), pass.where());
    FinishReport report = rollBack();
    const std::string text = (mode == Mode::Upgrade ? kUpgradeStoppedText : kInstallStoppedText) + pass.where();
    const std::string outcome = !report.complete()      ? kNotRestoredText + report.failures.front()
                                : mode == Mode::Upgrade ? kRestoredText
                                                        : kUndoneText;
    try {
      pass.ShowText(text);
      pass.ShowOutcome(outcome);
    } catch (...) {
      // The original error is the one worth keeping.
    }
    if (!report.complete()) throw RollbackIncomplete(report.failures.front());
    throw;
  }
}

void SetupWorker::Execute() {
  try {
    RunSetupPass(params_, *this, page_, currentFileText_, limits_, seams_);
  } catch (const win::ThreadTerminated&) {
    throw;  // the window went away: the user's quit, not the run's outcome
  } catch (const win::ThreadStopped&) {
    outcome_.Set(ExitCode::UserQuit);  // and undone
    throw;
  } catch (...) {
    outcome_.Set(ExitCodeOf(std::current_exception()));
    throw;
  }
  // The journal is committed: the upgrade stays whatever the user answers
  // now. A quit question opened after the last step still keeps the finished
  // page back until it is answered; a quit then ends with 0.
  outcome_.Set(ExitCode::Ok);
  PassGate();
  finished_ = true;
}

}  // namespace setupwork
