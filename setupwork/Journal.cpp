#include "setupwork/Journal.h"
#include "pack/paths.h"
#include "setupwork/ComServer.h"
#include "setupwork/RunLog.h"
#include "setupwork/UnInstall.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/registry.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace setupwork {

namespace {

constexpr const char* kVersion = "2";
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

// Two names of one file (a hard link and its target).
bool SameFile(const std::string& a, const std::string& b) {
  const std::string id = win::FileIdentity(a);
  return !id.empty() && id == win::FileIdentity(b);
}

// A registry key with everything under it, as text for a record: one
// ';'-separated item per key ("k" + hex path below key) and value ("v" +
// hex path, hex name, type, hex data); "-" for a key that is missing.
void AddKeySnapshot(HKEY root, const std::string& key, const std::string& below, std::string& out) {
  win::RegKey k;
  if (k.Open(root, key + below, KEY_READ) != ERROR_SUCCESS) return;
  out += 'k';
  out += Hex(below);
  out += ';';
  std::vector<std::string> subkeys;
  wchar_t name[16384];
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(std::size(name));
    if (RegEnumValueW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::string value = win::ToUtf8(std::wstring(name, len));
    DWORD type = 0;
    std::string data;
    if (k.ReadRaw(value, type, data) != ERROR_SUCCESS) continue;
    out.append("v").append(Hex(below)).append(":").append(Hex(value)).append(":");
    out.append(std::to_string(type)).append(":").append(Hex(data)).append(";");
  }
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    if (RegEnumKeyExW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(win::ToUtf8(std::wstring(name, len)));
  }
  for (const std::string& sub : subkeys) AddKeySnapshot(root, key, below + "\\" + sub, out);
}
std::string KeySnapshot(HKEY root, const std::string& key) {
  std::string out;
  AddKeySnapshot(root, key, "", out);
  return out.empty() ? "-" : out;
}
// The key as the snapshot has it: whatever is there now goes first.
DWORD RestoreKey(HKEY root, const std::string& key, const std::string& snapshot) {
  LONG r = win::DeleteKeyTree(root, key);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return static_cast<DWORD>(r);
  if (snapshot == "-") return 0;
  size_t b = 0;
  while (b < snapshot.size()) {
    size_t e = snapshot.find(';', b);
    if (e == std::string::npos) e = snapshot.size();
    const std::vector<std::string> f = [&] {
      std::vector<std::string> parts;
      const std::string item = snapshot.substr(b + 1, e - b - 1);
      size_t p = 0;
      for (size_t q; (q = item.find(':', p)) != std::string::npos; p = q + 1) parts.push_back(item.substr(p, q - p));
      parts.push_back(item.substr(p));
      return parts;
    }();
    win::RegKey k;
    if (snapshot[b] == 'k') {
      r = k.Create(root, key + Unhex(f[0]), KEY_WRITE);
    } else if (snapshot[b] == 'v' && f.size() == 4) {
      r = k.Create(root, key + Unhex(f[0]), KEY_WRITE);
      if (r == ERROR_SUCCESS)
        r = k.WriteRaw(Unhex(f[1]), static_cast<DWORD>(std::strtoul(f[2].c_str(), nullptr, 10)), Unhex(f[3]));
    }
    if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
    b = e + 1;
  }
  return 0;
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
// A kept name of the very file at path (the replace failed after the link
// was made) is only dropped: a rename onto another name of the same file
// changes nothing, and Wine even reports it done.
DWORD PutBack(const std::string& kept, const std::string& path) {
  if (SameFile(kept, path)) return DeleteAny(kept) ? 0 : GetLastError();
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

// A kept old file (O): back to path. One whose kept name is gone counts as
// lost unless path still holds that very file (it was never moved).
DWORD UndoKeptFile(const std::string& path, const std::string& kept, const std::string& id) {
  if (win::FileAttributes(kept)) return PutBack(kept, path);
  const DWORD err = GetLastError();
  if (!Missing(err)) return err;
  return !id.empty() && win::FileIdentity(path) == id ? 0 : ERROR_FILE_NOT_FOUND;
}

DWORD UndoRecordFile(const std::string& record, const std::string& copy) {
  if (copy.empty()) return UndoCreatedFile(record);
  return UndoReplacedFile(record, copy);
}

// A key the run made goes once the run's values in it are undone (their own
// records come later in the journal, so they are undone first). One that
// still holds something holds what is not the run's, and stays.
DWORD UndoCreatedKey(HKEY root, const std::string& key) {
  LONG r = win::DeleteKeyIfEmpty(root, key);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND || r == ERROR_DIR_NOT_EMPTY ? 0 : static_cast<DWORD>(r);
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

// A registration (S): the server the run registered is unregistered, then
// the class key is put back exactly as it was (R, recorded before).
// RegSvr32 /u of a server that never got registered may fail: the class key
// as it was is what counts.
void UnregisterQuietly(const std::string& systemDir, const std::string& server) {
  if (!win::FileExists(server)) return;
  try {
    RunRegSvr32(systemDir, UnregisterParameters(server), server);
  } catch (const win::Error&) {
  }
}

// The marker names the journal of the run in progress, in a key under
// HKEY_LOCAL_MACHINE (only an administrator can write there: a marker that
// any program of the user could write would let it steer an elevated
// rollback). Every key level that writing it makes goes with it.
void WriteMarker(const std::string& markerKey, const std::string& journalPath) {
  std::string made;
  for (std::string k = markerKey; !k.empty() && !win::KeyExists(HKEY_LOCAL_MACHINE, k);) {
    made = k;
    const size_t cut = k.rfind('\\');
    k = cut == std::string::npos ? std::string() : k.substr(0, cut);
  }
  win::RegKey key;
  LONG r = key.Create(HKEY_LOCAL_MACHINE, markerKey, KEY_ALL_ACCESS);
  if (r == ERROR_SUCCESS) {
    std::string named;
    // Another run's marker: that run is to be finished first.
    if (key.ReadString(kMarkerJournalValue, named) == ERROR_SUCCESS && Lower(named) != Lower(journalPath))
      throw win::Error("another run's journal is named in HKEY_LOCAL_MACHINE\\" + markerKey + ": " + named,
                       ERROR_ALREADY_EXISTS);
    r = key.WriteString(kMarkerMadeValue, made);
  }
  if (r == ERROR_SUCCESS) r = key.WriteString(kMarkerJournalValue, journalPath);
  if (r == ERROR_SUCCESS) r = RegFlushKey(key.get());
  if (r != ERROR_SUCCESS) throw win::Error("cannot write HKEY_LOCAL_MACHINE\\" + markerKey, static_cast<DWORD>(r));
}

std::optional<std::string> MarkedJournal(const std::string& markerKey) {
  win::RegKey key;
  std::string named;
  if (markerKey.empty() || key.Open(HKEY_LOCAL_MACHINE, markerKey, KEY_READ) != ERROR_SUCCESS ||
      key.ReadString(kMarkerJournalValue, named) != ERROR_SUCCESS)
    return std::nullopt;
  return named;
}

// The marker goes with the journal it names, and only with that one.
void DropMarker(const std::string& markerKey, const std::string& journalPath) {
  std::optional<std::string> named = MarkedJournal(markerKey);
  if (!named || Lower(*named) != Lower(journalPath)) return;
  std::string made;
  {
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, markerKey, KEY_READ) == ERROR_SUCCESS)
      (void)key.ReadString(kMarkerMadeValue, made);
  }
  if (win::DeleteKeyTree(HKEY_LOCAL_MACHINE, markerKey) != ERROR_SUCCESS) return;
  // The levels above it that the marker made, while they hold nothing.
  if (made.empty() || Lower(markerKey).compare(0, made.size(), Lower(made)) != 0) return;
  for (std::string k = markerKey; k.size() > made.size();) {
    k = k.substr(0, k.rfind('\\'));
    if (win::DeleteKeyIfEmpty(HKEY_LOCAL_MACHINE, k) != ERROR_SUCCESS) break;
  }
}

struct Parsed {
  std::string mode;
  std::string installDir;
  int bits = 0;
  std::vector<std::vector<std::string>> records;  // after the header
  std::vector<std::string> skipped;               // lines that are no record
  bool committed = false;
};

// The fields each record has at least; the header is read apart.
size_t FieldsOf(const std::string& tag) {
  static const std::map<std::string, size_t> fields = {{"D", 2}, {"B", 2}, {"T", 2}, {"F", 2}, {"U", 3}, {"K", 3},
                                                       {"V", 6}, {"S", 4}, {"C", 1}, {"N", 2}, {"O", 4}, {"R", 4}};
  auto it = fields.find(tag);
  return it == fields.end() ? 0 : it->second;
}

// Only whole lines count: a record cut short by a kill was never acted on.
// False when there is no whole line: such a journal recorded no change. A
// line that is no record (damaged, or a second header) is kept aside, not
// acted on.
bool Parse(const std::string& data, Parsed& out) {
  size_t b = 0;
  bool header = false;
  for (;;) {
    size_t e = data.find("\r\n", b);
    if (e == std::string::npos) break;
    const std::string line = data.substr(b, e - b);
    std::vector<std::string> f = Split(line);
    b = e + 2;
    if (!header) {
      header = true;
      // Version 1 had no width: it was written by a Setup.exe of this one's.
      if (f.size() >= 4 && f[0] == "J" && (f[1] == "1" || f[1] == kVersion)) {
        out.mode = f[2];
        out.installDir = f[3];
        out.bits = f[1] == "1" ? ProgramBits() : (f.size() >= 5 ? std::atoi(f[4].c_str()) : 0);
        continue;
      }
      // A damaged header: the records still count, in the folder that holds
      // the journal (a run writes its journal in its install directory).
      out.skipped.push_back(line);
      out.bits = ProgramBits();
    }
    const size_t need = FieldsOf(f[0]);
    if (need == 0 || f.size() < need) {
      out.skipped.push_back(line);
      continue;
    }
    if (f[0] == "C") out.committed = true;
    out.records.push_back(std::move(f));
  }
  return header;
}

// ---- What a journal found at the start may touch.

bool InsideFolder(const std::string& path, const std::string& folder) {
  const std::string f = DirKey(folder) + "\\";
  const std::string p = Lower(path);
  if (f.size() <= 1 || p.size() <= f.size() || p.compare(0, f.size(), f) != 0) return false;
  // No part that climbs out again.
  std::string rest(1, '\\');
  rest.append(p, f.size(), std::string::npos);
  rest += '\\';
  return rest.find("\\..\\") == std::string::npos && rest.find("\\.\\") == std::string::npos &&
         rest.find('/') == std::string::npos;
}
bool SameKey(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }
bool KeyWithin(const std::string& key, const std::string& top) {
  return SameKey(key, top) || Lower(key).compare(0, top.size() + 1, Lower(top) + "\\") == 0;
}

// Why a record lies outside what the run of this journal could touch; empty
// when it does not.
std::string OutsideScope(const std::vector<std::string>& r, const std::string& installDir, const std::string& journal,
                         const JournalScope& scope) {
  auto inInstall = [&](const std::string& p) { return InsideFolder(p, installDir); };
  auto inLinks = [&](const std::string& p, bool linkFile) {
    if (linkFile && (p.size() < 4 || Lower(p.substr(p.size() - 4)) != ".lnk")) return false;
    for (const std::string& f : scope.linkFolders)
      if (InsideFolder(p, f)) return true;
    return false;
  };
  const std::string& tag = r[0];
  if (tag == "C" || tag == "N") return {};  // they change nothing
  if (tag == "D") {
    // A level of the install directory itself, or a folder in it or among the links.
    if (InsideFolder(installDir, r[1]) || SameKey(DirKey(r[1]), DirKey(installDir)) || inInstall(r[1]) ||
        inLinks(r[1], false))
      return {};
    return "a folder outside the install directory";
  }
  if (tag == "B" || tag == "T") return inInstall(r[1]) ? "" : "a folder outside the install directory";
  if (tag == "O") return inInstall(r[1]) && inInstall(r[2]) ? "" : "a kept file outside the install directory";
  if (tag == "F") return inInstall(r[1]) || inLinks(r[1], true) ? "" : "a file outside the install directory";
  if (tag == "U") {
    if (!SameKey(r[1], WithoutFinalBackslash(installDir) + "\\" + kUninstallFileName))
      return "a record file other than the install directory's";
    return r[2].empty() || SameKey(r[2], journal + ".ini") ? "" : "a copy other than the journal's";
  }
  if (tag == "K" || tag == "V" || tag == "R") {
    if (r[1] == "HKLM")
      for (const std::string& k : scope.machineKeys)
        if (SameKey(r[2], k)) return {};
    if (r[1] == "HKCR")
      for (const std::string& k : scope.classKeys)
        if (KeyWithin(r[2], k)) return {};
    return "a registry key that the product does not use";
  }
  if (tag == "S") {
    if (!SameKey(WithoutFinalBackslash(r[1]), WithoutFinalBackslash(scope.systemDir)))
      return "RegSvr32 from a folder other than the system folder";
    if (!inInstall(r[2])) return "a server outside the install directory";
    return {};
  }
  return "an unknown record";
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
  path_ = installDir + kJournalFileName;
  // A journal there is another run's: finished (or refused) at the start,
  // never appended to.
  if (win::PathExists(path_))
    throw win::Error("an unfinished run's journal is in the way: " + path_, ERROR_ALREADY_EXISTS);
  // The marker first: a run stopped before its journal exists leaves
  // nothing that needs it, and one stopped after is found through it.
  if (!markerKey_.empty()) WriteMarker(markerKey_, path_);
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
  file_ = std::make_unique<win::AppendFile>(path_, true);
  Record(Join({"J", kVersion, mode, installDir, std::to_string(ProgramBits())}), false);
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

// Each kept old file is written down (O) before it is kept, with the
// identity of the file: a rollback that finds the kept name gone can tell
// whether the old file was never moved (it is still at path) or was lost.
// The listing of its folder gave the identity already, as a rule.
void RunJournal::RecordKept(const std::string& path, const std::string& kept) {
  const win::FolderEntry* listed = Listed(path);
  Record(Join({"O", path, kept, listed && !listed->id.empty() ? listed->id : win::FileIdentity(path)}), true);
}

// A hard link to the old file at path, under its name, in the run's own
// folder there; None where the file system has none. Only for a file that
// is then replaced by a rename: one written in place would change the
// linked content too.
RunJournal::Aside RunJournal::LinkAside(const std::string& path, std::string& kept) {
  kept = BackupFolderFor(path) + "\\" + pack::FileNamePart(path, pack::IsNeverLeadByte);
  if (win::FileAttributes(kept))
    return Aside::Kept;  // an older file of this name is kept: the one at path is the run's
  RecordKept(path, kept);
  if (!options_.noHardLinks && win::LinkFile(path, kept)) {
    kept_.insert(Lower(path));
    return Aside::Linked;
  }
  return Aside::None;
}

// The old file at path goes, under its own name, into the run's own folder
// in its directory (a rename, which Windows allows for a file in use).
void RunJournal::MoveAside(const std::string& path) {
  const std::string kept = BackupFolderFor(path) + "\\" + pack::FileNamePart(path, pack::IsNeverLeadByte);
  if (!win::FileAttributes(kept)) {
    RecordKept(path, kept);
    if (win::RenameFile(path, kept)) {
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
bool RunJournal::Replace(const std::string& temp, const std::string& path) {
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
void RunJournal::KeepAndReplace(const std::string& temp, const std::string& path) {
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
    if (tracked()) {
      // On the disk before the file: a folder the run made can then always
      // be removed again, whatever a power cut leaves.
      Record(Join({"F", path}), true);
      placed_.push_back(path);
    }
    if (win::RenameFile(temp, path)) return;
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw win::Error("cannot replace " + path, err);
    if (std::optional<DWORD> attributes = win::FileAttributes(path)) refuse(*attributes);
    if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
    return;
  }
  // A file of this run's own goes without a copy: the run's record of it
  // undoes it, and a kept copy would come back after that.
  placed_.push_back(path);
  if (Ours(path)) {
    Step();
    if (std::optional<DWORD> attributes = win::FileAttributes(path)) refuse(*attributes);
    if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
    return;
  }
  const win::FolderEntry* listed = Listed(path);
  if (listed) refuse(listed->attributes);
  Step();
  if (listed) {
    // The old file keeps a second name in the run's own folder, and the new
    // one replaces it in one rename: the target's name never goes missing,
    // which under Wine would cost a search of its whole folder.
    KeepAndReplace(temp, path);
    return;
  }
  Record(Join({"F", path}), false);
  created_.insert(Lower(path));
  if (win::RenameFile(temp, path)) return;
  const DWORD err = GetLastError();
  if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw win::Error("cannot replace " + path, err);
  // The listing did not match a name that Windows takes for this one (a
  // short name, a case rule of its own): the file there is an old one. It
  // is not the run's to delete, and it is kept like any other old file.
  Record(Join({"N", path}), true);
  created_.erase(Lower(path));
  if (std::optional<DWORD> existing = win::FileAttributes(path)) refuse(*existing);
  KeepAndReplace(temp, path);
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
  if (tracked()) placed_.push_back(to);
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

// Every level that creating key makes, outermost first: undone innermost
// first, each once it holds nothing.
void RunJournal::BeforeCreateKey(HKEY root, const std::string& key) {
  if (!tracked()) return;
  std::vector<std::string> missing;
  for (std::string k = key; !k.empty() && !win::KeyExists(root, k);) {
    missing.push_back(k);
    const size_t cut = k.rfind('\\');
    k = cut == std::string::npos ? std::string() : k.substr(0, cut);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) Record(Join({"K", RootName(root), *it}), true);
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

void RunJournal::BeforeRegister(const std::string& systemDir, const std::string& server, const std::string& previous,
                                const std::string& classKey) {
  Step();
  if (!tracked()) return;
  // The class key as it was: restored exactly, whatever it named before.
  Record(Join({"R", "HKCR", classKey, KeySnapshot(HKEY_CLASSES_ROOT, classKey)}), true);
  Record(Join({"S", systemDir, server, previous}), true);
}

void RunJournal::Commit() {
  if (!tracked() || finished_) return;
  // The new files reach the disk before "C" lets their old ones go: after a
  // power cut there is always one whole version.
  for (const std::string& path : placed_) {
    win::UniqueFile f(CreateFileW(win::ToWide(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f || !FlushFileBuffers(f.get())) win::ThrowLastError("cannot write " + path);
  }
  finished_ = true;
  Record("C\r\n", true);
  file_.reset();
  const FinishReport report = FinishJournal(path_, markerKey_);
  for (const std::string& path : report.scheduled) Log("in use, deleted at the next restart: " + path);
}

FinishReport RunJournal::RollBack() {
  if (!tracked() || finished_) return {};
  finished_ = true;
  file_.reset();
  return FinishJournal(path_, markerKey_);
}

namespace {

// The whole journal, read through a handle that shares nothing: a live run
// holds its journal that way, and recovery must not take it for a dead one.
std::optional<std::string> ReadExclusively(const std::string& path, win::UniqueFile& file) {
  file.reset(
      CreateFileW(win::ToWide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof(buf), &n, nullptr)) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, n);
  }
}

}  // namespace

int ProgramBits() { return static_cast<int>(sizeof(void*) * 8); }

FinishReport FinishJournal(const std::string& journalPath, const std::string& markerKey, const JournalScope* scope) {
  FinishReport report;
  report.journal = journalPath;
  win::UniqueFile held;
  std::optional<std::string> data = ReadExclusively(journalPath, held);
  Parsed parsed;
  if (!data) {
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      report.busy = true;
      report.failures.push_back(journalPath + ": " + SystemText(err));
    } else if (!Missing(err)) {
      report.failures.push_back(journalPath + ": " + SystemText(err));
    } else {
      DropMarker(markerKey, journalPath);
    }
    return report;
  }
  if (!Parse(*data, parsed)) {
    // A journal cut short before its first line was written recorded no change.
    held.reset();
    DeleteAny(journalPath);
    DropMarker(markerKey, journalPath);
    return report;
  }
  if (parsed.installDir.empty()) parsed.installDir = DirOf(journalPath);
  report.skipped = parsed.skipped;
  report.bits = parsed.bits;
  if (scope) {
    // Trusted only so far: its own install directory, and nothing beyond
    // what a run of the product touches.
    auto refuse = [&](const std::string& why) {
      report.refused = true;
      report.failures.push_back(journalPath + ": " + why);
      return report;
    };
    if (!SameKey(DirKey(parsed.installDir), DirKey(DirOf(journalPath))))
      return refuse("its install directory is not the folder that holds it (" + parsed.installDir + ")");
    if (parsed.bits != ProgramBits())
      return refuse("written by the " + std::to_string(parsed.bits) + "-bit Setup.exe, whose registry view it used");
    for (const auto& r : parsed.records)
      if (std::string why = OutsideScope(r, parsed.installDir, journalPath, *scope); !why.empty())
        return refuse(why + ": " + r[0] + " " + (r.size() > 1 ? r[1] : "") + (r.size() > 2 ? " " + r[2] : ""));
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
    // A kept file still in use (a program that was running) goes at the
    // next restart, and its folders after it.
    auto deleteNowOrAtRestart = [&](const std::string& path, bool folder) {
      if (folder ? win::RemoveDir(path) : DeleteAny(path)) return;
      if (MoveFileExW(win::ToWide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        report.scheduled.push_back(path);
    };
    for (const auto& r : records) {
      if (r[0] == "B") {
        for (const std::string& sub : Subfolders(r[1])) {
          for (const win::FolderEntry& e : win::ListFolder(sub))
            if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) deleteNowOrAtRestart(sub + "\\" + e.name, false);
          deleteNowOrAtRestart(sub, true);
        }
      } else if (r[0] == "U" && !r[2].empty()) {
        DeleteAny(r[2]);
      } else if (r[0] == "T") {
        UndoTempFolder(r[1]);
      }
    }
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if ((*it)[0] == "B") deleteNowOrAtRestart((*it)[1], true);
  } else {
    std::set<std::string> notCreated;  // N records: met before their F records, the journal read backwards
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      const auto& r = *it;
      const std::string& tag = r[0];
      if (tag == "N") notCreated.insert(Lower(r[1]));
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
      } else if (tag == "O") {
        if (DWORD err = UndoKeptFile(field(1), field(2), field(3)); err == ERROR_FILE_NOT_FOUND) {
          report.failures.push_back(field(1) + ": " + SystemText(err) + " (" + field(2) + ")");
        } else if (err) {
          attempt(field(1), [&] { return UndoKeptFile(field(1), field(2), field(3)); });
        }
      } else if (tag == "F") {
        if (!notCreated.count(Lower(field(1)))) attempt(field(1), [&] { return UndoCreatedFile(field(1)); });
      } else if (tag == "U") {
        attempt(field(1), [&] { return UndoRecordFile(field(1), field(2)); });
      } else if (tag == "K" || tag == "V") {
        HKEY root = RootOf(field(1));
        const std::string what = field(1) + "\\" + field(2) + (tag == "V" ? "\\" + field(3) : "");
        if (!root) {
          report.skipped.push_back(what + ": a registry root the journal does not know");
          continue;
        }
        if (tag == "K") attempt(what, [&] { return UndoCreatedKey(root, field(2)); });
        else attempt(what, [&] { return UndoValue(root, field(2), field(3), field(4), field(5)); });
      } else if (tag == "S") {
        UnregisterQuietly(field(1), field(2));
      } else if (tag == "R") {
        HKEY root = RootOf(field(1));
        if (!root) {
          report.skipped.push_back(field(1) + "\\" + field(2) + ": a registry root the journal does not know");
          continue;
        }
        attempt(field(1) + "\\" + field(2), [&] { return RestoreKey(root, field(2), field(3)); });
      }
    }
    // What could not be undone stays written down for the next start.
    if (!report.complete()) return report;
  }
  DeleteAny(journalPath + ".ini.new");
  held.reset();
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
  DropMarker(markerKey, journalPath);
  return report;
}

std::vector<std::string> FindUnfinishedRuns(const std::string& installDir, const std::string& markerKey) {
  std::vector<std::string> found;
  auto add = [&](const std::string& journal) {
    if (journal.empty() || !win::FileExists(journal)) return;
    for (const std::string& f : found)
      if (Lower(f) == Lower(journal)) return;
    found.push_back(journal);
  };
  if (!installDir.empty()) add(pack::WithFinalBackslash(installDir, pack::IsNeverLeadByte) + kJournalFileName);
  if (std::optional<std::string> named = MarkedJournal(markerKey)) {
    // Only a journal of ours is followed, whatever the marker says.
    if (Lower(pack::FileNamePart(*named, pack::IsNeverLeadByte)) == Lower(kJournalFileName)) add(*named);
  }
  return found;
}

}  // namespace setupwork
