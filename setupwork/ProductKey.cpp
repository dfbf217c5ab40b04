#include "setupwork/ProductKey.h"
#include "win/registry.h"

namespace setupwork {

LONG ReadInstallDir(std::string& dir) {
  win::RegKey key;
  if (LONG r = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS); r != ERROR_SUCCESS) return r;
  return key.ReadString("LDIR", dir);
}

}  // namespace setupwork
