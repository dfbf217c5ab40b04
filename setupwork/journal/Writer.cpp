#include "setupwork/Journal.h"
#include "setupwork/RunLog.h"
#include "setupwork/journal/Finish.h"
#include "setupwork/journal/KeptFiles.h"
#include "setupwork/journal/Marker.h"
#include "setupwork/journal/Records.h"
#include "win/error.h"
#include "win/files.h"
#include "win/process.h"

#include <optional>

namespace setupwork {

using namespace journal;

namespace {

constexpr ULONGLONG kFlushMs = 2000;

// A key as the messages name it.
std::string KeyText(HKEY root, const std::string& key) {
  const char* name = root == HKEY_LOCAL_MACHINE  ? "HKEY_LOCAL_MACHINE"
                     : root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER"
                     : root == HKEY_CLASSES_ROOT ? "HKEY_CLASSES_ROOT"
                                                 : "HKEY";
  return std::string(name) + "\\" + key;
}

}  // namespace

RunJournal::RunJournal(JournalOptions options) : options_(options) {}

RunJournal::RunJournal(const std::string& installDir, const std::string& markerKey, bool createTree,
                       const std::string& mode, JournalOptions options)
    : options_(options), installDir_(installDir), markerKey_(markerKey) {
  if (!options_.enabled) {
    // The same folders as a journaled run, nothing recorded.
    if (!win::DirectoryExists(installDir)) createTree ? win::CreateDirTree(installDir) : win::CreateDir(installDir);
    return;
  }
  path_ = (options_.journalDir.empty() ? installDir : options_.journalDir) + kJournalFileName;
  // A journal there is another run's: finished (or refused) at the start,
  // never appended to.
  if (win::PathExists(path_))
    throw win::Error("an unfinished run's journal is in the way: " + path_, ERROR_ALREADY_EXISTS);
  // The marker first: a run stopped before its journal exists leaves
  // nothing that needs it, and one stopped after is found through it.
  if (!markerKey_.empty()) WriteMarker(markerKey_, path_);
  // Each missing level, outermost first, as CreateDirTree makes them; their
  // records follow the header, as the journal lives in the innermost.
  std::vector<std::string> made;
  std::string dir = WithoutFinalBackslash(installDir);
  std::vector<std::string> missing;
  for (std::string d = dir; !d.empty() && !win::DirectoryExists(d);) {
    missing.push_back(d);
    std::string parent = WithoutFinalBackslash(DirOf(d));
    if (parent.size() >= d.size() || !createTree) break;
    d = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (MadeFolder::Do(*it)) made.push_back(*it);
  file_ = std::make_unique<win::AppendFile>(path_, true);
  kept_ = std::make_unique<KeptFiles>([this](const std::string& line, bool flush) { Record(line, flush); },
                                      [this](const std::string& path) { return Listed(path); }, options_);
  Record(Join({"J", kVersion, mode, installDir, std::to_string(ProgramBits())}), false);
  for (const std::string& d : made) {
    Record(MadeFolder::Line(d), false);
    createdDirs_.insert(DirKey(d));
  }
  CopyRecordFile();
}

RunJournal::~RunJournal() = default;

// A record that the rollback needs for an old file or value reaches the disk
// before its change. A created file's record only reaches the system (which
// outlives a killed process) and the disk with the next flush, at the
// latest kFlushMs later: a flush for each of many small files would cost
// more than writing them, and a power failure can then leave at most the
// newest files of the run behind, never lose an old one.
void RunJournal::Record(const std::string& line, bool flush) {
  const ULONGLONG now = win::TickCount();
  if (!flush && now - flushed_ >= kFlushMs) flush = true;
  file_->Append(line, flush);
  if (flush) flushed_ = now;
  if (options_.recorded) options_.recorded(line);
}

void RunJournal::Step() {
  ++changes_;
  if (options_.failAt > 0 && changes_ == options_.failAt)
    throw win::Error("change " + std::to_string(changes_) + " of the run made to fail", ERROR_WRITE_FAULT);
}

void RunJournal::CopyRecordFile() {
  const std::string record = installDir_ + kUninstallFileName;
  const std::string copy = path_ + ".ini";
  if (!win::FileExists(record)) {
    Record(CopiedRecordFile::Line(record, ""), true);
    return;
  }
  if (!Make<CopiedRecordFile>(true, record, copy)) win::ThrowLastError("cannot copy " + record);
}

bool RunJournal::InCreatedDir(const std::string& path) const {
  return !createdDirs_.empty() && createdDirs_.count(DirKey(DirOf(path)));
}

bool RunJournal::CreateDir(const std::string& dir) {
  if (!tracked()) return MadeFolder::Do(dir);
  if (dir.empty() || win::DirectoryExists(dir)) return false;
  Step();
  if (!Make<MadeFolder>(!InCreatedDir(WithoutFinalBackslash(dir)), dir)) return false;
  createdDirs_.insert(DirKey(dir));
  return true;
}

bool RunJournal::MakeTempFolder(const std::string& dir) {
  if (Make<TempFolder>(true, dir)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  win::ThrowLastError("cannot create a folder in " + DirOf(dir));
}

namespace {

void RefuseReadOnly(const std::string& path, DWORD attributes) {
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
    throw win::Error("cannot replace the read-only file " + path, ERROR_ACCESS_DENIED);
}

// temp takes the name path, where there is none as a rule: false when the
// name is taken after all.
bool PlaceNew(const std::string& temp, const std::string& path) {
  if (PlacedFile::Do(temp, path)) return true;
  const DWORD err = GetLastError();
  if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw win::Error("cannot replace " + path, err);
  return false;
}

// temp replaces the file at path, which is not kept (the run's own, or an
// untracked run's), unless that is read-only.
void ReplaceOver(const std::string& temp, const std::string& path) {
  if (std::optional<DWORD> attributes = win::FileAttributes(path)) RefuseReadOnly(path, *attributes);
  if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
}

}  // namespace

void RunJournal::PlaceFile(const std::string& temp, const std::string& path, win::UniqueFile* written) {
  if (!tracked()) {
    // Without a journal nothing waits for the flush; a failed write that
    // shows only at the close still keeps the file from its name.
    if (written && !win::Close(*written)) win::ThrowLastError("cannot write " + path);
    // A new target takes the move alone; only one that exists is looked at
    // (a look-up of a missing name costs as much as the move under Wine).
    Step();
    if (!PlaceNew(temp, path)) ReplaceOver(temp, path);
    return;
  }
  if (InCreatedDir(path)) {
    // Nothing old can be lost here. The record is on the disk before the
    // file: a folder the run made can then always be removed again,
    // whatever a power cut leaves. One flush of the journal for many such
    // files: each waits, whole under its temporary name, until the flush
    // before their moves (PlaceDeferred).
    Step();
    Record(PlacedFile::Line(path), false);
    Durable(path, written);
    deferred_.push_back({temp, path});
    if (deferred_.size() >= kMaxDeferred) PlaceDeferred();
    return;
  }
  PlaceDeferred();  // whatever happens to path next sees the files before it in place
  // A file of this run's own goes without a copy: the run's record of it
  // undoes it, and a kept copy would come back after that.
  if (Ours(path)) {
    Step();
    ReplaceOver(temp, path);
    Durable(path, written);
    return;
  }
  const win::FolderEntry* listed = Listed(path);
  if (listed) RefuseReadOnly(path, listed->attributes);
  Step();
  // An old file keeps a second name in the run's own folder, and the new
  // one replaces it in one rename: the target's name never goes missing,
  // which under Wine would cost a search of its whole folder.
  if (listed) kept_->KeepAndReplace(temp, path);
  else PlaceUnlisted(temp, path);
  Durable(path, written);
}

// A name that the listing of its folder does not show. With the new file's
// identity (a rename keeps it): should the name turn out to be an old
// file's, a rollback after a kill before the N record finds another file
// there and leaves it.
void RunJournal::PlaceUnlisted(const std::string& temp, const std::string& path) {
  Record(PlacedFile::Line(path, win::FileIdentity(temp)), false);
  created_.insert(Lower(path));
  if (PlaceNew(temp, path)) return;
  // The listing did not match a name that Windows takes for this one (a
  // short name, a case rule of its own): the file there is an old one.
  // It is not the run's to delete, and it is kept like any other old file.
  Record(NotPlaced::Line(path), true);
  created_.erase(Lower(path));
  if (std::optional<DWORD> existing = win::FileAttributes(path)) RefuseReadOnly(path, *existing);
  kept_->KeepAndReplace(temp, path);
}

// Made durable before the commit: through its open handle where the
// caller has one, which saves opening it again.
void RunJournal::Durable(const std::string& path, win::UniqueFile* written) {
  if (written && *written) flushes_.Add(std::move(*written), path);
  else placed_.push_back(path);
}

void RunJournal::PlaceDeferred() {
  if (deferred_.empty()) return;
  file_->Flush();  // their F records on the disk first
  flushed_ = win::TickCount();
  std::vector<Deferred> batch;
  batch.swap(deferred_);
  // A name taken already is one the run placed before (a package that
  // holds it twice).
  for (const Deferred& d : batch)
    if (!PlaceNew(d.temp, d.path)) ReplaceOver(d.temp, d.path);
}

// A name in its directory, from one listing of the directory made at its
// first file: a look-up of each name would cost a search of the whole
// folder for every new one under Wine. Null when the listing lacks it.
const win::FolderEntry* RunJournal::Listed(const std::string& path) {
  const std::string dir = WithoutFinalBackslash(DirOf(path));
  auto [it, first] = listed_.try_emplace(Lower(dir));
  if (first)
    for (win::FolderEntry& e : win::ListFolder(dir)) it->second.emplace(Lower(e.name), std::move(e));
  auto name = it->second.find(Lower(pack::FileNamePart(path, pack::IsNeverLeadByte)));
  return name == it->second.end() ? nullptr : &name->second;
}

// A file the run made, or whose old content it keeps already: replaced
// again, it needs no copy (and a second one must not come back last). One
// the run made is written down once more, without its identity (the new
// content may have another): it goes, whatever it is.
bool RunJournal::Ours(const std::string& path) {
  const std::string key = Lower(path);
  if (created_.count(key)) {
    Record(PlacedFile::Line(path), false);
    return true;
  }
  return kept_->Keeps(path);
}

void RunJournal::CopyOver(const std::string& from, const std::string& to) {
  if (tracked()) PlaceDeferred();
  std::optional<DWORD> attributes = win::FileAttributes(to);
  const DWORD lookup = GetLastError();
  Step();
  const bool ours = tracked() && BeforeWriting(to, attributes, lookup, PlacedFile::Line(to));
  // The system refuses to copy over a read-only, hidden or system file
  // (untracked, or one of the run's own).
  if ((!tracked() || ours) && attributes) win::SetNormalAttributes(to);
  if (!win::CopyFileReplace(from, to)) win::ThrowLastError("cannot copy " + from + " to " + to);
  win::SetNormalAttributes(to);
  if (tracked()) placed_.push_back(to);
}

void RunJournal::MakeLink(const std::string& path, const std::function<void()>& save) {
  if (tracked()) PlaceDeferred();
  std::optional<DWORD> attributes = win::FileAttributes(path);
  const DWORD lookup = GetLastError();
  Step();
  if (tracked()) BeforeWriting(path, attributes, lookup, MadeLink::Line(path));
  MadeLink::Do(save);
}

// Before a file is written at path in a tracked run (attributes and lookup:
// what a look-up of path found): an old file there is kept, a missing one
// written down as new (line). True when it is one of the run's own, which
// needs neither.
bool RunJournal::BeforeWriting(const std::string& path, std::optional<DWORD> attributes, DWORD lookup,
                               const std::string& line) {
  if (Ours(path)) return true;
  if (attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    kept_->MoveAside(path);
  } else if (!attributes && Missing(lookup)) {
    Record(line, false);
    created_.insert(Lower(path));
  }
  return false;
}

RunJournal::Removal RunJournal::RemoveFile(const std::string& path) {
  if (tracked()) PlaceDeferred();
  {
    // Looked at as it is: a link on the way or in its place could lead the
    // removal out of the product's folder.
    win::UniqueFile f = win::OpenNoFollow(path, FILE_READ_ATTRIBUTES, kShareAll);
    if (!f) {
      if (Missing(GetLastError())) return Removal::Missing;
      win::ThrowLastError("cannot open " + path);
    }
    const std::optional<DWORD> a = win::HandleAttributes(f.get());
    if (!a) win::ThrowLastError("cannot open " + path);
    if (*a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return Removal::Left;
    if (!win::HandleWithin(f.get(), {installDir_, win::LongPath(installDir_)})) return Removal::Left;
  }
  Step();
  if (!tracked() || Ours(path)) {
    if (!DeleteAny(path)) win::ThrowLastError("cannot delete " + path);
    return Removal::Removed;
  }
  kept_->MoveAside(path);
  return Removal::Removed;
}

void RunJournal::RemoveFolderIfEmptyAtEnd(const std::string& dir) {
  if (tracked()) Record(EmptiedFolder::Line(WithoutFinalBackslash(dir)), false);
}

// Every level that making key makes is recorded first (MadeKey::Lines).
void RunJournal::CreateKey(HKEY root, const std::string& key) {
  if (LONG r = Make<MadeKey>(true, root, key); r != ERROR_SUCCESS)
    throw win::Error("cannot create " + KeyText(root, key), static_cast<DWORD>(r));
}

void RunJournal::SetString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
  Step();
  if (LONG r = Make<SetValue>(true, root, key, name, value); r != ERROR_SUCCESS)
    throw win::Error("cannot write " + name + " under " + KeyText(root, key), static_cast<DWORD>(r));
}

void RunJournal::SetDword(HKEY root, const std::string& key, const std::string& name, DWORD value) {
  Step();
  if (LONG r = Make<SetValue>(true, root, key, name, value); r != ERROR_SUCCESS)
    throw win::Error("cannot write " + name + " under " + KeyText(root, key), static_cast<DWORD>(r));
}

void RunJournal::RegisterServer(const std::string& systemDir, const std::string& server, const std::string& classKey,
                                const ServerRegistrar& registrar) {
  if (tracked()) PlaceDeferred();
  Step();
  Make<ClassKeySnapshot>(true, HKEY_CLASSES_ROOT, classKey);
  if (!tracked()) return RegisteredServer::Do(registrar, systemDir, server);
  // Once its record is written, the rollback unregisters it, whether its
  // registration got done or not.
  RecordThenDo<RegisteredServer>(
      [&](const std::string& line, bool flush) {
        Record(line, flush);
        registrar_ = &registrar;
      },
      true, registrar, systemDir, server);
}

void RunJournal::Commit() {
  if (!tracked() || finished_) return;
  PlaceDeferred();
  // The new files reach the disk before "C" lets their old ones go: after a
  // power cut there is always one whole version.
  if (std::optional<win::FlushQueue::Failure> failed = flushes_.Finish())
    throw win::Error("cannot write " + failed->path, failed->error);
  for (const std::string& path : placed_)
    if (!win::FlushToDisk(path)) win::ThrowLastError("cannot write " + path);
  finished_ = true;
  Record(Committed::Line(), true);
  // Finished through the handle it was written with: no moment in which
  // another could open it.
  const FinishReport report = FinishHeld(path_, file_->Release(), markerKey_, nullptr, nullptr);
  file_.reset();
  for (const std::string& path : report.scheduled) Log("in use, deleted at the next restart: " + path);
}

FinishReport RunJournal::RollBack() {
  if (!tracked() || finished_) return {};
  // The files it undoes are closed first; whether they reached the disk
  // no longer matters. Those still under temporary names go with their
  // folder.
  (void)flushes_.Finish();
  deferred_.clear();
  finished_ = true;
  win::UniqueFile held = file_->Release();
  file_.reset();
  return FinishHeld(path_, std::move(held), markerKey_, nullptr, registrar_);
}

}  // namespace setupwork
