#include "win/drives.h"

#include <shellapi.h>

namespace win {

std::vector<DriveInfo> Drives() {
  std::vector<DriveInfo> out;
  const DWORD mask = GetLogicalDrives();
  for (char d = 'A'; d <= 'Z'; ++d) {
    if (!(mask & (1u << (d - 'A')))) continue;
    const std::string root = std::string(1, d) + ":\\";
    DriveInfo info{d, GetDriveTypeA(root.c_str()), {}};
    // Only fixed drives are asked for a label: a removable or network drive
    // would be woken up or waited for.
    if (info.type == DRIVE_FIXED || info.type == DRIVE_RAMDISK) {
      char label[MAX_PATH] = {};
      if (GetVolumeInformationA(root.c_str(), label, sizeof(label), nullptr, nullptr, nullptr, nullptr, 0))
        info.label = label;
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::string> Subdirectories(const std::string& dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  const bool root = dir.size() == 3 && dir[1] == ':';
  UniqueFind find(FindFirstFileA((dir + (root ? "*" : "\\*")).c_str(), &fd));
  if (!find) return out;
  do {
    const std::string name = fd.cFileName;
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..") out.push_back(name);
  } while (FindNextFileA(find.get(), &fd));
  return out;
}

std::string FullPath(const std::string& path) {
  char buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof(buf), buf, nullptr);
  return (n && n < sizeof(buf)) ? std::string(buf, n) : path;
}

bool NameLess(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_LESS_THAN;
}

UniqueIcon SmallFolderIcon(bool open) {
  SHFILEINFOA info{};
  UINT flags = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | (open ? SHGFI_OPENICON : 0);
  SHGetFileInfoA("folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info), flags);
  return UniqueIcon(info.hIcon);
}

UniqueIcon SmallDriveIcon(const std::string& root) {
  SHFILEINFOA info{};
  SHGetFileInfoA(root.c_str(), 0, &info, sizeof(info), SHGFI_ICON | SHGFI_SMALLICON);
  return UniqueIcon(info.hIcon);
}

}  // namespace win
