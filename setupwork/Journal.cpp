#include "setupwork/Journal.h"
#include "pack/paths.h"
#include "setupwork/ComServer.h"
#include "setupwork/ProductKey.h"
#include "setupwork/UnInstall.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/registry.h"

#include <algorithm>
#include <cstdlib>

namespace setupwork {

namespace {

constexpr const char* kVersion = "1";
// Old files per folder of the run's own: a new name costs a search of its
// folder under Wine, so no folder is let grow large.
constexpr int kBackupsPerFolder = 256;
constexpr ULONGLONG kFlushMs = 2000;

std::string Lower(const std::string& s) { return win::Lower(s); }
std::string WithoutFinalBackslash(std::string dir) {
  if (pack::EndsWithBackslash(dir, pack::IsNeverLeadByte)) dir.pop_back();
  return dir;
}
std::string DirKey(const std::string& dir) { return Lower(WithoutFinalBackslash(dir)); }
std::string DirOf(const std::string& path) { return pack::DirectoryPart(path, pack::IsNeverLeadByte); }

std::string Join(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
    if (!line.empty()) line += '\t';
    line += f;
  }
  return line + "\r\n";
}
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  size_t b = 0;
  for (;;) {
    size_t e = line.find('\t', b);
    fields.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return fields;
    b = e + 1;
  }
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
std::string Unhex(const std::string& hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(value(hex[i]) << 4 | value(hex[i + 1]));
  return out;
}

const char* RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKLM";
  if (root == HKEY_CURRENT_USER) return "HKCU";
  if (root == HKEY_CLASSES_ROOT) return "HKCR";
  throw win::Error("a registry root the journal does not know", ERROR_INVALID_PARAMETER);
}
HKEY RootOf(const std::string& name) {
  if (name == "HKLM") return HKEY_LOCAL_MACHINE;
  if (name == "HKCU") return HKEY_CURRENT_USER;
  if (name == "HKCR") return HKEY_CLASSES_ROOT;
  return nullptr;
}

bool Missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

std::string SystemText(DWORD code) {
  std::string s = win::SystemErrorText(code);
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

// A file that may be read-only or hidden goes.
bool DeleteAny(const std::string& path) {
  if (win::RemoveFile(path)) return true;
  if (Missing(GetLastError())) return true;
  win::SetNormalAttributes(path);
  return win::RemoveFile(path) || Missing(GetLastError());
}

// ---- Undoing one record. Each returns 0 when the record's change is undone
// (or was never made), else the system's error code.

DWORD UndoCreatedDir(const std::string& dir) {
  if (win::RemoveDir(dir)) return 0;
  DWORD err = GetLastError();
  return Missing(err) ? 0 : err;
}

DWORD UndoCreatedFile(const std::string& path) { return DeleteAny(path) ? 0 : GetLastError(); }

// A folder of the run's own temporary files: whatever it holds goes with it.
DWORD UndoTempFolder(const std::string& dir) {
  for (const win::FolderEntry& e : win::ListFolder(dir))
    if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteAny(dir + "\\" + e.name);
  return UndoCreatedDir(dir);
}

// The old file at kept goes back to path, over whatever the run put there.
DWORD PutBack(const std::string& kept, const std::string& path) {
  if (win::MoveReplacing(kept, path)) return 0;
  // The new file may carry attributes that keep it from being replaced.
  win::SetNormalAttributes(path);
  return win::MoveReplacing(kept, path) ? 0 : GetLastError();
}

DWORD UndoReplacedFile(const std::string& path, const std::string& backup) {
  // No old file at backup: it was never moved, so path still holds it.
  if (!win::FileAttributes(backup)) return Missing(GetLastError()) ? 0 : GetLastError();
  return PutBack(backup, path);
}

// The subfolders of a folder of the run's own, the last made first: should
// a name be kept twice, the older copy, put back last, is what stays.
std::vector<std::string> Subfolders(const std::string& dir) {
  std::vector<std::pair<long, std::string>> found;
  for (const win::FolderEntry& e : win::ListFolder(dir))
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) found.emplace_back(std::strtol(e.name.c_str(), nullptr, 10), e.name);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> paths;
  for (const auto& [n, name] : found) paths.push_back(dir + "\\" + name);
  return paths;
}

