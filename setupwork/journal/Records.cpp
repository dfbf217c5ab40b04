/*
 * Turns journal records into text and back, and gives the undo, the cleanup and the trust checks
 * their file and registry steps. A record's first field is its tag, which the table at the end
 * maps to the functions that check, undo or clean that kind. FinishHeld first has every record
 * checked when it is given a scope, then walks the records backwards to undo or forwards to clean.
 * File steps open a handle, check where it leads and act through that same handle, so the path is
 * not resolved again in between.
 */
#include "setupwork/journal/Records.h"
#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

namespace setupwork::journal {

// The first field must not be empty, or the tab after it would be left out. Nothing is escaped, so
// a field may hold neither a tab nor a line break.
std::string Join(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
    if (!line.empty()) line += '\t';
    line += f;
  }
  return line + "\r\n";
}
// Gives at least one field, even for an empty line, so Parse may read the tag unchecked. Empty
// fields count: "O", two paths and a final tab make four fields, which still meets the minimum for
// O.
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

// Writing an unknown root raises an error, while reading one back with RootOf gives null, so that
// a damaged record can be passed over.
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

// Innermost first: when only Software exists, Software\A\B gives Software\A\B, then Software\A.
// WriteMarker relies on this order when it takes the last one as the outermost level made.
std::vector<std::string> MissingKeyLevels(HKEY root, const std::string& key) {
  std::vector<std::string> missing;
  for (std::string k = key; !k.empty() && !win::KeyExists(root, k);) {
    missing.push_back(k);
    const size_t cut = k.rfind('\\');
    k = cut == std::string::npos ? std::string() : k.substr(0, cut);
  }
  return missing;
}

