// A program started by this one and waited for, and the files it runs from:
// copied only to names that are new, never over a file that another account
// could have made first.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace win {

// Copies from to a new file to; false (GetLastError()) when to exists or the
// copy fails.
bool CopyToNew(const std::string& from, const std::string& to);

// Starts program with arguments (a command line's rest, quoted as it came)
// in currentDir, with its own windows shown as usual, and waits for its end:
// its exit code, or nullopt when it could not be started (GetLastError()).
std::optional<DWORD> RunAndWait(const std::string& program, const std::string& arguments,
                                const std::string& currentDir);

}  // namespace win