// A folder of old files: each goes back to dir under its name.
DWORD UndoOldFiles(const std::string& folder, const std::string& dir) {
  for (const win::FolderEntry& e : win::ListFolder(folder)) {
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (DWORD err = PutBack(folder + "\\" + e.name, dir + "\\" + e.name)) return err;
  }
  return UndoCreatedDir(folder);
}

DWORD UndoRecordFile(const std::string& record, const std::string& copy) {
  if (copy.empty()) return UndoCreatedFile(record);
  return UndoReplacedFile(record, copy);
}

DWORD UndoCreatedKey(HKEY root, const std::string& key) {
  LONG r = win::DeleteKeyTree(root, key);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? 0 : static_cast<DWORD>(r);
}

DWORD UndoValue(HKEY root, const std::string& key, const std::string& name, const std::string& type,
                const std::string& hex) {
  win::RegKey k;
  if (type == "-") {
    LONG r = k.Open(root, key, KEY_SET_VALUE);
    if (r == ERROR_FILE_NOT_FOUND) return 0;
    if (r == ERROR_SUCCESS) r = k.DeleteValue(name);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? 0 : static_cast<DWORD>(r);
  }
  if (type.empty() || type.find_first_not_of("0123456789") != std::string::npos) return ERROR_INVALID_DATA;
  LONG r = k.Create(root, key, KEY_SET_VALUE);
  if (r == ERROR_SUCCESS) r = k.WriteRaw(name, static_cast<DWORD>(std::stoul(type)), Unhex(hex));
  return static_cast<DWORD>(r);
}

DWORD UndoRegistration(const std::string& systemDir, const std::string& server, const std::string& previous) {
  // RegSvr32 /u of a server that never got registered may fail: what counts
  // is that the class is gone afterwards.
  if (win::FileExists(server)) {
    try {
      RunRegSvr32(systemDir, UnregisterParameters(server), server);
    } catch (const win::Error&) {
    }
  }
  if (!previous.empty() && win::FileExists(previous)) {
    try {
      RunRegSvr32(systemDir, RegisterParameters(previous), previous);
    } catch (const win::Error& e) {
      return e.code() ? e.code() : ERROR_GEN_FAILURE;
    }
    return 0;
  }
  return win::KeyExists(HKEY_CLASSES_ROOT, kCellClassKey) ? ERROR_ACCESS_DENIED : 0;
}

// The marker goes with the journal it names, and only with that one.
void DropMarker(const std::string& markerPath, const std::string& journalPath) {
  if (markerPath.empty()) return;
  std::optional<std::string> named = win::ReadWholeFile(markerPath);
  if (named && Lower(*named) == Lower(journalPath)) DeleteAny(markerPath);
}

struct Parsed {
  std::string mode;
  std::string installDir;
  std::vector<std::vector<std::string>> records;  // after the header
  bool committed = false;
};

// Only whole lines count: a record cut short by a kill was never acted on.
bool Parse(const std::string& data, Parsed& out) {
  size_t b = 0;
  bool header = false;
  for (;;) {
    size_t e = data.find("\r\n", b);
    if (e == std::string::npos) break;
    std::vector<std::string> f = Split(data.substr(b, e - b));
    b = e + 2;
    if (!header) {
      if (f.size() < 4 || f[0] != "J" || f[1] != kVersion) return false;
      out.mode = f[2];
      out.installDir = f[3];
      header = true;
      continue;
    }
    if (f[0] == "C") out.committed = true;
    out.records.push_back(std::move(f));
  }
  return header;
}

}  // namespace

RunJournal::RunJournal(JournalOptions options) : options_(options) {}

