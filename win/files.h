// Files and directories by their UTF-8 paths (see win/text.h): what exists,
// reading, appending, copying, moving and deleting (through RetryWhileBusy,
// win/retry.h, where a scanner may hold a file for a moment), listings and
// file identities.
#pragma once
#include "win/handles.h"

#include <windows.h>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace win {

bool FileExists(const std::string& path);  // a file, not a directory
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);  // file or directory
bool SetNormalAttributes(const std::string& path);
bool RemoveFile(const std::string& path);
// One attempt, neither retried nor seen by the fault hook: a removal reports
// a file that a running program holds at once rather than wait for it.
bool RemoveFileNow(const std::string& path);
// The file, or the empty folder, goes when the system next starts; false
// when that cannot be arranged (GetLastError() tells why).
bool RemoveAtRestart(const std::string& path);
// Opens the existing file at path (sharing everything) and flushes its
// data to the disk; false with GetLastError() when it cannot.
bool FlushToDisk(const std::string& path);
bool SetAttributes(const std::string& path, DWORD attributes);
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
