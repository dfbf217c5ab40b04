#include "win/zone.h"
#include "win/retry.h"
#include "win/text.h"

#include <windows.h>

namespace win {

bool DropZoneIdentifier(const std::string& path) {
  const std::string stream = path + kZoneIdentifierStream;
  if (RetryWhileBusy("delete", stream, path, [&] { return DeleteFileW(ToWide(stream).c_str()); })) return true;
  // No such stream; or a file system without streams, where the name is no name.
  const DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME;
}

}  // namespace win
