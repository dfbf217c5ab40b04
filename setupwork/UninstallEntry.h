// uninstall=1: what an install or upgrade leaves so that the product can be
// removed like any other program: a copy of this Setup.exe and the packed
// configuration in the state folder (StateFolder.h: only administrators may
// write there, so the entry never runs what another account put down), and
// the Programs-and-Features entry (ProductIdentity::UninstallEntryKey) in
// this build's registry view. Both are written through the run's journal,
// so a run that fails takes them back with the rest.
#pragma once
#include "pack/paths.h"
#include "setupwork/Journal.h"
#include "setupwork/Params.h"
#include "setupwork/Where.h"
#include "win/profile.h"

#include <optional>
#include <string>

namespace setupwork {

// The uninstaller in the state folder, and its configuration.
inline std::string UninstallerProgram(const std::string& stateDir) { return stateDir + "Setup.exe"; }
inline std::string UninstallerConfig(const std::string& stateDir) { return stateDir + "initconfig"; }
// Where an older version kept the copy: a folder of its own in the install
// directory.
inline constexpr const char* kOldUninstallerFolder = "Uninstall";
inline std::string OldUninstallerDir(const std::string& installDir) {
  return installDir + kOldUninstallerFolder + "\\";
}


// Copies the program and the setup folder's packed configuration into the
// state folder (not when the run started from that folder: they are
// already there). `where` follows the file being copied. Raises win::Error.
void CopyUninstaller(const SetupParams& params, RunJournal& journal, Where& where);
// An older version's copy in the install directory, and its folder when
// that is left empty; program (this Setup.exe, when it runs from there) only
// at the next restart. Failures are logged, not raised: the run is done.
void RemoveOldUninstaller(const std::string& installDir, const std::string& program);

// Writes (or updates) the entry with every value a removal tool reads.
// displayIcon: the desktop link's target, or the uninstaller copy when it
// has none. Raises win::Error. User-interface thread, as the product key.
void WriteUninstallEntry(const SetupParams& params, const std::string& displayIcon, RunJournal& journal);

}  // namespace setupwork
