#include "setupwork/StateFolder.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/path.h"
#include "win/security.h"

#include <knownfolders.h>

namespace setupwork {

namespace {

std::string WithoutBackslash(const std::string& dir) { return win::WithoutFinalBackslash(dir); }

}  // namespace

std::string StateFolder(const ProductIdentity& product) {
  // A 32-bit program is given "Program Files (x86)" on 64-bit Windows: the
  // folder of its own width, as its registry view is.
  const std::string programFiles = win::KnownFolder(FOLDERID_ProgramFiles);
  if (programFiles.empty()) return {};
  return win::WithFinalBackslash(programFiles) + product.maker + "\\" + product.key +
         " Setup\\";
}

std::string StateFolderParent(const std::string& stateDir) {
  return win::ParentFolder(WithoutBackslash(stateDir));
}

DWORD PrepareStateFolder(const std::string& stateDir) {
  if (stateDir.empty()) return ERROR_PATH_NOT_FOUND;
  // The maker's level is made like the folder itself where it is missing;
  // one there already was made by an administrator (only they may make
  // folders in Program Files) and may hold other things of the maker's.
  for (const std::string& level : {StateFolderParent(stateDir), WithoutBackslash(stateDir)}) {
    const DWORD made = win::CreateProtectedFolder(level, false);
    if (made == ERROR_SUCCESS) continue;
    if (made != ERROR_ALREADY_EXISTS) return made;
  }
  return win::FolderIsAdministratorsOnly(WithoutBackslash(stateDir)) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

void RemoveStateFolderIfEmpty(const std::string& stateDir) {
  if (stateDir.empty()) return;
  win::RemoveDir(stateDir);
  if (!win::PathExists(stateDir)) win::RemoveDir(StateFolderParent(stateDir) + "\\");
}

}  // namespace setupwork
