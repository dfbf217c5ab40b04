#include "win/drives.h"
#include "win/text.h"

#include <shellapi.h>

namespace win {

std::vector<DriveInfo> Drives() {
  std::vector<DriveInfo> out;
  const DWORD mask = GetLogicalDrives();
  for (char d = 'A'; d <= 'Z'; ++d) {
    // Bit 0 stands for A, so a mask of 5 (binary 101) gives A and C.
    if (!(mask & (1u << (d - 'A')))) continue;
    const std::wstring root = std::wstring(1, static_cast<wchar_t>(d)) + L":\\";
    DriveInfo info{d, GetDriveTypeW(root.c_str()), {}};
    // Only fixed drives are asked for a label: a removable or network drive
    // would be woken up or waited for.
    if (info.type == DRIVE_FIXED || info.type == DRIVE_RAMDISK) {
      wchar_t label[MAX_PATH + 1] = {};
      if (GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        info.label = ToUtf8(label);
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::string> Subdirectories(const std::string& dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  const bool root = dir.size() == 3 && dir[1] == ':';
  UniqueFind find(FindFirstFileW(ToWide(dir + (root ? "*" : "\\*")).c_str(), &fd));
  if (!find) return out;
  do {
    const std::string name = ToUtf8(fd.cFileName);
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..") out.push_back(name);
  } while (FindNextFileW(find.get(), &fd));
  return out;
}

std::string FullPath(const std::string& path) {
  wchar_t buf[MAX_PATH * 2];
  // A buffer that is too small makes the call return the size it needs, so only a result from 1 to
  // 519 means that buf was filled.
  DWORD n = GetFullPathNameW(ToWide(path).c_str(), MAX_PATH * 2, buf, nullptr);
  return (n && n < MAX_PATH * 2) ? ToUtf8(std::wstring(buf, n)) : path;
}

bool NameLess(const std::string& a, const std::string& b) {
  // Equal names and a failed comparison (0) both give false.
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, ToWide(a).c_str(), -1, ToWide(b).c_str(), -1) ==
         CSTR_LESS_THAN;
}

UniqueIcon SmallFolderIcon(bool open) {
  SHFILEINFOW info{};
  // With SHGFI_USEFILEATTRIBUTES the shell goes by the directory attribute alone, so no folder
  // named "folder" has to exist.
  UINT flags = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | (open ? SHGFI_OPENICON : 0);
  SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info), flags);
  return UniqueIcon(info.hIcon);
}

UniqueIcon SmallDriveIcon(const std::string& root) {
  SHFILEINFOW info{};
  SHGetFileInfoW(ToWide(root).c_str(), 0, &info, sizeof(info), SHGFI_ICON | SHGFI_SMALLICON);
  return UniqueIcon(info.hIcon);
}

std::optional<uint64_t> DiskFreeBytes(const std::string& root) {
  ULARGE_INTEGER avail{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(ToWide(root).c_str(), &avail, &total, &free)) return std::nullopt;
  return free.QuadPart;
}

UINT DriveType(const std::string& root) { return GetDriveTypeW(ToWide(root).c_str()); }

}  // namespace win
