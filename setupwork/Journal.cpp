#include "setupwork/Journal.h"
#include "pack/paths.h"
#include "setupwork/RunLog.h"
#include "setupwork/UnInstall.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/nofollow.h"
#include "win/registry.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

namespace setupwork {

namespace {

// 3: links (L) and the identity of a placed file (F) came in; 1 and 2 are read as well.
constexpr const char* kVersion = "3";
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

// What the undo says of a path that leads out of the product's folders (a
// link on its way): not acted on.
constexpr DWORD kOutside = 681;  // ERROR_STOPPED_ON_SYMLINK

std::string SystemText(DWORD code) {
  if (code == kOutside) return "it leads outside the product's folders (a link on its way): not acted on";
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

// The undo of a journal acts on each path through a handle that does not
// follow a link, and only where that handle's final path lies in one of the
// product's folders (none given: anywhere, still without following a link):
// a folder another account can write may have had a link put in it since.
using Folders = std::vector<std::string>;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD OpenWithin(const std::string& path, const Folders& folders, DWORD access, win::UniqueFile& out) {
  out = win::OpenNoFollow(path, access, kShareAll);
  if (!out) return GetLastError();
  if (!folders.empty() && !win::HandleWithin(out.get(), folders)) {
    out.reset();
    return kOutside;
  }
  return 0;
}

// A file or an empty folder goes through its handle; a missing one is gone
// already, and so is one whose identity is not id (when given).
DWORD DeleteWithin(const std::string& path, const Folders& folders, const std::string& id = {}) {
  win::UniqueFile f;
  if (DWORD err = OpenWithin(path, folders, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, f))
    return Missing(err) ? 0 : err;
  if (!id.empty() && win::HandleIdentity(f.get()) != id) return 0;
  if (win::DeleteByHandle(f.get())) return 0;
  // A read-only, hidden or system file goes too.
  if (win::SetNormalAttributesByHandle(f.get()) && win::DeleteByHandle(f.get())) return 0;
  return GetLastError();
}

// The folder that holds path, opened to take a name inside it.
DWORD OpenParentWithin(const std::string& path, const Folders& folders, win::UniqueFile& dir) {
  std::string parent = DirOf(path);
  if (parent.size() > 3 && parent.back() == '\\') parent.pop_back();
  return OpenWithin(parent, folders, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE |
                                         FILE_READ_ATTRIBUTES | SYNCHRONIZE, dir);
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

// ---- What the kinds below share.

using Fields = std::vector<std::string>;
// A field that a record may lack (written by an older version): empty.
const std::string& Field(const Fields& r, size_t i) {
  static const std::string none;
  return i < r.size() ? r[i] : none;
}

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

// What a journal found at the start may touch: its install directory and
// what the caller's scope names.
struct Trust {
  const std::string& installDir;
  const std::string& journal;
  const JournalScope& scope;

  // The install directory, or the state folder that holds the journal (the
  // uninstaller copy and its kept old files are there).
  bool InInstall(const std::string& p) const {
    return InsideFolder(p, installDir) || (!scope.stateDir.empty() && InsideFolder(p, scope.stateDir));
  }
  bool InLinks(const std::string& p, bool linkFile) const {
    if (linkFile && (p.size() < 4 || Lower(p.substr(p.size() - 4)) != ".lnk")) return false;
    for (const std::string& f : scope.linkFolders)
      if (InsideFolder(p, f)) return true;
    return false;
  }
  std::string RegistryKey(const Fields& r) const {
    if (r[1] == "HKLM")
      for (const std::string& k : scope.machineKeys)
        if (SameKey(r[2], k)) return {};
    if (r[1] == "HKCR")
      for (const std::string& k : scope.classKeys)
        if (KeyWithin(r[2], k)) return {};
    return "a registry key that the product does not use";
  }
};

// What the rollback of one journal shares.
struct Undoing {
  FinishReport& report;
  std::string journalDir;           // lower case, with its final backslash
  const ServerRegistrar* servers;   // null: a server is not unregistered
  std::set<std::string> notPlaced;  // N records: met before their F records, the journal read backwards
  Folders folders;                  // where the undo may act (empty: anywhere)

  // A step that fails is tried once more before it counts.
  void Attempt(const std::string& what, const std::function<DWORD()>& undo) {
    DWORD err = undo();
    if (err) {
      win::Pause(200);
      err = undo();
    }
    if (err) report.failures.push_back(what + ": " + SystemText(err));
  }
  bool HoldsJournal(const std::string& dir) const {
    const std::string d = DirKey(dir) + "\\";
    return journalDir.compare(0, d.size(), d) == 0;
  }
  // The registry root of a K, V or R record; null (the record skipped and
  // logged) for one the journal does not know.
  HKEY Root(const Fields& r) {
    HKEY root = RootOf(r[1]);
    if (!root) report.skipped.push_back(r[1] + "\\" + r[2] + ": a registry root the journal does not know");
    return root;
  }
};

// After the commit: what a run kept goes, now or, while in use (a program
// that was running), at the next restart.
struct Cleaning {
  FinishReport& report;
  Folders folders;
  // Only what lies in the product's folders; a name scheduled for the
  // restart was just seen there.
  void DeleteNowOrAtRestart(const std::string& path, bool) {
    const DWORD err = DeleteWithin(path, folders);
    if (!err || err == kOutside) return;
    if (MoveFileExW(win::ToWide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) report.scheduled.push_back(path);
  }
};

DWORD RemoveFolder(const std::string& dir, const Folders& folders) { return DeleteWithin(dir, folders); }

// The old file at kept goes back to path, over whatever the run put there,
// renamed through its handle into the handle of path's folder.
// A kept name of the very file at path (the replace failed after the link
// was made) is only dropped: a rename onto another name of the same file
// changes nothing, and Wine even reports it done.
DWORD PutBack(const std::string& kept, const std::string& path, const Folders& folders) {
  win::UniqueFile from;
  if (DWORD err = OpenWithin(kept, folders, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, from))
    return err;
  win::UniqueFile dir;
  if (DWORD err = OpenParentWithin(path, folders, dir)) return err;
  const std::string leaf = pack::FileNamePart(path, pack::IsNeverLeadByte);
  {
    win::UniqueFile now = win::OpenNoFollow(path, FILE_READ_ATTRIBUTES, kShareAll);
    if (now && win::HandleIdentity(now.get()) == win::HandleIdentity(from.get()))
      return win::DeleteByHandle(from.get()) ? 0 : GetLastError();
  }
  if (win::RenameByHandle(from.get(), dir.get(), leaf, true)) return 0;
  const DWORD err = GetLastError();
  // The new file may carry attributes that keep it from being replaced.
  win::UniqueFile now = win::OpenNoFollow(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll);
  if (!now || !win::SetNormalAttributesByHandle(now.get())) return err;
  now.reset();
  return win::RenameByHandle(from.get(), dir.get(), leaf, true) ? 0 : GetLastError();
}

// ---- The kinds of change. Each has its record (Line: the line written
// before the change), its do, its undo, what it may touch when found at the
// start (Outside: why not; empty when it may), and what of it goes once the
// run is done (Clean), together; kKinds lists them for the journal's reader.

// D: a folder made.
struct MadeFolder {
  static std::string Line(const std::string& dir) { return Join({"D", dir}); }
  static bool Do(const std::string& dir) { return win::CreateDir(dir); }
  static void Undo(const Fields& r, Undoing& u) {
    // The journal's own folder and those around it can go only after the
    // journal (AfterJournal).
    // A level made to hold the install directory lies outside it: that
    // folder itself (or a link put in its place, never what it leads to).
    Folders own = u.folders;
    if (!own.empty()) own.push_back(r[1]);
    if (!u.HoldsJournal(r[1])) u.Attempt(r[1], [&] { return RemoveFolder(r[1], own); });
  }
  // One that cannot go now is left empty: nothing remains to write down about it.
  static void AfterJournal(const Fields& r, const std::string& journalDir) {
    const std::string d = DirKey(r[1]) + "\\";
    if (journalDir.compare(0, d.size(), d) == 0) win::RemoveDir(r[1]);
  }
  static std::string Outside(const Fields& r, const Trust& t) {
    // A level of the install directory itself, or a folder in it or among the links.
    if (InsideFolder(t.installDir, r[1]) || SameKey(DirKey(r[1]), DirKey(t.installDir)) || t.InInstall(r[1]) ||
        t.InLinks(r[1], false))
      return {};
    return "a folder outside the install directory";
  }
};

// B: a folder of the run's own that keeps the old files of the folder that
// holds it, in numbered subfolders, under their names.
struct OldFilesFolder {
  static std::string Line(const std::string& folder) { return Join({"B", folder}); }
  static bool Do(const std::string& folder) { return win::CreateDir(folder); }
  // Its subfolders, the last made first: should a name be kept twice, the
  // older copy, put back last, is what stays.
  static std::vector<std::string> Subfolders(const std::string& dir) {
    std::vector<std::pair<long, std::string>> found;
    for (const win::FolderEntry& e : win::ListFolder(dir))
      if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) found.emplace_back(std::strtol(e.name.c_str(), nullptr, 10), e.name);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> paths;
    for (const auto& [n, name] : found) paths.push_back(dir + "\\" + name);
    return paths;
  }
  static DWORD PutBackAll(const std::string& sub, const std::string& dir, const Folders& folders) {
    for (const win::FolderEntry& e : win::ListFolder(sub)) {
      if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (DWORD err = PutBack(sub + "\\" + e.name, dir + "\\" + e.name, folders)) return err;
    }
    return RemoveFolder(sub, folders);
  }
  static void Undo(const Fields& r, Undoing& u) {
    const std::string dir = WithoutFinalBackslash(DirOf(r[1]));
    for (const std::string& sub : Subfolders(r[1])) u.Attempt(sub, [&] { return PutBackAll(sub, dir, u.folders); });
    u.Attempt(r[1], [&] { return RemoveFolder(r[1], u.folders); });
  }
  static void Clean(const Fields& r, Cleaning& c) {
    for (const std::string& sub : Subfolders(r[1])) {
      for (const win::FolderEntry& e : win::ListFolder(sub))
        if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) c.DeleteNowOrAtRestart(sub + "\\" + e.name, false);
      c.DeleteNowOrAtRestart(sub, true);
    }
    c.DeleteNowOrAtRestart(r[1], true);
  }
  static std::string Outside(const Fields& r, const Trust& t) {
    return t.InInstall(r[1]) ? "" : "a folder outside the install directory";
  }
};

// T: a folder of the run's own for temporary files; whatever it holds goes
// with it (the run removes it itself, a killed run's goes with the journal).
struct TempFolder {
  static std::string Line(const std::string& dir) { return Join({"T", dir}); }
  static bool Do(const std::string& dir) { return win::CreateDir(dir); }
  static DWORD Remove(const std::string& dir, const Folders& folders) {
    for (const win::FolderEntry& e : win::ListFolder(dir))
      if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteWithin(dir + "\\" + e.name, folders);
    return RemoveFolder(dir, folders);
  }
  static void Undo(const Fields& r, Undoing& u) {
    u.Attempt(r[1], [&] { return Remove(r[1], u.folders); });
  }
  static void Clean(const Fields& r, Cleaning& c) { Remove(r[1], c.folders); }
  static std::string Outside(const Fields& r, const Trust& t) {
    return t.InInstall(r[1]) ? "" : "a folder outside the install directory";
  }
};

// F: a file placed where there was none. With the new file's identity, a
// file of another identity found there (an old file under a name that the
// listing did not show, which the run then kept: see N) is not deleted, so
// a kill between this record and the next never costs an old file.
struct PlacedFile {
  static std::string Line(const std::string& path, const std::string& id = {}) {
    return id.empty() ? Join({"F", path}) : Join({"F", path, id});
  }
  // Fails (ERROR_ALREADY_EXISTS) when path exists.
  static bool Do(const std::string& temp, const std::string& path) { return win::RenameFile(temp, path); }
  // Gone already, or not the file the run placed (another identity): stays.
  static DWORD Remove(const std::string& path, const std::string& id, const Folders& folders) {
    return DeleteWithin(path, folders, id);
  }
  static void Undo(const Fields& r, Undoing& u) {
    if (u.notPlaced.count(Lower(r[1]))) return;
    u.Attempt(r[1], [&] { return Remove(r[1], Field(r, 2), u.folders); });
  }
  static std::string Outside(const Fields& r, const Trust& t) {
    // Links were recorded as placed files before they had a kind of their own.
    return t.InInstall(r[1]) || t.InLinks(r[1], true) ? "" : "a file outside the install directory";
  }
};

// N: the F record before it was not placed after all: its name was an old
// file's, kept as old files are (O).
struct NotPlaced {
  static std::string Line(const std::string& path) { return Join({"N", path}); }
  static void Undo(const Fields& r, Undoing& u) { u.notPlaced.insert(Lower(r[1])); }
  static std::string Outside(const Fields&, const Trust&) { return {}; }  // it changes nothing
};

// O: a file kept: the old file at path, by a second name (a hard link) or
// moved, at kept in a B folder. With the file's identity: a rollback that
// finds the kept name gone can tell whether the old file was never moved
// (it is still at path) or was lost (reported by name).
struct KeptFile {
  // With the identity of the file: a rollback that finds the kept name gone
  // can tell whether the old file was never moved (it is still at path) or
  // was lost.
  static std::string Line(const std::string& path, const std::string& kept, const std::string& id) {
    return Join({"O", path, kept, id});
  }
  static bool Link(const std::string& path, const std::string& kept) { return win::LinkFile(path, kept); }
  static bool Move(const std::string& path, const std::string& kept) { return win::RenameFile(path, kept); }
  static DWORD Restore(const std::string& path, const std::string& kept, const std::string& id, const Folders& folders) {
    const DWORD err = PutBack(kept, path, folders);
    if (!Missing(err)) return err;
    if (win::FileAttributes(kept)) return err;  // the kept file is there: path's folder is missing
    return !id.empty() && win::FileIdentity(path) == id ? 0 : ERROR_FILE_NOT_FOUND;
  }
  static void Undo(const Fields& r, Undoing& u) {
    if (DWORD err = Restore(r[1], r[2], r[3], u.folders); err == ERROR_FILE_NOT_FOUND)
      u.report.failures.push_back(r[1] + ": " + SystemText(err) + " (" + r[2] + ")");
    else if (err) u.Attempt(r[1], [&] { return Restore(r[1], r[2], r[3], u.folders); });
  }
  static std::string Outside(const Fields& r, const Trust& t) {
    return t.InInstall(r[1]) && t.InInstall(r[2]) ? "" : "a kept file outside the install directory";
  }
};

// L: a link file made where there was none (an old one there is kept: O).
struct MadeLink {
  static std::string Line(const std::string& path) { return Join({"L", path}); }
  static void Do(const std::function<void()>& save) { save(); }
  static void Undo(const Fields& r, Undoing& u) {
    u.Attempt(r[1], [&] { return DeleteWithin(r[1], u.folders); });
  }
  static std::string Outside(const Fields& r, const Trust& t) {
    return t.InLinks(r[1], true) ? "" : "a link outside the Start menu and the desktop";
  }
};

// U: the record file copied before the run's first write to it, as a copy
// that appears whole under its name (a copy cut short must never be put
// back); no copy when there was no record file.
struct CopiedRecordFile {
  static std::string Line(const std::string& record, const std::string& copy) { return Join({"U", record, copy}); }
  static bool Do(const std::string& record, const std::string& copy) {
    return win::CopyFileReplace(record, copy + ".new") && win::MoveReplacing(copy + ".new", copy);
  }
  static DWORD Restore(const std::string& record, const std::string& copy, const Folders& folders) {
    if (copy.empty()) return DeleteWithin(record, folders);
    // No copy: the run never wrote the record, which is as it was.
    if (!win::FileAttributes(copy)) return Missing(GetLastError()) ? 0 : GetLastError();
    return PutBack(copy, record, folders);
  }
  static void Undo(const Fields& r, Undoing& u) {
    u.Attempt(r[1], [&] { return Restore(r[1], r[2], u.folders); });
  }
  static void Clean(const Fields& r, Cleaning& c) {
    if (!r[2].empty()) DeleteWithin(r[2], c.folders);
  }
  static std::string Outside(const Fields& r, const Trust& t) {
    if (!SameKey(r[1], WithoutFinalBackslash(t.installDir) + "\\" + kUninstallFileName))
      return "a record file other than the install directory's";
    return r[2].empty() || SameKey(r[2], t.journal + ".ini") ? "" : "a copy other than the journal's";
  }
};

// K: a registry key made, one record for each level that making it made.
struct MadeKey {
  static std::string Line(HKEY root, const std::string& key) { return Join({"K", RootName(root), key}); }
  static LONG Do(HKEY root, const std::string& key) {
    win::RegKey k;
    return k.Create(root, key, KEY_WRITE);
  }
  // Goes once the run's values in it are undone (their own records come
  // later in the journal, so they are undone first). One that still holds
  // something holds what is not the run's, and stays.
  static DWORD Remove(HKEY root, const std::string& key) {
    LONG r = win::DeleteKeyIfEmpty(root, key);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND || r == ERROR_DIR_NOT_EMPTY ? 0 : static_cast<DWORD>(r);
  }
  static void Undo(const Fields& r, Undoing& u) {
    if (HKEY root = u.Root(r)) u.Attempt(r[1] + "\\" + r[2], [&] { return Remove(root, r[2]); });
  }
  static std::string Outside(const Fields& r, const Trust& t) { return t.RegistryKey(r); }
};

// V: a registry value set, recorded as it was (type "-": absent).
struct SetValue {
  static std::string Line(HKEY root, const std::string& key, const std::string& name) {
    win::RegKey k;
    DWORD type = 0;
    std::string data;
    bool present = k.Open(root, key, KEY_QUERY_VALUE) == ERROR_SUCCESS && k.ReadRaw(name, type, data) == ERROR_SUCCESS;
    return Join({"V", RootName(root), key, name, present ? std::to_string(type) : "-", present ? Hex(data) : ""});
  }
  static LONG Do(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    win::RegKey k;
    LONG r = k.Open(root, key, KEY_SET_VALUE);
    return r == ERROR_SUCCESS ? k.WriteString(name, value) : r;
  }
  static LONG Do(HKEY root, const std::string& key, const std::string& name, DWORD value) {
    win::RegKey k;
    LONG r = k.Open(root, key, KEY_SET_VALUE);
    return r == ERROR_SUCCESS ? k.WriteRaw(name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4)) : r;
  }
  static DWORD Restore(HKEY root, const std::string& key, const std::string& name, const std::string& type,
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
  static void Undo(const Fields& r, Undoing& u) {
    if (HKEY root = u.Root(r))
      u.Attempt(r[1] + "\\" + r[2] + "\\" + r[3], [&] { return Restore(root, r[2], r[3], r[4], r[5]); });
  }
  static std::string Outside(const Fields& r, const Trust& t) { return t.RegistryKey(r); }
};

// R: a class key before a registration, all of it, put back exactly as it
// was (whatever server it named, even one that is gone). Taking it changes
// nothing.
struct ClassKeySnapshot {
  static std::string Line(HKEY root, const std::string& key) {
    return Join({"R", RootName(root), key, KeySnapshot(root, key)});
  }
  static void Undo(const Fields& r, Undoing& u) {
    if (HKEY root = u.Root(r)) u.Attempt(r[1] + "\\" + r[2], [&] { return RestoreKey(root, r[2], r[3]); });
  }
  static std::string Outside(const Fields& r, const Trust& t) { return t.RegistryKey(r); }
};

// S: a server registered, by the code that knows it (a ServerRegistrar).
// Undone by its unregistration, then R. An unregistration of a server that
// never got registered may fail: the class key as it was is what counts.
struct RegisteredServer {
  static std::string Line(const std::string& systemDir, const std::string& server) {
    return Join({"S", systemDir, server, ""});
  }
  static void Do(const ServerRegistrar& registrar, const std::string& systemDir, const std::string& server) {
    registrar.Register(systemDir, server);
  }
  static void Undo(const Fields& r, Undoing& u) {
    if (!u.servers || !win::FileExists(r[2])) return;
    try {
      u.servers->Unregister(r[1], r[2]);
    } catch (const win::Error&) {
    }
  }
  static std::string Outside(const Fields& r, const Trust& t) {
    if (!SameKey(WithoutFinalBackslash(r[1]), WithoutFinalBackslash(t.scope.systemDir)))
      return "RegSvr32 from a folder other than the system folder";
    if (!t.InInstall(r[2])) return "a server outside the install directory";
    return {};
  }
};

// C: the run is done; only the clean-up is left.
struct Committed {
  static std::string Line() { return "C\r\n"; }
  static std::string Outside(const Fields&, const Trust&) { return {}; }
};

struct Kind {
  const char* tag;
  size_t fields;                                        // at least, the tag included
  std::string (*outside)(const Fields&, const Trust&);  // see above
  void (*undo)(const Fields&, Undoing&);                // null: nothing to undo
  void (*clean)(const Fields&, Cleaning&);              // null: nothing to clean up after the commit
};

const Kind kKinds[] = {
    {"D", 2, MadeFolder::Outside, MadeFolder::Undo, nullptr},
    {"B", 2, OldFilesFolder::Outside, OldFilesFolder::Undo, OldFilesFolder::Clean},
    {"T", 2, TempFolder::Outside, TempFolder::Undo, TempFolder::Clean},
    {"F", 2, PlacedFile::Outside, PlacedFile::Undo, nullptr},
    {"N", 2, NotPlaced::Outside, NotPlaced::Undo, nullptr},
    {"O", 4, KeptFile::Outside, KeptFile::Undo, nullptr},
    {"L", 2, MadeLink::Outside, MadeLink::Undo, nullptr},
    {"U", 3, CopiedRecordFile::Outside, CopiedRecordFile::Undo, CopiedRecordFile::Clean},
    {"K", 3, MadeKey::Outside, MadeKey::Undo, nullptr},
    {"V", 6, SetValue::Outside, SetValue::Undo, nullptr},
    {"R", 4, ClassKeySnapshot::Outside, ClassKeySnapshot::Undo, nullptr},
    {"S", 3, RegisteredServer::Outside, RegisteredServer::Undo, nullptr},
    {"C", 1, Committed::Outside, nullptr, nullptr},
};

const Kind* KindOf(const std::string& tag) {
  for (const Kind& k : kKinds)
    if (tag == k.tag) return &k;
  return nullptr;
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
  std::vector<Fields> records;       // after the header
  std::vector<std::string> skipped;  // lines that are no record
  bool committed = false;
};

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
    Fields f = Split(line);
    b = e + 2;
    if (!header) {
      header = true;
      // Version 1 had no width: it was written by a Setup.exe of this one's.
      if (f.size() >= 4 && f[0] == "J" && (f[1] == "1" || f[1] == "2" || f[1] == kVersion)) {
        out.mode = f[2];
        out.installDir = f[3];
        out.bits = f[1] == "1" ? ProgramBits() : (f.size() >= 5 ? std::atoi(f[4].c_str()) : 0);
        continue;
      }
      // A damaged header: the records still count, within the folder that
      // holds the journal (so a journal found at the start whose records
      // name another folder is refused, never guessed at).
      out.skipped.push_back(line);
      out.bits = ProgramBits();
    }
    const Kind* kind = KindOf(f[0]);
    if (!kind || f.size() < kind->fields) {
      out.skipped.push_back(line);
      continue;
    }
    if (f[0] == "C") out.committed = true;
    out.records.push_back(std::move(f));
  }
  return header;
}

FinishReport FinishHeld(const std::string& journalPath, win::UniqueFile held, const std::string& markerKey,
                        const JournalScope* scope, const ServerRegistrar* servers);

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
  Record(CopiedRecordFile::Line(record, copy), true);
  if (!CopiedRecordFile::Do(record, copy)) win::ThrowLastError("cannot copy " + record);
}

