#include "setupwork/journal/Finish.h"
#include "setupwork/journal/Marker.h"
#include "setupwork/journal/Records.h"

#include <optional>

namespace setupwork::journal {

namespace {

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

}  // namespace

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

}  // namespace setupwork::journal

namespace setupwork {

using namespace journal;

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
      report.failures.push_back(journalPath + ": " +
                                (err == ERROR_INVALID_DATA ? "not a plain file" : SystemText(err)));
    } else {
      DropMarker(markerKey, journalPath);
    }
    return report;
  }
  return FinishHeld(journalPath, std::move(held), markerKey, scope, servers);
}

}  // namespace setupwork
