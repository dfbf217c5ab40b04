// The run journal: what a setup run changes, written down before each
// change, so that a run that fails, is quit or is killed can be undone to
// the state before it, and one that ends well leaves nothing behind.
//
// The journal is a text file (kJournalFileName) in the setup's state folder
// (see StateFolder.h: a folder only administrators can write, whatever the
// install directory is), one record a line ("TAG\tfield\t...\r\n", paths in UTF-8),
// appended before the change it describes. A run makes a new journal and
// never appends to one it did not make; while it runs it holds the file
// open without sharing, so that no other run can take it for an unfinished
// one. A record that the rollback depends on for an old file or value
// reaches the disk before the change (flushed); a created file's record is
// written at once and flushed with the next one that is, within two seconds
// (see Record). Every record can be undone more than once with the same
// result, so a rollback stopped half-way is simply run again.
//
// Each kind of change has its record, its do and its undo in one place
// (journal/Records.h, with the table of kinds); the methods of RunJournal
// below are the only way a run makes a change:
//   J  version  mode  installDir  bits  the header (bits: the width of the Setup.exe
//                                      that wrote it, whose registry view it used)
//   D  dir                             a folder made
//   B  dir                             a folder of the run's own: in its subfolders, old
//                                      files of the folder that holds it, under their names
//   T  dir                             a folder of the run's own for temporary files
//   F  path  [id]                      a file placed where there was none (id: the new
//                                      file's volume and index; a file of another id at
//                                      path is not the run's and stays)
//   O  path  kept  id                  a file kept: the old file at path, at kept (id: the
//                                      file's, to tell a lost one from one never moved)
//   N  path                            ... was not placed after all: the name was an old
//                                      file's, which is kept as old files are
//   L  path                            a link made where there was none
//   U  record  copy                    the record file copied: UnInstall.ini before the
//                                      run (copy empty: there was none)
//   K  root  key                       a registry key made
//   V  root  key  name  type  hex      a registry value set: as it was (type "-": absent)
//   R  root  key  snapshot             a class key before a registration, all of it ("-": absent)
//   E  dir                             a folder that removed files may leave empty: it goes
//                                      at the clean-up when it holds nothing (versions
//                                      before it skip the line: the folder stays)
//   S  systemDir  server  previous     a server registered (undone by the server code's
//                                      unregistration, then R; previous: empty, version 2
//                                      wrote the server registered before, now unused)
//   C                                  the run is done: only the clean-up is left
// Version 2 journals (no L, no id in F) are read the same way.
// Old files are kept within their own folder, in a folder of the run's own:
// a file replaced by a rename gets a second name there (a hard link), one
// written over is moved there first (a rename); either way on the same
// volume, no copy and no extra space, and never deleted before the run is
// done. A marker names the journal while the run lasts, so that an install
// that stops before LDIR is written can still be found: a value of a key
// under HKEY_LOCAL_MACHINE, where only an administrator can write.
//
// A journal found at the start is trusted only so far: the marker must name
// it, it must lie in the state folder, and every record must stay within
// what a run of the product can touch (JournalScope); otherwise nothing of
// it is done. Its undo never follows a link: each path is opened as it is,
// checked by the final path of its handle against the product's folders,
// and deleted or moved through that handle.
#pragma once
#include "win/files.h"
#include "win/flush_queue.h"
#include "win/handles.h"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

namespace setupwork {

inline constexpr const char* kJournalFileName = "~SetupRun.journal";
// The marker key's value that names the journal, and the one that names the
// outermost key level that writing the marker made (empty: none).
inline constexpr const char* kMarkerJournalValue = "Journal";
inline constexpr const char* kMarkerMadeValue = "Made";

struct JournalOptions {
  // False only for the benchmark that measures what the journal costs:
  // every change is then made directly and nothing can be undone.
  bool enabled = true;
  // For tests: the Nth change of the run fails before it is made (0: none).
  int failAt = 0;
  // For tests, Windows' refusals that Wine does not make: a replace of a
  // path for which replaceRefused says so fails as Windows fails one whose
  // file is in use (ERROR_ACCESS_DENIED); with noHardLinks no second name
  // can be made, as on FAT32, exFAT and some shares.
  std::function<bool(const std::string& path)> replaceRefused = nullptr;
  bool noHardLinks = false;
  // For tests: called with each record once it is written, before its
  // change; one that raises there stands for a run killed at that point.
  std::function<void(const std::string& record)> recorded = nullptr;
  // Where the journal and its copy of UnInstall.ini go, with a final
  // backslash: the state folder. Empty: the install directory (tests only;
  // the start's recovery trusts no journal there).
  std::string journalDir = {};
};

// What the journal needs of the code that knows a COM server: how to run
// its registration and its unregistration. Both raise win::Error.
class ServerRegistrar {
 public:
  virtual void Register(const std::string& systemDir, const std::string& server) const = 0;
  virtual void Unregister(const std::string& systemDir, const std::string& server) const = 0;

