// What becomes of a file beyond this process: its data on the disk, its
// deletion at the next restart of Windows.
#pragma once
#include <string>

namespace win {

// Opens the existing file at path (sharing everything) and flushes its
// data to the disk; false with GetLastError() when it cannot.
bool FlushToDisk(const std::string& path);
// The file or empty folder at path goes at the next restart of Windows (for
// one in use now); false with GetLastError() when that cannot be arranged.
bool DeleteAtRestart(const std::string& path);

}  // namespace win
