// The system's own folders, where the shell keeps a user's or all users'
// folders, and who this process runs as. The "Shell Folders" values of the
// registry are written only once something has asked the shell for a
// folder, so on a fresh profile one may be missing: the shell itself
// (SHGetKnownFolderPath) answers then.
#pragma once
#include <windows.h>

#include <knownfolders.h>
#include <optional>
#include <string>

namespace win {

// Directories as the system returns them through a 255-character buffer
// (longer results give the empty text).
std::string TempDir();
std::string WindowsDir();
std::string SystemDir();

// The folder's path without a final backslash; empty when the shell has none.
std::string KnownFolder(const GUID& id);  // a FOLDERID_ of <knownfolders.h>

// Whether the process runs as LocalSystem (a deployment tool, a scheduled
// task), whose own profile no one sees.
bool RunsAsLocalSystem();
// For tests: the answer RunsAsLocalSystem gives instead of the token's;
// nullopt (the default) asks the token.
void OverrideLocalSystem(std::optional<bool> answer);

}  // namespace win
