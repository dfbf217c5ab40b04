// The few system calls of the product: directories, files, disk space,
// drive types, process start, message boxes and the text conversions.
//
// How text travels: inside the program every std::string is UTF-8 (the
// literals too); the Win32 calls are the wide (W) ones, reached through
// ToWide/ToUtf8 here and nowhere else; GBK (code page 936) appears only at
// the stored formats (the configuration, UnInstall.ini, package entry
// names), converted explicitly with FromGbk/ToGbk. The system's ANSI code
// page is never used, so the program reads and writes the same bytes
// whatever the system's language.
#pragma once
#include "win/handles.h"

#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace win {

// Directories as the system returns them through a 255-character buffer
// (longer results give the empty text).
std::string TempDir();
std::string WindowsDir();
std::string SystemDir();
// The running program's full path.
std::string ModulePath(HMODULE module = nullptr);

bool FileExists(const std::string& path);  // a file, not a directory
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);  // file or directory
bool SetNormalAttributes(const std::string& path);
bool RemoveFile(const std::string& path);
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
  // Opens or creates the file; raises win::Error. With exclusiveNew, only
  // a new file is made (an existing one raises ERROR_FILE_EXISTS), and no
  // other handle can open it while this one lives; its handle may also read
  // and delete it, and can be taken over whole (Release), never reopened.
  explicit AppendFile(const std::string& path, bool exclusiveNew = false);
  void Append(const std::string& bytes, bool flush);  // raises win::Error
  void Flush();
  void Close() { file_.reset(); }
  UniqueFile Release() { return std::move(file_); }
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

// Starts a program with a hidden window, in the system folder as its
// current folder, and waits for its end: its exit code, or nullopt when it could not be started (GetLastError() tells why).
std::optional<DWORD> RunHidden(const std::string& program, const std::string& parameters);

// A message box owned by owner (null: no owner); the button
// the user chose.
int ShowMessage(HWND owner, const std::string& text, const std::string& caption, UINT flags);

// DLLs load from the system directory only: a setup program runs from
// download folders, where a planted DLL of a system name would otherwise load.
void RestrictDllSearchToSystem();

// The command line after the program's own name.
std::string CommandLineArguments();
// The whole command line, the program's name included.
std::string CommandLine();

// Whether text begins with prefix, letters compared without regard to case
// (the invariant locale's rules).
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// Milliseconds since the system started.
ULONGLONG TickCount();
// Waits ms milliseconds.
void Pause(DWORD ms);
// This process's id.
DWORD ProcessId();

// The user's decimal separator; '.' when it cannot be read.
char DecimalSeparator();

// The program's UTF-8 and the system's UTF-16. Bytes that are not UTF-8
// become U+FFFD.
std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const std::wstring& wide);
// Text of a given code page to wide or UTF-8.
std::wstring ToWide(const std::string& text, UINT codePage);
std::string ToUtf8(const std::string& text, UINT codePage);
// GBK, the code page of the stored formats. FromGbk: a byte sequence that
// is not GBK becomes U+FFFD (nullopt from FromGbkStrict). ToGbk: nullopt
// when GBK has no character for one of the text's (no best-fit look-alike
// and no '?' is ever written in its place).
constexpr UINT kGbkCodePage = 936;
std::string FromGbk(const std::string& gbk);
std::optional<std::string> FromGbkStrict(const std::string& gbk);
std::optional<std::string> ToGbk(const std::string& utf8);
// The wide text as GBK; nullopt when GBK has no character for one of it.
std::optional<std::string> WideToGbk(const std::wstring& wide);
bool FitsGbk(const std::string& utf8);
// A text in lower case, as the system folds letters.
std::string Lower(const std::string& text);

// The system's ANSI code page (936 on a Chinese system).
UINT AnsiCodePage();

// The system's text for an error code, without its final line break;
// empty when the system has none.
std::string SystemErrorText(DWORD code);
// The local time now.
SYSTEMTIME LocalTime();

// A file's names in a folder, without "." and "..", each with its identity
// (see FileIdentity) where the file system gives one in the listing.
struct FolderEntry {
  std::string name;
  DWORD attributes = 0;
  std::string id;
};
std::vector<FolderEntry> ListFolder(const std::string& dir);
// The identity of a file, "volume:index" in decimal, the same for each of
// its names; empty when it cannot be read. Opened for its attributes alone,
// which no sharing mode refuses.
std::string FileIdentity(const std::string& path);
// The same of an open handle.
std::string HandleIdentity(HANDLE h);
// Whether the file can be opened for reading (GetLastError() tells why not).
bool CanRead(const std::string& path);

// The text on the console of the process that started this one, when it
// has one: false when there is none to write to.
bool WriteToParentConsole(const std::string& text);

// A file opened for appending by this process and read by others while it
// is open; with newOnly only a file this call creates. A name that is a link
// (a reparse point) is opened itself, never followed: see HandleInformation.
// Null on failure (GetLastError()).
UniqueFile OpenSharedAppend(const std::string& path, bool newOnly = false);
// What the system says of an open file (attributes, number of names);
// nullopt when it cannot be read.
std::optional<BY_HANDLE_FILE_INFORMATION> HandleInformation(HANDLE file);
// A file opened for reading with the C library (whose narrow open would
// take the ANSI code page); null on failure.
std::FILE* OpenForReading(const std::string& path);
// All of bytes, or false.
bool WriteAll(HANDLE file, const std::string& bytes);

}  // namespace win