bool RunJournal::InCreatedDir(const std::string& path) const {
  return !createdDirs_.empty() && createdDirs_.count(DirKey(DirOf(path)));
}

bool RunJournal::CreateDir(const std::string& dir) {
  if (!tracked()) return MadeFolder::Do(dir);
  if (dir.empty() || win::DirectoryExists(dir)) return false;
  Step();
  Record(MadeFolder::Line(WithoutFinalBackslash(dir)), !InCreatedDir(WithoutFinalBackslash(dir)));
  if (!MadeFolder::Do(dir)) return false;
  createdDirs_.insert(DirKey(dir));
  return true;
}

bool RunJournal::MakeTempFolder(const std::string& dir) {
  if (tracked()) Record(TempFolder::Line(dir), true);
  return TempFolder::Do(dir);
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
      Record(OldFilesFolder::Line(folder), true);
      if (!OldFilesFolder::Do(folder)) win::ThrowLastError("cannot create a folder in " + dir);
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

// Each kept old file is written down (O) before it is kept. The listing of
// its folder gave its identity already, as a rule.
void RunJournal::RecordKept(const std::string& path, const std::string& kept) {
  const win::FolderEntry* listed = Listed(path);
  Record(KeptFile::Line(path, kept, listed && !listed->id.empty() ? listed->id : win::FileIdentity(path)), true);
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
  if (!options_.noHardLinks && KeptFile::Link(path, kept)) {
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
    if (KeptFile::Move(path, kept)) {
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

void RunJournal::PlaceFile(const std::string& temp, const std::string& path, win::UniqueFile* written) {
  auto refuse = [&](DWORD attributes) {
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
      throw win::Error("cannot replace the read-only file " + path, ERROR_ACCESS_DENIED);
  };
  // Made durable before the commit: through its open handle where the
  // caller has one, which saves opening it again.
  auto durable = [&] {
    if (written && *written) flushes_.Add(std::move(*written), path);
    else placed_.push_back(path);
  };
  // Without a journal nothing waits for the flush; a failed write that
  // shows only at the close still keeps the file from its name.
  if (!tracked() && written && *written && !CloseHandle(written->release()))
    win::ThrowLastError("cannot write " + path);
  if (!tracked() || InCreatedDir(path)) {
    // Nothing old can be lost here. A new target takes the move alone; only
    // one that exists is looked at (a look-up of a missing name costs as
    // much as the move under Wine).
    Step();
    if (tracked()) {
      // On the disk before the file: a folder the run made can then always
      // be removed again, whatever a power cut leaves. One flush of the
      // journal for many such files: each waits, whole under its temporary
      // name, until the flush before their moves (PlaceDeferred).
      Record(PlacedFile::Line(path), false);
      durable();
      deferred_.push_back({temp, path});
      if (deferred_.size() >= kMaxDeferred) PlaceDeferred();
      return;
    }
    if (!PlacedFile::Do(temp, path)) {
      const DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw win::Error("cannot replace " + path, err);
      if (std::optional<DWORD> attributes = win::FileAttributes(path)) refuse(*attributes);
      if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
    }
    return;
  }
  PlaceDeferred();  // whatever happens to path next sees the files before it in place
  // A file of this run's own goes without a copy: the run's record of it
  // undoes it, and a kept copy would come back after that.
  if (Ours(path)) {
    Step();
    if (std::optional<DWORD> attributes = win::FileAttributes(path)) refuse(*attributes);
    if (!win::MoveReplacing(temp, path)) win::ThrowLastError("cannot replace " + path);
    durable();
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
    durable();
    return;
  }
  // With the new file's identity (a rename keeps it): should the name turn
  // out to be an old file's, a rollback after a kill before the N record
  // finds another file there and leaves it.
  Record(PlacedFile::Line(path, win::FileIdentity(temp)), false);
  created_.insert(Lower(path));
  if (!PlacedFile::Do(temp, path)) {
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw win::Error("cannot replace " + path, err);
    // The listing did not match a name that Windows takes for this one (a
    // short name, a case rule of its own): the file there is an old one.
    // It is not the run's to delete, and it is kept like any other old file.
    Record(NotPlaced::Line(path), true);
    created_.erase(Lower(path));
    if (std::optional<DWORD> existing = win::FileAttributes(path)) refuse(*existing);
    KeepAndReplace(temp, path);
  }
  durable();
}

void RunJournal::PlaceDeferred() {
  if (deferred_.empty()) return;
  file_->Flush();  // their F records on the disk first
  flushed_ = win::TickCount();
  std::vector<Deferred> batch;
  batch.swap(deferred_);
  for (const Deferred& d : batch) {
    if (PlacedFile::Do(d.temp, d.path)) continue;
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw win::Error("cannot replace " + d.path, err);
    // A name the run placed before (a package that holds it twice).
    if (std::optional<DWORD> attributes = win::FileAttributes(d.path);
        attributes && (*attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
      throw win::Error("cannot replace the read-only file " + d.path, ERROR_ACCESS_DENIED);
    if (!win::MoveReplacing(d.temp, d.path)) win::ThrowLastError("cannot replace " + d.path);
  }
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
  return kept_.count(key) > 0;
}

void RunJournal::CopyOver(const std::string& from, const std::string& to) {
  if (tracked()) PlaceDeferred();
  std::optional<DWORD> attributes = win::FileAttributes(to);
  const DWORD lookup = GetLastError();
  Step();
  const bool ours = tracked() && Ours(to);
  if (tracked() && !ours) {
    if (attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      MoveAside(to);
    } else if (!attributes && Missing(lookup)) {
      Record(PlacedFile::Line(to), false);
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

// An old file at the link's path is kept, a missing one recorded as made.
void RunJournal::MakeLink(const std::string& path, const std::function<void()>& save) {
  if (tracked()) PlaceDeferred();
  std::optional<DWORD> attributes = win::FileAttributes(path);
  const DWORD lookup = GetLastError();
  Step();
  if (tracked() && !Ours(path)) {
    if (attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      MoveAside(path);
    } else if (!attributes && Missing(lookup)) {
      Record(MadeLink::Line(path), false);
      created_.insert(Lower(path));
    }
  }
  MadeLink::Do(save);
}

// Every level that making key makes, outermost first: undone innermost
// first, each once it holds nothing.
LONG RunJournal::CreateKey(HKEY root, const std::string& key) {
  if (tracked()) {
    std::vector<std::string> missing;
    for (std::string k = key; !k.empty() && !win::KeyExists(root, k);) {
      missing.push_back(k);
      const size_t cut = k.rfind('\\');
      k = cut == std::string::npos ? std::string() : k.substr(0, cut);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) Record(MadeKey::Line(root, *it), true);
  }
  return MadeKey::Do(root, key);
}

LONG RunJournal::SetString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
  Step();
  if (tracked()) Record(SetValue::Line(root, key, name), true);
  return SetValue::Do(root, key, name, value);
}

LONG RunJournal::SetDword(HKEY root, const std::string& key, const std::string& name, DWORD value) {
  Step();
  if (tracked()) Record(SetValue::Line(root, key, name), true);
  return SetValue::Do(root, key, name, value);
}

void RunJournal::RegisterServer(const std::string& systemDir, const std::string& server, const std::string& classKey,
                                const ServerRegistrar& registrar) {
  if (tracked()) PlaceDeferred();
  Step();
  if (tracked()) {
    Record(ClassKeySnapshot::Line(HKEY_CLASSES_ROOT, classKey), true);
    Record(RegisteredServer::Line(systemDir, server), true);
    registrar_ = &registrar;
  }
  RegisteredServer::Do(registrar, systemDir, server);
}

void RunJournal::Commit() {
  if (!tracked() || finished_) return;
  PlaceDeferred();
  // The new files reach the disk before "C" lets their old ones go: after a
  // power cut there is always one whole version.
  if (std::optional<win::FlushQueue::Failure> failed = flushes_.Finish())
    throw win::Error("cannot write " + failed->path, failed->error);
  for (const std::string& path : placed_) {
    win::UniqueFile f(CreateFileW(win::ToWide(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f || !FlushFileBuffers(f.get())) win::ThrowLastError("cannot write " + path);
  }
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

namespace {

// The whole journal, read through a handle that shares nothing: a live run
// holds its journal that way, and recovery must not take it for a dead one.
// Opened as it is (a link is not followed), and with the right to delete it
// through the same handle.
std::optional<std::string> ReadExclusively(const std::string& path, win::UniqueFile& file) {
  file = win::OpenNoFollow(path, GENERIC_READ | DELETE, 0);
  if (!file) return std::nullopt;
  if (std::optional<DWORD> a = win::HandleAttributes(file.get());
      !a || (*a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    file.reset();
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  return win::ReadAllByHandle(file.get());
}

// The journal's handle goes last; the file goes with it.
bool DeleteHeld(win::UniqueFile& held) {
  const bool deleted = win::DeleteByHandle(held.get());
  held.reset();
  return deleted;
}

FinishReport FinishHeld(const std::string& journalPath, win::UniqueFile held, const std::string& markerKey,
                        const JournalScope* scope, const ServerRegistrar* servers) {
  FinishReport report;
  report.journal = journalPath;
  std::optional<std::string> data = win::ReadAllByHandle(held.get());
  if (!data) {
    report.failures.push_back(journalPath + ": " + SystemText(GetLastError()));
    return report;
  }
  Parsed parsed;
  if (!Parse(*data, parsed)) {
    // A journal cut short before its first line was written recorded no change.
    DeleteHeld(held);
    DropMarker(markerKey, journalPath);
    return report;
  }
  if (parsed.installDir.empty()) parsed.installDir = DirOf(journalPath);
  report.skipped = parsed.skipped;
  report.bits = parsed.bits;
  Folders folders;
  if (scope) {
    // Trusted only so far: in the state folder, and nothing beyond what a
    // run of the product touches.
    auto refuse = [&](const std::string& why) {
      report.refused = true;
      report.failures.push_back(journalPath + ": " + why);
      return report;
    };
    if (scope->stateDir.empty() || !SameKey(DirKey(scope->stateDir), DirKey(DirOf(journalPath))) ||
        !win::HandleWithin(held.get(), {scope->stateDir}))
      return refuse("not in the setup's state folder " + scope->stateDir);
    if (parsed.bits != ProgramBits())
      return refuse("written by the " + std::to_string(parsed.bits) + "-bit Setup.exe, whose registry view it used");
    const Trust trust{parsed.installDir, journalPath, *scope};
    for (const Fields& r : parsed.records)
      if (std::string why = KindOf(r[0])->outside(r, trust); !why.empty())
        return refuse(why + ": " + r[0] + " " + (r.size() > 1 ? r[1] : "") + (r.size() > 2 ? " " + r[2] : ""));
    servers = scope->servers;
    // Where the undo may act: what the checks above let the records name.
    folders = scope->linkFolders;
    folders.push_back(parsed.installDir);
    folders.push_back(scope->stateDir);
    // A folder named with short names (/D=C:\PROGRA~1\…) is the same folder
    // to a final path, which spells every name out.
    for (size_t i = 0, n = folders.size(); i < n; ++i)
      if (std::string spelt = win::LongPath(folders[i]); !SameKey(spelt, folders[i])) folders.push_back(spelt);
  }
  report.mode = parsed.mode;
  report.committed = parsed.committed;
  const std::string journalDir = DirKey(DirOf(journalPath)) + "\\";
  const auto& records = parsed.records;
  if (parsed.committed) {
    // The run ended well: only its leftovers go, and their failures are no
    // reason to keep anything else.
    Cleaning cleaning{report, folders};
    for (const Fields& r : records)
      if (const Kind* kind = KindOf(r[0]); kind->clean) kind->clean(r, cleaning);
  } else {
    Undoing undoing{report, journalDir, servers, {}, folders};
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if (const Kind* kind = KindOf((*it)[0]); kind->undo) kind->undo(*it, undoing);
    // What could not be undone stays written down for the next start.
    if (!report.complete()) return report;
  }
  DeleteAny(journalPath + ".ini.new");
  if (!DeleteHeld(held)) {
    if (!parsed.committed) report.failures.push_back(journalPath + ": " + SystemText(GetLastError()));
    return report;
  }
  if (!parsed.committed) {
    // The folders that held the journal, innermost first. One that cannot
    // go now is left empty: nothing remains to write down about it.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if ((*it)[0] == "D") MadeFolder::AfterJournal(*it, journalDir);
  }
  DropMarker(markerKey, journalPath);
  return report;
}

}  // namespace

int ProgramBits() { return static_cast<int>(sizeof(void*) * 8); }

FinishReport FinishJournal(const std::string& journalPath, const std::string& markerKey, const JournalScope* scope,
                           const ServerRegistrar* servers) {
  win::UniqueFile held;
  if (!ReadExclusively(journalPath, held)) {
    FinishReport report;
    report.journal = journalPath;
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      report.busy = true;
      report.failures.push_back(journalPath + ": " + SystemText(err));
    } else if (!Missing(err)) {
      if (scope) report.refused = err == ERROR_INVALID_DATA;
      report.failures.push_back(journalPath + ": " + (err == ERROR_INVALID_DATA ? "not a plain file" : SystemText(err)));
    } else {
      DropMarker(markerKey, journalPath);
    }
    return report;
  }
  return FinishHeld(journalPath, std::move(held), markerKey, scope, servers);
}

std::vector<std::string> FindUnfinishedRuns(const std::string& markerKey) {
  std::optional<std::string> named = MarkedJournal(markerKey);
  // Only a journal of ours is followed, whatever the marker says.
  if (!named || Lower(pack::FileNamePart(*named, pack::IsNeverLeadByte)) != Lower(kJournalFileName)) return {};
  if (!win::PathExists(*named)) {
    // The run ended before its journal was made, or its journal is gone:
    // the marker alone tells of nothing.
    if (Missing(GetLastError())) DropMarker(markerKey, *named);
    return {};
  }
  return {*named};
}

}  // namespace setupwork
