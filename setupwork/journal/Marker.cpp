#include "setupwork/journal/Marker.h"
#include "setupwork/Journal.h"
#include "setupwork/journal/Records.h"
#include "win/files.h"
#include "win/registry.h"

namespace setupwork::journal {

// The marker names the journal of the run in progress, in a key under
// HKEY_LOCAL_MACHINE (only an administrator can write there: a marker that
// any program of the user could write would let it steer an elevated
// rollback). Every key level that writing it makes goes with it.
void WriteMarker(const std::string& markerKey, const std::string& journalPath) {
  const std::vector<std::string> missing = MissingKeyLevels(HKEY_LOCAL_MACHINE, markerKey);
  const std::string made = missing.empty() ? std::string() : missing.back();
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
  if (r == ERROR_SUCCESS) r = key.Flush();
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

}  // namespace setupwork::journal

namespace setupwork {

using namespace journal;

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
