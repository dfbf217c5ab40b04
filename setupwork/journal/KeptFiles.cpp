#include "setupwork/journal/KeptFiles.h"
#include "setupwork/RunLog.h"
#include "setupwork/journal/Records.h"
#include "win/error.h"
#include "win/files.h"
#include "win/process.h"

namespace setupwork::journal {

namespace {
// Old files per folder of the run's own: a new name costs a search of its
// folder under Wine, so no folder is let grow large.
constexpr int kBackupsPerFolder = 256;
}  // namespace

KeptFiles::KeptFiles(Recorder record, Lister listed, const JournalOptions& options)
    : record_(std::move(record)), listed_(std::move(listed)), options_(options) {}

bool KeptFiles::Keeps(const std::string& path) const { return kept_.count(Lower(path)) > 0; }

// The folder that takes the next old file of path's directory: a subfolder
// of the run's own folder there, made when needed.
std::string KeptFiles::BackupFolderFor(const std::string& path) {
  const std::string dir = WithoutFinalBackslash(DirOf(path));
  Backups& b = backups_[Lower(dir)];
  if (b.folder.empty()) {
    const std::string base = dir + "\\~setupold" + std::to_string(win::ProcessId()) + "-";
    for (int n = 1;; ++n) {
      const std::string folder = base + std::to_string(n) + ".tmp";
      if (win::PathExists(folder)) {
        if (n == 100) throw win::Error("cannot create a folder in " + dir, ERROR_ALREADY_EXISTS);
        continue;
      }
      if (!RecordThenDo<OldFilesFolder>(record_, true, folder)) win::ThrowLastError("cannot create a folder in " + dir);
      b.folder = folder;
      break;
    }
  }
  // Its subfolders need no record: whatever they hold belongs in dir.
  if (b.count++ % kBackupsPerFolder == 0) {
    b.current = b.folder + "\\" + std::to_string(b.count / kBackupsPerFolder);
    if (!win::CreateDir(b.current)) win::ThrowLastError("cannot create a folder in " + b.folder);
  }
  return b.current;
}

// Each kept old file is written down (O) with its identity before it is
// kept. The listing of its folder gave that already, as a rule.
std::string KeptFiles::IdentityOf(const std::string& path) {
  const win::FolderEntry* listed = listed_(path);
  return listed && !listed->id.empty() ? listed->id : win::FileIdentity(path);
}

// A hard link to the old file at path, under its name, in the run's own
// folder there; None where the file system has none. Only for a file that
// is then replaced by a rename: one written in place would change the
// linked content too.
KeptFiles::Aside KeptFiles::LinkAside(const std::string& path, std::string& kept) {
  kept = BackupFolderFor(path) + "\\" + pack::FileNamePart(path, pack::IsNeverLeadByte);
  if (win::FileAttributes(kept))
    return Aside::Kept;  // an older file of this name is kept: the one at path is the run's
  // Written down before the second name is tried: where none can be made
  // (or the new file cannot take the name), the file is moved aside
  // instead, under a record of its own.
  record_(KeptFile::Line(path, kept, IdentityOf(path)), true);
  if (!options_.noHardLinks && KeptFile::Link(path, kept)) {
    kept_.insert(Lower(path));
    return Aside::Linked;
  }
  return Aside::None;
}

// The old file at path goes, under its own name, into the run's own folder
// in its directory (a rename, which Windows allows for a file in use).
void KeptFiles::MoveAside(const std::string& path) {
  const std::string kept = BackupFolderFor(path) + "\\" + pack::FileNamePart(path, pack::IsNeverLeadByte);
  if (!win::FileAttributes(kept)) {
    if (RecordThenDo<KeptFile>(record_, true, path, kept, IdentityOf(path))) {
      kept_.insert(Lower(path));
      return;
    }
    win::ThrowLastError("cannot replace " + path);
  }
  // That folder keeps an older file of this name already, or a second name
  // of this very file: the name at path is the run's to drop.
  if (!DeleteAny(path)) win::ThrowLastError("cannot replace " + path);
}

// The new file at temp takes path's name in one rename, over the old one.
bool KeptFiles::Replace(const std::string& temp, const std::string& path) {
  if (options_.replaceRefused && options_.replaceRefused(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return win::MoveReplacing(temp, path);
}

// An old file at path is kept and the new one at temp put in its place.
// Kept by a second name where the file system has them, so that the name
// never goes missing; but Windows refuses to replace a name whose file is
// open in any way (a running program, a loaded control), while it lets
// such a file be renamed: the second name is then dropped at once, and the
// old file renamed aside instead.
void KeptFiles::KeepAndReplace(const std::string& temp, const std::string& path) {
  std::string kept;
  if (LinkAside(path, kept) != Aside::None) {
    if (Replace(temp, path)) return;
    const DWORD err = GetLastError();
    if (win::FileAttributes(kept) && SameFile(kept, path) && DeleteAny(kept)) kept_.erase(Lower(path));
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) throw win::Error("cannot replace " + path, err);
    Log("in use, renamed aside: " + path);
  }
  MoveAside(path);
  if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
}

}  // namespace setupwork::journal
