// The journal's kinds of record. Each kind has, in one place, its line
// (written before its change), its change (Do), its undo, what it may touch
// when found at the start (Outside: why not; empty when it may), and what
// of it goes once the run is done (Clean); kKinds lists them for the
// reader. Internal to the journal: its units include it, nothing else.
//
// The lines ("TAG\tfield\t...\r\n", paths in UTF-8; see Journal.h for every
// kind's fields) are read back by later versions: not a byte of them
// changes.
#pragma once
#include "pack/paths.h"
#include "setupwork/Journal.h"
#include "setupwork/UnInstall.h"
#include "win/error.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/nofollow.h"
#include "win/registry.h"
#include "win/registry_snapshot.h"
#include "win/text.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace setupwork::journal {

// 3: links (L) and the identity of a placed file (F) came in; 1 and 2 are read as well.
inline constexpr const char* kVersion = "3";

inline std::string Lower(const std::string& s) { return win::Lower(s); }
inline std::string WithoutFinalBackslash(std::string dir) {
  if (pack::EndsWithBackslash(dir, pack::IsNeverLeadByte)) dir.pop_back();
  return dir;
}
inline std::string DirKey(const std::string& dir) { return Lower(WithoutFinalBackslash(dir)); }
inline std::string DirOf(const std::string& path) { return pack::DirectoryPart(path, pack::IsNeverLeadByte); }

// A record's line from its fields, and its fields from the line (without
// its line end).
std::string Join(std::initializer_list<std::string> fields);
std::vector<std::string> Split(const std::string& line);

const char* RootName(HKEY root);       // raises win::Error for a root the journal does not know
HKEY RootOf(const std::string& name);  // null for one it does not know

// The levels of key that are not there, the innermost first.
std::vector<std::string> MissingKeyLevels(HKEY root, const std::string& key);

inline bool Missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// What the undo says of a path that leads out of the product's folders (a
// link on its way): not acted on.
inline constexpr DWORD kOutside = 681;  // ERROR_STOPPED_ON_SYMLINK
std::string SystemText(DWORD code);

// A file that may be read-only or hidden goes.
bool DeleteAny(const std::string& path);
// Two names of one file (a hard link and its target).
bool SameFile(const std::string& a, const std::string& b);

// The undo of a journal acts on each path through a handle that does not
// follow a link, and only where that handle's final path lies in one of the
// product's folders (none given: anywhere, still without following a link):
// a folder another account can write may have had a link put in it since.
using Folders = std::vector<std::string>;
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD OpenWithin(const std::string& path, const Folders& folders, DWORD access, win::UniqueFile& out);
// A file or an empty folder goes through its handle; a missing one is gone
// already, and so is one whose identity is not id (when given).
DWORD DeleteWithin(const std::string& path, const Folders& folders, const std::string& id = {});
inline DWORD RemoveFolder(const std::string& dir, const Folders& folders) { return DeleteWithin(dir, folders); }
// The old file at kept goes back to path, over whatever the run put there,
// renamed through its handle into the handle of path's folder.
DWORD PutBack(const std::string& kept, const std::string& path, const Folders& folders);

// ---- What the kinds below share.

using Fields = std::vector<std::string>;
// A field that a record may lack (written by an older version): empty.
inline const std::string& Field(const Fields& r, size_t i) {
  static const std::string none;
  return i < r.size() ? r[i] : none;
}

bool InsideFolder(const std::string& path, const std::string& folder);
inline bool SameKey(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }
bool KeyWithin(const std::string& key, const std::string& top);

// What a journal found at the start may touch: its install directory and
// what the caller's scope names.
struct Trust {
  const std::string& installDir;
  const std::string& journal;
  const JournalScope& scope;

  // The install directory, or the state folder that holds the journal (the
  // uninstaller copy and its kept old files are there).
  bool InInstall(const std::string& p) const;
  bool InLinks(const std::string& p, bool linkFile) const;
  std::string RegistryKey(const Fields& r) const;
};

// What the rollback of one journal shares.
struct Undoing {
  FinishReport& report;
  std::string journalDir;           // lower case, with its final backslash
  const ServerRegistrar* servers;   // null: a server is not unregistered
  std::set<std::string> notPlaced;  // N records: met before their F records, the journal read backwards
  Folders folders;                  // where the undo may act (empty: anywhere)

  // A step that fails is tried once more before it counts.
  void Attempt(const std::string& what, const std::function<DWORD()>& undo);
  bool HoldsJournal(const std::string& dir) const;
  // The registry root of a K, V or R record; null (the record skipped and
  // logged) for one the journal does not know.
  HKEY Root(const Fields& r);
};

// After the commit: what a run kept goes, now or, while in use (a program
// that was running), at the next restart.
struct Cleaning {
  FinishReport& report;
  Folders folders;
  // Only what lies in the product's folders; a name scheduled for the
  // restart was just seen there.
  void DeleteNowOrAtRestart(const std::string& path, bool);
};

// ---- The kinds of change. Each has its record (Line: the line written
// before the change), its do, its undo, what it may touch when found at the
// start (Outside: why not; empty when it may), and what of it goes once the
// run is done (Clean), together; kKinds lists them for the journal's reader.

