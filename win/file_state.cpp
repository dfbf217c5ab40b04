#include "win/file_state.h"
#include "win/handles.h"
#include "win/system.h"

#include <windows.h>

namespace win {

bool FlushToDisk(const std::string& path) {
  UniqueFile f(CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return f && FlushFileBuffers(f.get());
}

bool DeleteAtRestart(const std::string& path) {
  return MoveFileExW(ToWide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

}  // namespace win
