#include "setupwork/ProductKey.h"
#include "pack/paths.h"
#include "win/registry.h"
#include "win/system.h"

namespace setupwork {

LONG ReadInstallDir(std::string& dir) {
  win::RegKey key;
  if (LONG r = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS); r != ERROR_SUCCESS) return r;
  std::string value;
  if (LONG r = key.ReadString("LDIR", value); r != ERROR_SUCCESS) return r;
  // The rest of the program takes LDIR to end in a backslash; a value edited
  // by hand may not.
  dir = pack::WithFinalBackslash(value, pack::IsNeverLeadByte);
  return ERROR_SUCCESS;
}

}  // namespace setupwork