std::string SystemText(DWORD code) {
  if (code == kOutside) return "it leads outside the product's folders (a link on its way): not acted on";
  std::string s = win::SystemErrorText(code);
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

bool DeleteAny(const std::string& path) {
  if (win::RemoveFile(path)) return true;
  if (Missing(GetLastError())) return true;
  win::SetNormalAttributes(path);
  return win::RemoveFile(path) || Missing(GetLastError());
}

bool SameFile(const std::string& a, const std::string& b) {
  // An identity that could not be read is empty and matches nothing, so two unreadable files never
  // pass for the same one.
  const std::string id = win::FileIdentity(a);
  return !id.empty() && id == win::FileIdentity(b);
}

// The place is checked on the opened handle, not on the path's text, so a link on the way shows.
// An empty folder list means no limit, as in a finish without a scope. Returns 0, a system error
// or kOutside.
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

DWORD DeleteWithin(const std::string& path, const Folders& folders, const std::string& id) {
  win::UniqueFile f;
  if (DWORD err = OpenWithin(path, folders, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, f))
    return Missing(err) ? 0 : err;
  // Another file has taken the name since: it is not the recorded one, so it stays and the step
  // counts as done.
  if (!id.empty() && win::HandleIdentity(f.get()) != id) return 0;
  if (win::DeleteByHandle(f.get())) return 0;
  // A read-only, hidden or system file goes too.
  if (win::SetNormalAttributesByHandle(f.get()) && win::DeleteByHandle(f.get())) return 0;
  return GetLastError();
}

namespace {

// The folder that holds path, opened to take a name inside it.
DWORD OpenParentWithin(const std::string& path, const Folders& folders, win::UniqueFile& dir) {
  std::string parent = DirOf(path);
  // The root keeps its backslash: "C:" alone would mean the current folder of that drive.
  if (parent.size() > 3 && parent.back() == '\\') parent.pop_back();
  return OpenWithin(
      parent, folders,
      FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      dir);
}

}  // namespace

// renamed through its handle into the handle of path's folder.
// A kept name of the very file at path (the replace failed after the link
// was made) is only dropped: a rename onto another name of the same file
// changes nothing, and Wine even reports it done.
DWORD PutBack(const std::string& kept, const std::string& path, const Folders& folders) {
  win::UniqueFile from;
  if (DWORD err = OpenWithin(kept, folders, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, from))
    return err;
  // Both ends are checked: the kept file above, and here the folder that gets it back.
  win::UniqueFile dir;
  if (DWORD err = OpenParentWithin(path, folders, dir)) return err;
  const std::string leaf = pack::FileNamePart(path, pack::IsNeverLeadByte);
  {
    win::UniqueFile now = win::OpenNoFollow(path, FILE_READ_ATTRIBUTES, kShareAll);
    if (now && win::HandleIdentity(now.get()) == win::HandleIdentity(from.get()))
      return win::DeleteByHandle(from.get()) ? 0 : GetLastError();
  }
  if (win::RenameByHandle(from.get(), dir.get(), leaf, true)) return 0;
  // Saved at once, since the calls below overwrite the last error; it is what the caller gets when
  // the attributes cannot be cleared.
  const DWORD err = GetLastError();
  // The new file may carry attributes that keep it from being replaced.
  win::UniqueFile now = win::OpenNoFollow(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll);
  if (!now || !win::SetNormalAttributesByHandle(now.get())) return err;
  now.reset();
  return win::RenameByHandle(from.get(), dir.get(), leaf, true) ? 0 : GetLastError();
}

// Strictly inside: the folder itself does not count. The added backslash keeps C:\App from
// matching C:\Apple\x, and C:\App\x\..\..\y is refused because its remainder holds "\..\".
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
bool KeyWithin(const std::string& key, const std::string& top) {
  return SameKey(key, top) || Lower(key).compare(0, top.size() + 1, Lower(top) + "\\") == 0;
}

bool Trust::InInstall(const std::string& p) const {
  return InsideFolder(p, installDir) || (!scope.stateDir.empty() && InsideFolder(p, scope.stateDir));
}
bool Trust::InLinks(const std::string& p, bool linkFile) const {
  if (linkFile && (p.size() < 4 || Lower(p.substr(p.size() - 4)) != ".lnk")) return false;
  for (const std::string& f : scope.linkFolders)
    if (InsideFolder(p, f)) return true;
  return false;
}
// An empty result means allowed; any other text is the reason FinishHeld refuses the journal with.
// Under HKLM the key must match exactly, under HKCR subkeys pass too, and HKCU always falls
// through to the refusal.
std::string Trust::RegistryKey(const Fields& r) const {
  if (r[1] == "HKLM")
    for (const std::string& k : scope.machineKeys)
      if (SameKey(r[2], k)) return {};
  if (r[1] == "HKCR")
    for (const std::string& k : scope.classKeys)
      if (KeyWithin(r[2], k)) return {};
  return "a registry key that the product does not use";
}

// A second try after 200 ms gets past a file that is held only briefly. The undo may therefore run
// twice and must bear being repeated after a failure.
void Undoing::Attempt(const std::string& what, const std::function<DWORD()>& undo) {
  DWORD err = undo();
  if (err) {
    win::Pause(200);
    err = undo();
  }
  if (err) report.failures.push_back(what + ": " + SystemText(err));
}
// True for the journal's own folder and each one above it: with the journal in c:\app\state\,
// C:\App matches but C:\Ap does not.
bool Undoing::HoldsJournal(const std::string& dir) const {
  const std::string d = DirKey(dir) + "\\";
  return journalDir.compare(0, d.size(), d) == 0;
}
HKEY Undoing::Root(const Fields& r) {
  HKEY root = RootOf(r[1]);
  if (!root) report.skipped.push_back(r[1] + "\\" + r[2] + ": a registry root the journal does not know");
  return root;
}

// A path that leads outside is not scheduled either, because the restart would act on the bare
// path without this check.
void Cleaning::DeleteNowOrAtRestart(const std::string& path, bool) {
  const DWORD err = DeleteWithin(path, folders);
  if (!err || err == kOutside) return;
  if (win::RemoveAtRestart(path)) report.scheduled.push_back(path);
}

// Each row holds the tag, the least number of fields with the tag counted, then the check, the
// undo and the cleanup. The check must not be null, as FinishHeld calls it untested; a null undo
// or cleanup means that pass skips the record.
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
    {"E", 2, EmptiedFolder::Outside, nullptr, EmptiedFolder::Clean},
    {"R", 4, ClassKeySnapshot::Outside, ClassKeySnapshot::Undo, nullptr},
    {"S", 3, RegisteredServer::Outside, RegisteredServer::Undo, nullptr},
    {"C", 1, Committed::Outside, nullptr, nullptr},
};

// Null for an unknown tag. Parse sets such lines aside, so the records it keeps can be looked up
// again without a test.
const Kind* KindOf(const std::string& tag) {
  for (const Kind& k : kKinds)
    if (tag == k.tag) return &k;
  return nullptr;
}

}  // namespace setupwork::journal
