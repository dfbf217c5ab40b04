// What the directory chooser asks of the system: the drives with their type
// and volume label, free space, a directory's subfolders, full paths, and
// the shell's small icons of drives and folders. Text in UTF-8 (see
// win/text.h).
#pragma once
#include "win/handles.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win {

struct DriveInfo {
  char letter;        // upper case
  UINT type;          // GetDriveTypeW's answer
  std::string label;  // the volume label of a fixed or RAM drive; empty otherwise or when unreadable
};

// Total free bytes on the disk holding root (lpTotalNumberOfFreeBytes).
std::optional<uint64_t> DiskFreeBytes(const std::string& root);
UINT DriveType(const std::string& root);

// Every drive the system reports, A to Z.
std::vector<DriveInfo> Drives();

// The names of dir's subfolders ("." and ".." left out), in the order the
// system lists them; empty when dir cannot be listed. dir has no final
// backslash, unless it is a drive's root (C:\).
std::vector<std::string> Subdirectories(const std::string& dir);

// The full form of path (a drive letter alone gives that drive's current
// directory); path itself when the system cannot make one.
std::string FullPath(const std::string& path);

// Whether a sorts before b as the user's locale orders names, case ignored.
bool NameLess(const std::string& a, const std::string& b);

// The shell's small icons: a folder (open or closed), and a drive by its root.
UniqueIcon SmallFolderIcon(bool open);
UniqueIcon SmallDriveIcon(const std::string& root);

}  // namespace win
