// uninstall=1: what an install or upgrade leaves so that the product can be
// removed like any other program: a copy of this Setup.exe and the packed
// configuration in a folder of their own inside the install directory, and
// the Programs-and-Features entry (ProductIdentity::UninstallEntryKey) in
// this build's registry view. Both are written through the run's journal,
// so a run that fails takes them back with the rest.
#pragma once
#include "pack/paths.h"
#include "setupwork/Journal.h"
#include "setupwork/Params.h"
#include "win/profile.h"

#include <optional>
#include <string>

namespace setupwork {

// The uninstaller's folder in the install directory, and its program.
inline constexpr const char* kUninstallerFolder = "Uninstall";
inline std::string UninstallerDir(const std::string& installDir) { return installDir + kUninstallerFolder + "\\"; }
inline std::string UninstallerProgram(const std::string& installDir) {
  return UninstallerDir(installDir) + "Setup.exe";
}


// Copies the program and the setup folder's packed configuration into the
// uninstaller's folder (not when the run started from that folder: they are
// already there). `where` follows the file being copied. Raises win::Error.
void CopyUninstaller(const SetupParams& params, RunJournal& journal, std::string& where);

// Writes (or updates) the entry with every value a removal tool reads.
// displayIcon: the desktop link's target, or the uninstaller copy when it
// has none. Raises win::Error. User-interface thread, as the product key.
void WriteUninstallEntry(const SetupParams& params, const std::string& displayIcon, RunJournal& journal);

}  // namespace setupwork