RunJournal::RunJournal(const std::string& installDir, const std::string& markerPath, bool createTree,
                       const std::string& mode, JournalOptions options)
    : options_(options), installDir_(installDir), markerPath_(markerPath) {
  if (!options_.enabled) {
    // The same folders as a journaled run, nothing recorded.
    if (!win::DirectoryExists(installDir)) createTree ? win::CreateDirTree(installDir) : win::CreateDir(installDir);
    return;
  }
  path_ = installDir + kJournalFileName;
  if (!markerPath_.empty()) {
    // The marker first: a run stopped before its journal exists leaves
    // nothing that needs it, and one stopped after is found through it.
    DeleteAny(markerPath_ + ".new");
    win::AppendFile marker(markerPath_ + ".new");
    marker.Append(path_, true);
    marker.Close();
    if (!win::MoveReplacing(markerPath_ + ".new", markerPath_)) win::ThrowLastError("cannot write " + markerPath_);
  }
  // Each missing level, outermost first, as CreateDirTree makes them.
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
    if (win::CreateDir(*it)) made.push_back(*it);
  file_ = std::make_unique<win::AppendFile>(path_);
  Record(Join({"J", kVersion, mode, installDir}), false);
  for (const std::string& d : made) {
    Record(Join({"D", d}), false);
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
}

void RunJournal::Step() {
  ++changes_;
  if (options_.failAt > 0 && changes_ == options_.failAt)
    throw win::Error("change " + std::to_string(changes_) + " of the run made to fail", ERROR_WRITE_FAULT);
}

// UnInstall.ini as it was, as a copy that appears whole under its name
// (a copy cut short must never be put back).
void RunJournal::CopyRecordFile() {
  const std::string record = installDir_ + kUninstallFileName;
  const std::string copy = path_ + ".ini";
  if (!win::FileExists(record)) {
    Record(Join({"U", record, ""}), true);
    return;
  }
  Record(Join({"U", record, copy}), true);
  if (!win::CopyFileReplace(record, copy + ".new") || !win::MoveReplacing(copy + ".new", copy))
    win::ThrowLastError("cannot copy " + record);
}

bool RunJournal::InCreatedDir(const std::string& path) const {
  return !createdDirs_.empty() && createdDirs_.count(DirKey(DirOf(path)));
}

bool RunJournal::CreateDir(const std::string& dir) {
  if (!tracked()) return win::CreateDir(dir);
  if (dir.empty() || win::DirectoryExists(dir)) return false;
  Step();
  Record(Join({"D", WithoutFinalBackslash(dir)}), !InCreatedDir(WithoutFinalBackslash(dir)));
  if (!win::CreateDir(dir)) return false;
  createdDirs_.insert(DirKey(dir));
  return true;
}

// The folder that takes the next old file of path's directory: a subfolder
// of the run's own folder there, made when needed.
std::string RunJournal::BackupFolderFor(const std::string& path) {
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
      Record(Join({"B", folder}), true);
      if (!win::CreateDir(folder)) win::ThrowLastError("cannot create a folder in " + dir);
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

// A hard link to the old file at path, under its name, in the run's own
// folder there; false where the file system has none. Only for a file that
// is then replaced by a rename: one written in place would change the
// linked content too.
bool RunJournal::LinkAside(const std::string& path) {
  const std::string folder = BackupFolderFor(path);
  if (win::LinkFile(path, folder + "\\" + pack::FileNamePart(path, pack::IsNeverLeadByte))) {
    kept_.insert(Lower(path));
    return true;
  }
  // That folder keeps an older file of this name already: the one at path
  // is the run's own.
  const DWORD err = GetLastError();
  return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
}

// The old file at path goes, under its own name, into the run's own folder
// in its directory: the move needs no record of its own, since a rollback
// puts back whatever such a folder holds where the folder is.
void RunJournal::MoveAside(const std::string& path) {
  const std::string folder = BackupFolderFor(path);
  if (win::RenameFile(path, folder + "\\" + pack::FileNamePart(path, pack::IsNeverLeadByte))) {
    kept_.insert(Lower(path));
    return;
  }
  const DWORD err = GetLastError();
  // That folder keeps an older file of this name already: the one at path
  // is the run's own, and nothing is lost with it.
  if ((err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) && DeleteAny(path)) return;
  throw win::Error("cannot replace " + path, err);
}

void RunJournal::PlaceFile(const std::string& temp, const std::string& path) {
  auto refuse = [&](DWORD attributes) {
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
      throw win::Error("cannot replace the read-only file " + path, ERROR_ACCESS_DENIED);
  };
  if (!tracked() || InCreatedDir(path)) {
    // Nothing old can be lost here. A new target takes the move alone; only
    // one that exists is looked at (a look-up of a missing name costs as
    // much as the move under Wine).
    Step();
    if (tracked()) Record(Join({"F", path}), false);
    if (win::RenameFile(temp, path)) return;
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw win::Error("cannot replace " + path, err);
    if (std::optional<DWORD> attributes = win::FileAttributes(path)) refuse(*attributes);
    if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
    return;
  }
  // A file of this run's own goes without a copy: the run's record of it
  // undoes it, and a kept copy would come back after that.
  if (Ours(path)) {
    Step();
    if (std::optional<DWORD> attributes = win::FileAttributes(path)) refuse(*attributes);
    if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
    return;
  }
  std::optional<DWORD> attributes = ListedAttributes(path);
  if (attributes) refuse(*attributes);
  Step();
  if (attributes) {
    // The old file keeps a second name in the run's own folder, and the new
    // one replaces it in one rename: the target's name never goes missing,
    // which under Wine would cost a search of its whole folder.
    if (!LinkAside(path)) MoveAside(path);
    if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
    return;
  }
  Record(Join({"F", path}), false);
  created_.insert(Lower(path));
  if (!win::RenameFile(temp, path)) win::ThrowLastError("cannot replace " + path);
}

// The attributes of a name in its directory, from one listing of the
// directory made at its first file: a look-up of each name would cost a
// search of the whole folder for every new one under Wine.
std::optional<DWORD> RunJournal::ListedAttributes(const std::string& path) {
  const std::string dir = WithoutFinalBackslash(DirOf(path));
  auto [it, first] = listed_.try_emplace(Lower(dir));
  if (first)
    for (const win::FolderEntry& e : win::ListFolder(dir)) it->second.emplace(Lower(e.name), e.attributes);
  auto name = it->second.find(Lower(pack::FileNamePart(path, pack::IsNeverLeadByte)));
  if (name == it->second.end()) return std::nullopt;
  return name->second;
}

// A file the run made, or whose old content it keeps already: replaced
// again, it needs no copy (and a second one must not come back last).
bool RunJournal::Ours(const std::string& path) const {
  const std::string key = Lower(path);
  return created_.count(key) || kept_.count(key);
}

void RunJournal::CopyOver(const std::string& from, const std::string& to) {
  std::optional<DWORD> attributes = win::FileAttributes(to);
  const DWORD lookup = GetLastError();
  Step();
  const bool ours = tracked() && Ours(to);
  if (tracked() && !ours) {
    if (attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      MoveAside(to);
    } else if (!attributes && Missing(lookup)) {
      Record(Join({"F", to}), false);
      created_.insert(Lower(to));
    }
  } else if (attributes) {
    // The system refuses to copy over a read-only, hidden or system file
    // (untracked, or one of the run's own).
    win::SetNormalAttributes(to);
  }
  if (!win::CopyFileReplace(from, to)) win::ThrowLastError("cannot copy " + from + " to " + to);
  win::SetNormalAttributes(to);
}

void RunJournal::FreePath(const std::string& path) {
  if (!tracked()) {
    Step();
    return;
  }
  std::optional<DWORD> attributes = win::FileAttributes(path);
  const DWORD lookup = GetLastError();
  Step();
  if (Ours(path)) return;
  if (attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    MoveAside(path);
  } else if (!attributes && Missing(lookup)) {
    Record(Join({"F", path}), false);
    created_.insert(Lower(path));
  }
}

void RunJournal::BeforeCreateKey(HKEY root, const std::string& key) {
  if (!tracked() || win::KeyExists(root, key)) return;
  Record(Join({"K", RootName(root), key}), true);
}

void RunJournal::BeforeSetValue(HKEY root, const std::string& key, const std::string& name) {
  Step();
  if (!tracked()) return;
  win::RegKey k;
  DWORD type = 0;
  std::string data;
  bool present = k.Open(root, key, KEY_QUERY_VALUE) == ERROR_SUCCESS && k.ReadRaw(name, type, data) == ERROR_SUCCESS;
  Record(Join({"V", RootName(root), key, name, present ? std::to_string(type) : "-", present ? Hex(data) : ""}), true);
}

void RunJournal::BeforeTempFolder(const std::string& dir) {
  if (tracked()) Record(Join({"T", dir}), true);
}

void RunJournal::BeforeRegister(const std::string& systemDir, const std::string& server, const std::string& previous) {
  Step();
  if (tracked()) Record(Join({"S", systemDir, server, previous}), true);
}

void RunJournal::Commit() {
  if (!tracked() || finished_) return;
  finished_ = true;
  Record("C\r\n", true);
  file_.reset();
  FinishJournal(path_, markerPath_);
}

FinishReport RunJournal::RollBack() {
  if (!tracked() || finished_) return {};
  finished_ = true;
  file_.reset();
  return FinishJournal(path_, markerPath_);
}

FinishReport FinishJournal(const std::string& journalPath, const std::string& markerPath) {
  FinishReport report;
  std::optional<std::string> data = win::ReadWholeFile(journalPath);
  Parsed parsed;
  if (!data) {
    if (!Missing(GetLastError())) report.failures.push_back(journalPath + ": " + SystemText(GetLastError()));
    else DropMarker(markerPath, journalPath);
    return report;
  }
  if (!Parse(*data, parsed)) {
    // A journal cut short before its header was written recorded no change.
    if (data->find("\r\n") == std::string::npos) {
      DeleteAny(journalPath);
      DropMarker(markerPath, journalPath);
      return report;
    }
    report.failures.push_back(journalPath + ": " + SystemText(ERROR_INVALID_DATA));
    return report;
  }
  report.mode = parsed.mode;
  const std::string journalDir = DirKey(DirOf(journalPath)) + "\\";
  auto HoldsJournal = [&](const std::string& dir) {
    const std::string d = DirKey(dir) + "\\";
    return journalDir.compare(0, d.size(), d) == 0;
  };
  report.committed = parsed.committed;
  auto& records = parsed.records;

  // A step that fails is tried once more before it counts.
  auto attempt = [&](const std::string& what, auto&& undo) {
    DWORD err = undo();
    if (err) {
      win::Pause(200);
      err = undo();
    }
    if (err) report.failures.push_back(what + ": " + SystemText(err));
  };

  if (parsed.committed) {
    // The run ended well: only its leftovers go, and their failures are no
    // reason to keep anything else.
    for (const auto& r : records) {
      if (r[0] == "B" && r.size() >= 2) {
        for (const std::string& sub : Subfolders(r[1])) UndoTempFolder(sub);
      } else if (r[0] == "U" && r.size() >= 3 && !r[2].empty()) DeleteAny(r[2]);
      else if (r[0] == "T" && r.size() >= 2) UndoTempFolder(r[1]);
    }
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if ((*it)[0] == "B" && it->size() >= 2) win::RemoveDir((*it)[1]);
  } else {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      const auto& r = *it;
      const std::string& tag = r[0];
      auto field = [&](size_t i) -> const std::string& {
        static const std::string none;
        return i < r.size() ? r[i] : none;
      };
      if (tag == "D") {
        // The journal's own folder and those around it can go only after
        // the journal (below).
        if (HoldsJournal(field(1))) continue;
        attempt(field(1), [&] { return UndoCreatedDir(field(1)); });
      } else if (tag == "B") {
        // Old files of the folder that holds it, in subfolders.
        const std::string dir = WithoutFinalBackslash(DirOf(field(1)));
        for (const std::string& sub : Subfolders(field(1))) attempt(sub, [&] { return UndoOldFiles(sub, dir); });
        attempt(field(1), [&] { return UndoCreatedDir(field(1)); });
      } else if (tag == "T") {
        attempt(field(1), [&] { return UndoTempFolder(field(1)); });
      } else if (tag == "F") {
        attempt(field(1), [&] { return UndoCreatedFile(field(1)); });

      } else if (tag == "U") {
        attempt(field(1), [&] { return UndoRecordFile(field(1), field(2)); });
      } else if (tag == "K" || tag == "V") {
        HKEY root = RootOf(field(1));
        const std::string what = field(1) + "\\" + field(2) + (tag == "V" ? "\\" + field(3) : "");
        if (!root) {
          report.failures.push_back(what + ": " + SystemText(ERROR_INVALID_DATA));
          continue;
        }
        if (tag == "K") attempt(what, [&] { return UndoCreatedKey(root, field(2)); });
        else attempt(what, [&] { return UndoValue(root, field(2), field(3), field(4), field(5)); });
      } else if (tag == "S") {
        attempt(field(2), [&] { return UndoRegistration(field(1), field(2), field(3)); });
      } else {
        report.failures.push_back(journalPath + ": " + SystemText(ERROR_INVALID_DATA));
      }
    }
    // What could not be undone stays written down for the next start.
    if (!report.complete()) return report;
  }
  DeleteAny(journalPath + ".ini.new");
  if (!DeleteAny(journalPath)) {
    if (!parsed.committed) report.failures.push_back(journalPath + ": " + SystemText(GetLastError()));
    return report;
  }
  if (!parsed.committed) {
    // The folders that held the journal, innermost first. One that cannot
    // go now is left empty: nothing remains to write down about it.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if ((*it)[0] == "D" && it->size() >= 2 && HoldsJournal((*it)[1])) UndoCreatedDir((*it)[1]);
  }
  DropMarker(markerPath, journalPath);
  return report;
}

std::vector<std::string> FindUnfinishedRuns(const std::string& installDir, const std::string& markerPath) {
  std::vector<std::string> found;
  auto add = [&](const std::string& journal) {
    if (journal.empty() || !win::FileExists(journal)) return;
    for (const std::string& f : found)
      if (Lower(f) == Lower(journal)) return;
    found.push_back(journal);
  };
  if (!installDir.empty()) {
    std::string dir = installDir;
    if (!pack::EndsWithBackslash(dir, pack::IsNeverLeadByte)) dir += '\\';
    add(dir + kJournalFileName);
  }
  if (std::optional<std::string> named = win::ReadWholeFile(markerPath)) {
    // Only a journal of ours is followed, whatever the marker says.
    if (Lower(pack::FileNamePart(*named, pack::IsNeverLeadByte)) == Lower(kJournalFileName)) add(*named);
  }
  return found;
}

Recovery RecoverUnfinishedRuns(const std::string& tempDir) {
  Recovery result;
  std::string ldir;
  if (ReadInstallDir(ldir) != ERROR_SUCCESS) ldir.clear();
  const std::string marker = tempDir + kMarkerFileName;
  for (const std::string& journal : FindUnfinishedRuns(ldir, marker)) {
    FinishReport report = FinishJournal(journal, marker);
    if (report.committed && report.complete()) continue;
    result.found = true;
    const bool install = report.mode == "install";
    if (report.complete()) {
      result.message = install ? "上次安装没有完成，已撤销所做的更改。" : "上次升级没有完成，已恢复原来的版本。";
    } else {
      result.complete = false;
      result.message = std::string(install ? "上次安装没有完成，未能完全撤销所做的更改：\n"
                                           : "上次升级没有完成，未能完全恢复原来的版本：\n") +
                       report.failures.front() + "\n\n请关闭正在使用这些文件的程序，然后再运行安装程序。";
      break;
    }
  }
  return result;
}

}  // namespace setupwork
