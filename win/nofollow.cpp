/*
 * A caller opens an object here, tests where it lies with HandleWithin, and then deletes, renames,
 * reads or changes it through the same handle. HandleWithin gets the path from FinalPath and
 * compares it by PathWithin, which folds both sides first. The functions that take a HANDLE borrow
 * it and leave closing to the caller.
 */
#include "win/nofollow.h"
#include "win/text.h"

#include <cstring>
#include <vector>

namespace win {

// The flag spares only the last part of path from being followed; links in the folders before it
// are still resolved, so the place reached has to be checked with HandleWithin.
UniqueFile OpenNoFollow(const std::string& path, DWORD access, DWORD share) {
  return UniqueFile(CreateFileW(ToWide(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

UniqueFile CreateNewFile(const std::string& path, DWORD access, DWORD share) {
  return UniqueFile(CreateFileW(ToWide(path).c_str(), access, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

namespace {

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\x" -> "\\server\x".
std::string Plain(std::string p) {
  // This test comes before the shorter one, which would match too and leave "UNC\server\x".
  if (p.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + p.substr(8);
  if (p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\??\\", 0) == 0) return p.substr(4);
  return p;
}
// Final backslashes go, so that "C:\" becomes "c:" and PathWithin finds the separator right after
// the folder's length.
std::string Folded(const std::string& p) {
  std::wstring w = ToWide(Plain(p));
  if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  while (!w.empty() && w.back() == L'\\') w.pop_back();
  return ToUtf8(w);
}

}  // namespace

std::string FinalPath(HANDLE h) {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    // On success n leaves out the terminating null; when the buffer is too small, n counts it and
    // is at least the buffer's size, so the loop grows and asks again.
    if (n < buf.size()) return Plain(ToUtf8(std::wstring(buf.data(), n)));
    buf.resize(n + 1);
  }
}

bool PathWithin(const std::string& path, const std::string& folder) {
  const std::string p = Folded(path);
  const std::string f = Folded(folder);
  // An empty folder would be a prefix of every path, and one starting with a backslash would pass
  // the test below.
  if (f.empty() || p.size() < f.size() || p.compare(0, f.size(), f) != 0) return false;
  // The folder must end at a separator: for "c:\a", "c:\a\b" has a backslash at index 4 and
  // counts, "c:\ab" has "b" there and does not.
  return p.size() == f.size() || p[f.size()] == '\\';
}

bool HandleWithin(HANDLE h, const std::vector<std::string>& folders) {
  const std::string path = FinalPath(h);
  // A path that can't be read counts as outside.
  if (path.empty()) return false;
  for (const std::string& f : folders)
    if (PathWithin(path, f)) return true;
  return false;
}

std::string LongPath(const std::string& path) {
  const std::wstring wide = ToWide(path);
  std::vector<wchar_t> buf(wide.size() + MAX_PATH);
  for (;;) {
    const DWORD n = GetLongPathNameW(wide.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return path;
    if (n < buf.size()) return ToUtf8(std::wstring(buf.data(), n));
    buf.resize(n + 1);
  }
}

// Windows refuses this for a read-only file, so SetNormalAttributesByHandle has to come first
// there.
bool DeleteByHandle(HANDLE h) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof(info));
}

// The native call: kernel32's FileRenameInfo takes the new name as a DOS
// path (Wine's even turns a bare name into one in the current folder and
// refuses the root handle), while the native one resolves it in the root
// handle's folder, which is the point.
bool RenameByHandle(HANDLE h, HANDLE dir, const std::string& leaf, bool replace) {
  struct Io {
    union {
      LONG status;
      void* pointer;
    };
    ULONG_PTR information;
  };
  using SetInformation = LONG(WINAPI*)(HANDLE, Io*, void*, ULONG, int);
  using ToDosError = ULONG(WINAPI*)(LONG);
  // ntdll is loaded in every Windows process, so no reference is taken or released.
  static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  static const auto set = reinterpret_cast<SetInformation>(
      reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "NtSetInformationFile") : nullptr));
  static const auto toDos = reinterpret_cast<ToDosError>(
      reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "RtlNtStatusToDosError") : nullptr));
  if (!set || !toDos) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  constexpr int kFileRenameInformation = 10;
  const std::wstring name = ToWide(leaf);
  // FILE_RENAME_INFORMATION: the same layout as FILE_RENAME_INFO.
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = dir;
  // The length is in bytes without the null: "a.txt" gives 10, while the copy below moves 12.
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  Io io{};
  const LONG status = set(h, &io, info, static_cast<ULONG>(buf.size()), kFileRenameInformation);
  // Negative status values are warnings and errors; they are translated so that callers can use
  // GetLastError().
  if (status >= 0) return true;
  SetLastError(toDos(status));
  return false;
}

std::optional<DWORD> HandleAttributes(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof(info))) return std::nullopt;
  return info.FileAttributes;
}

bool SetNormalAttributesByHandle(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof(info))) return false;
  const DWORD clear = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (!(info.FileAttributes & clear)) return true;
  info.FileAttributes &= ~clear;
  // Zero would mean "leave the attributes unchanged", so a file that was only hidden would stay
  // hidden.
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times are left as they are.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart = 0;
  info.ChangeTime.QuadPart = 0;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof(info));
}

// Moves the handle's file pointer. An empty file gives an empty string, not nullopt; an error
// midway drops what was read.
std::optional<std::string> ReadAllByHandle(HANDLE h) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof(buf), &n, nullptr)) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, n);
  }
}

}  // namespace win
