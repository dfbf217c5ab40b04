// The marker: a value of a key under HKEY_LOCAL_MACHINE that names the
// journal of the run in progress, so that a run stopped before anything
// else tells of it can still be found (FindUnfinishedRuns, Journal.h).
#pragma once
#include <optional>
#include <string>

namespace setupwork::journal {

// Names journalPath in markerKey, making the key levels that are missing
// (the outermost of them written down in the marker, to go with it).
// Raises win::Error; ERROR_ALREADY_EXISTS when another journal is named.
void WriteMarker(const std::string& markerKey, const std::string& journalPath);
// The journal that markerKey names, if any.
std::optional<std::string> MarkedJournal(const std::string& markerKey);
// The marker and the levels it made go, only while it names journalPath.
void DropMarker(const std::string& markerKey, const std::string& journalPath);

}  // namespace setupwork::journal