// D: a folder made.
struct MadeFolder {
  static std::string Line(const std::string& dir) { return Join({"D", WithoutFinalBackslash(dir)}); }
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
  // Kept by a move (the identity is only written down).
  static bool Do(const std::string& path, const std::string& kept, const std::string& /*id*/) {
    return Move(path, kept);
  }
  static DWORD Restore(const std::string& path, const std::string& kept, const std::string& id,
                       const Folders& folders) {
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
  // Each level that is missing, the outermost first: undone innermost
  // first, each once it holds nothing. None for a key that is there.
  static std::vector<std::string> Lines(HKEY root, const std::string& key) {
    const std::vector<std::string> missing = MissingKeyLevels(root, key);
    std::vector<std::string> lines;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) lines.push_back(Line(root, *it));
    return lines;
  }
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
  // The value as it is now; the new one (value) is not written down.
  template <class Value>
  static std::string Line(HKEY root, const std::string& key, const std::string& name, const Value& /*value*/) {
    win::RegKey k;
    DWORD type = 0;
    std::string data;
    bool present = k.Open(root, key, KEY_QUERY_VALUE) == ERROR_SUCCESS && k.ReadRaw(name, type, data) == ERROR_SUCCESS;
    return Join(
        {"V", RootName(root), key, name, present ? std::to_string(type) : "-", present ? win::ToHex(data) : ""});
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
    if (r == ERROR_SUCCESS) r = k.WriteRaw(name, static_cast<DWORD>(std::stoul(type)), win::FromHex(hex));
    return static_cast<DWORD>(r);
  }
  static void Undo(const Fields& r, Undoing& u) {
    if (HKEY root = u.Root(r))
      u.Attempt(r[1] + "\\" + r[2] + "\\" + r[3], [&] { return Restore(root, r[2], r[3], r[4], r[5]); });
  }
  static std::string Outside(const Fields& r, const Trust& t) { return t.RegistryKey(r); }
};

// E: a folder that removed files may leave empty; nothing to undo (the
// files come back into it), and at the clean-up it goes if it then holds
// nothing. A link in its place is not a folder of the run's: it stays.
struct EmptiedFolder {
  static std::string Line(const std::string& dir) { return Join({"E", dir}); }
  static void Clean(const Fields& r, Cleaning& c) {
    win::UniqueFile f;
    if (OpenWithin(r[1], c.folders, DELETE | FILE_READ_ATTRIBUTES, f)) return;
    const std::optional<DWORD> a = win::HandleAttributes(f.get());
    if (!a || !(*a & FILE_ATTRIBUTE_DIRECTORY) || (*a & FILE_ATTRIBUTE_REPARSE_POINT)) return;
    (void)win::DeleteByHandle(f.get());  // refused while it holds anything: it stays
  }
  static std::string Outside(const Fields& r, const Trust& t) {
    return InsideFolder(r[1], t.installDir) ? "" : "a folder outside the install directory";
  }
};

// R: a class key before a registration, all of it, put back exactly as it
// was (whatever server it named, even one that is gone). Taking it changes
// nothing.
struct ClassKeySnapshot {
  static std::string Line(HKEY root, const std::string& key) {
    return Join({"R", RootName(root), key, win::KeySnapshot(root, key)});
  }
  static void Do(HKEY, const std::string&) {}  // the registration after it (S) changes the key
  static void Undo(const Fields& r, Undoing& u) {
    if (HKEY root = u.Root(r)) u.Attempt(r[1] + "\\" + r[2], [&] { return win::RestoreKeySnapshot(root, r[2], r[3]); });
  }
  static std::string Outside(const Fields& r, const Trust& t) { return t.RegistryKey(r); }
};

// S: a server registered, by the code that knows it (a ServerRegistrar).
// Undone by its unregistration, then R. An unregistration of a server that
// never got registered may fail: the class key as it was is what counts.
struct RegisteredServer {
  // The registrar is not written down: whoever undoes the journal brings one (Undoing::servers).
  static std::string Line(const ServerRegistrar& /*registrar*/, const std::string& systemDir,
                          const std::string& server) {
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

const Kind* KindOf(const std::string& tag);

// A change whose line and whose change come from the same arguments: its
// record (through record, flushed or not) first, then the change itself. A
// kind with Lines has a record for each part of its change, written in
// that order, each flushed or not alike.
template <class Kind, class Recorder, class... Args>
auto RecordThenDo(const Recorder& record, bool flush, const Args&... args) {
  if constexpr (requires { Kind::Lines(args...); }) {
    for (const std::string& line : Kind::Lines(args...)) record(line, flush);
  } else {
    record(Kind::Line(args...), flush);
  }
  return Kind::Do(args...);
}

}  // namespace setupwork::journal

namespace setupwork {

// Untracked: the change alone.
template <class Kind, class... Args>
auto RunJournal::Make(bool flush, const Args&... args) {
  if (!tracked()) return Kind::Do(args...);
  return journal::RecordThenDo<Kind>([this](const std::string& line, bool f) { Record(line, f); }, flush, args...);
}

}  // namespace setupwork
