// The few system calls of the product: directories, files, disk space,
// drive types, process start, message boxes and ANSI/wide conversion.
// Byte strings in the ANSI code page throughout.
#pragma once
#include "win/handles.h"

#include <windows.h>
#include <cstdint>
#include <optional>
#include <string>

namespace win {

// Directories as the system returns them through a 255-character buffer
// (longer results give the empty text).
std::string TempDir();
std::string WindowsDir();
std::string SystemDir();
// The running program's full path.
std::string ModulePath(HMODULE module = nullptr);

bool FileExists(const std::string& path);       // a file, not a directory
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);       // file or directory
bool SetNormalAttributes(const std::string& path);
bool DeleteFileAnsi(const std::string& path);
bool CopyFileReplace(const std::string& from, const std::string& to);
bool RenameFile(const std::string& from, const std::string& to);  // fails when `to` exists
bool MoveReplacing(const std::string& from, const std::string& to);
// A second name for an existing file (a hard link); false where the file
// system has none (GetLastError() tells why).
bool LinkFile(const std::string& existing, const std::string& link);
// A path's attributes; nullopt when it cannot be read (GetLastError() tells
// why: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a missing one).
std::optional<DWORD> FileAttributes(const std::string& path);
// The whole of a file, or nullopt (GetLastError() tells why).
std::optional<std::string> ReadWholeFile(const std::string& path);

// A file written only at its end, each Append reaching the system before it
// returns (so it outlives a killed process) and, with flush, the disk.
class AppendFile {
 public:
  // Opens or creates the file; raises win::Error.
  explicit AppendFile(const std::string& path);
  void Append(const std::string& bytes, bool flush);  // raises win::Error
  void Flush();
  void Close() { file_.reset(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFile file_;
};
// One level, outcome returned but callers may ignore it.
bool CreateDir(const std::string& path);
// Every missing level of the path.
bool CreateDirTree(const std::string& path);
bool RemoveDir(const std::string& path);

// Total free bytes on the disk holding root (lpTotalNumberOfFreeBytes).
std::optional<uint64_t> DiskFreeBytes(const std::string& root);
UINT DriveType(const std::string& root);

// Starts a program with a hidden window and waits for its end: its exit
// code, or nullopt when it could not be started (GetLastError() tells why).
std::optional<DWORD> RunHidden(const std::string& program, const std::string& parameters);

// A mutex of this name in the user's session, held by the returned handle
// for as long as it lives. `existed` tells whether another process already
// had one of that name (also when its security keeps this one out).
UniqueKernelHandle CreateNamedMutex(const std::string& name, bool& existed);

// A message box (MessageBoxA) owned by owner (null: no owner); the button
// the user chose.
int ShowMessage(HWND owner, const std::string& text, const std::string& caption, UINT flags);

// DLLs load from the system directory only: a setup program runs from
// download folders, where a planted DLL of a system name would otherwise load.
void RestrictDllSearchToSystem();

// The command line after the program's own name.
std::string CommandLineArguments();

// The user's decimal separator; '.' when it cannot be read.
char DecimalSeparator();

// The lead-byte test of the ANSI code page, in the form pack/ takes.
bool IsAnsiLeadByte(unsigned char c);

std::wstring ToWide(const std::string& ansi);
std::string ToAnsi(const std::wstring& wide);

}  // namespace win