 protected:
  ~ServerRegistrar() = default;
};

// How a journal was finished: rolled back, or a finished run's clean-up
// completed; what could not be undone (empty when all was).
struct FinishReport {
  std::string journal;                 // the journal's path
  bool committed = false;              // the run had ended well: its leftovers were cleaned up
  bool busy = false;                   // another run holds the journal open: nothing was done
  bool refused = false;                // not a journal this program may act on: nothing was done
  int bits = 0;                        // the width of the Setup.exe that wrote it (0: unknown)
  std::string mode;                    // as the run wrote it ("upgrade", "install")
  std::vector<std::string> failures;   // "path: reason", in the order met
  std::vector<std::string> skipped;    // lines that could not be read: logged, not acted on
  std::vector<std::string> scheduled;  // kept files (and their folders) in use, deleted at the next restart
  bool complete() const { return failures.empty(); }
};

// What a journal found at the start may touch besides the install directory
// of its header. The caller, which knows the product, says. Paths are
// compared without regard to ASCII case.
struct JournalScope {
  std::string stateDir;                  // the only folder a trusted journal lies in (with its final backslash)
  std::vector<std::string> linkFolders;  // the Start-menu programs and the desktop folder
  std::vector<std::string> machineKeys;  // keys under HKEY_LOCAL_MACHINE a run creates or sets values in
  std::vector<std::string> classKeys;    // keys under HKEY_CLASSES_ROOT, with their subkeys
  std::string systemDir;                 // the only folder RegSvr32 is run from
  // Unregisters the servers that S records name; none: their class keys
  // are only put back as they were (R).
  const ServerRegistrar* servers = nullptr;
};

namespace journal {
class KeptFiles;
}  // namespace journal

class RunJournal {
 public:
  // An untracked run: each change is made directly and nothing is recorded.
  explicit RunJournal(JournalOptions options = {.enabled = false});
  // Begins a journaled run into installDir (with its final backslash):
  // writes the marker (a value of markerKey under HKEY_LOCAL_MACHINE; empty:
  // none), makes installDir when it is missing (every level
  // when createTree, else one level; a folder that cannot be made is not
  // an error here, it shows at the journal) and the journal in
  // options.journalDir, with the folders made and a copy of UnInstall.ini.
  // Raises win::Error. A journal already there is refused
  // (ERROR_ALREADY_EXISTS): it is another run's, to be finished first.
  RunJournal(const std::string& installDir, const std::string& markerKey, bool createTree, const std::string& mode,
             JournalOptions options);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  bool tracked() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // The changes of a run, each one change for failAt. Every failure is
  // raised as a win::Error (what failed, the system's code): the callers
  // are a worker's steps, which end the run on the first failure anyway.
  // One folder level: whether it was made. A folder that is there already,
  // or that cannot be made, is not raised here: a failure shows at the
  // first file written into it.
  bool CreateDir(const std::string& dir);
  // Puts the finished temporary file temp in place of path. A read-only
  // target, or a folder, is refused. written: temp's handle, still open
  // (shared for deletion), or null when temp is closed; once temp is in
  // place the journal takes it, and it is flushed and closed before the
  // commit.
  void PlaceFile(const std::string& temp, const std::string& path, win::UniqueFile* written = nullptr);
  // Copies from over to; the copy gets normal attributes.
  void CopyOver(const std::string& from, const std::string& to);
  // A link file at path, written by save (which raises when it cannot);
  // an old file there is kept first.
  void MakeLink(const std::string& path, const std::function<void()>& save);
  // A key under root, made with every level that is missing ("cannot
  // create KEY", with the registry's error).
  void CreateKey(HKEY root, const std::string& key);
  // A text value of an existing key set ("cannot write NAME under KEY").
  void SetString(HKEY root, const std::string& key, const std::string& name, const std::string& value);
  // A DWORD value, the same way (the same record: the value as it was).
  void SetDword(HKEY root, const std::string& key, const std::string& name, DWORD value);
  // An old file that the new version no longer ships leaves its name, kept
  // like a replaced one: a rollback puts it back, the commit lets it go.
  // Only a file whose final path lies within the install directory (no
  // link on its way, not a link itself): Removed; Missing when there is
  // none; Left when what is there is no such file (nothing is done).
  enum class Removal { Removed, Missing, Left };
  Removal RemoveFile(const std::string& path);
  // A folder that removed files may have left empty (inside the install
  // directory): it goes with the clean-up after the commit when it then
  // holds nothing. Folders given innermost first go innermost first.
  void RemoveFolderIfEmptyAtEnd(const std::string& dir);
  // Registers server through registrar; classKey (under HKEY_CLASSES_ROOT):
  // the class that it registers, kept as it is now and restored exactly.
  // A rollback unregisters it through the same registrar.
  void RegisterServer(const std::string& systemDir, const std::string& server, const std::string& classKey,
                      const ServerRegistrar& registrar);
  // Puts in place the files that PlaceFile left waiting under their
  // temporary names (new files in folders the run made wait for one flush
  // of the journal for many of them). The other changes, and the commit,
  // do it first themselves; a caller about to remove the temporary folder
  // or to wait does it. Raises win::Error.
  void PlaceDeferred();
  // A folder of the caller's own for temporary files, which it removes
  // itself; one left by a killed run goes with the journal. False when
  // the name is taken (the caller tries another); any other failure is
  // raised ("cannot create a folder in" the folder that holds it).
  bool MakeTempFolder(const std::string& dir);
  // A change recorded elsewhere (a write of UnInstall.ini, whose copy the
  // journal holds): only counted.
  void Step();

