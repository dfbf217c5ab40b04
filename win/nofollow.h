// Files and folders acted on through a handle that never follows a link:
// opened with FILE_FLAG_OPEN_REPARSE_POINT, their final path read from the
// handle, then deleted, renamed or read through that same handle. What a
// path names can then not change between the check and the act, which
// matters wherever another account may write the folders on the way.
#pragma once
#include "win/handles.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace win {

// path (UTF-8), opened as it is: a link itself, not its target; a folder
// with backup semantics. access: e.g. DELETE, GENERIC_READ. share: what
// other handles may do meanwhile. Invalid on failure (GetLastError()).
UniqueFile OpenNoFollow(const std::string& path, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE);
// Creates a new file (never takes an existing name) with access and
// share; invalid on failure.
UniqueFile CreateNewFile(const std::string& path, DWORD access, DWORD share);

// The path the handle is open on, with every link on the way resolved, in
// the plain form ("C:\dir\file", "\\server\share\file"); empty on failure.
std::string FinalPath(HANDLE h);
// Whether path (a final path) is folder itself or lies inside it; without
// regard to case, and with "\\?\" prefixes on either side dropped.
bool PathWithin(const std::string& path, const std::string& folder);
// The handle's final path lies within one of folders.
bool HandleWithin(HANDLE h, const std::vector<std::string>& folders);
// path with each short (8.3) name spelt out, links left as they are (the
// form a final path compares with); path itself when that fails.
std::string LongPath(const std::string& path);

// Through the handle (opened with DELETE): the file or empty folder goes
// when the handle closes; false with GetLastError() when it cannot.
bool DeleteByHandle(HANDLE h);
// Through the handle (opened with DELETE): the file or folder takes the
// name leaf inside the folder that dir is open on (a handle of that folder,
// so no link on the target's way is followed either); replace: over a
// file of that name.
bool RenameByHandle(HANDLE h, HANDLE dir, const std::string& leaf, bool replace);
// The handle's attributes; nullopt on failure.
std::optional<DWORD> HandleAttributes(HANDLE h);
// Clears read-only, hidden and system through the handle (opened with
// FILE_WRITE_ATTRIBUTES).
bool SetNormalAttributesByHandle(HANDLE h);
// The whole content from its start; nullopt on failure (GetLastError()).
std::optional<std::string> ReadAllByHandle(HANDLE h);

}  // namespace win