  // The run has done everything: the moved-aside files, the copies, the
  // journal and the marker are deleted. What cannot be deleted stays for
  // the next start to clean up; the run is done all the same.
  void Commit();
  // Undoes the run; the journal and the marker go when all was undone.
  FinishReport RollBack();

 private:
  void Record(const std::string& line, bool flush);
  // A change of a Kind (journal/Records.h, where this is defined) whose
  // line and whose change come from the same arguments: its record first,
  // then the change itself (untracked: the change alone).
  template <class Kind, class... Args>
  auto Make(bool flush, const Args&... args);
  bool InCreatedDir(const std::string& path) const;
  void PlaceUnlisted(const std::string& temp, const std::string& path);
  void Durable(const std::string& path, win::UniqueFile* written);
  bool BeforeWriting(const std::string& path, std::optional<DWORD> attributes, DWORD lookup, const std::string& line);
  const win::FolderEntry* Listed(const std::string& path);
  bool Ours(const std::string& path);
  void CopyRecordFile();

  JournalOptions options_;
  int changes_ = 0;
  std::string installDir_;
  std::string markerKey_;
  std::string path_;
  std::unique_ptr<win::AppendFile> file_;
  std::set<std::string> createdDirs_;  // lower case, without a final backslash
  // Names of each directory (lower case) with their attributes and
  // identities, as listed at the run's first file there.
  std::map<std::string, std::unordered_map<std::string, win::FolderEntry>> listed_;
  std::set<std::string> created_;             // files the run made, lower case
  std::unique_ptr<journal::KeptFiles> kept_;  // the old files the run keeps
  std::vector<std::string> placed_;           // files the run put in place, made durable before the commit
  win::FlushQueue flushes_;                   // the same, of files placed while open
  struct Deferred {
    std::string temp, path;
  };
  static constexpr size_t kMaxDeferred = 64;
  std::vector<Deferred> deferred_;              // new files in folders the run made, not yet moved to their names
  const ServerRegistrar* registrar_ = nullptr;  // of the servers the run registered
  bool finished_ = false;
  ULONGLONG flushed_ = 0;
};

// Finishes the journal of a run that did not end: rolls it back, or, when
// the run had ended well but its clean-up was cut short, completes the
// clean-up. The journal and the marker in markerKey go when it is all done.
// With a scope (a journal found at the start), the journal is first opened
// without sharing (one that another run holds is left: busy) and checked
// (one outside the state folder, or a record outside the scope: left
// untouched, refused). A line that cannot be
// read is skipped, never a reason to stop.
// servers unregisters what S records name (without a scope; with one, the
// scope's).
FinishReport FinishJournal(const std::string& journalPath, const std::string& markerKey,
                           const JournalScope* scope = nullptr, const ServerRegistrar* servers = nullptr);

// The journal of an unfinished run: the one the marker in markerKey names
// (whether it may be acted on is FinishJournal's to check). A marker whose
// journal is missing is dropped: it tells of nothing.
std::vector<std::string> FindUnfinishedRuns(const std::string& markerKey);

// The width of this Setup.exe, as journal headers give it.
int ProgramBits();

}  // namespace setupwork
