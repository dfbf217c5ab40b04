// The little of the file system that setuppack needs, over POSIX natively
// and over the ANSI Win32 calls on Windows, with paths as byte strings.
// Outputs are written to a temporary file beside the target and moved over
// it in one step, so a failed run never leaves a half-written file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setuppack {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

std::string JoinFs(const std::string& dir, const std::string& name);
// The part before the last separator ("." if none).
std::string ParentOf(const std::string& path);
std::string BaseName(const std::string& path);

bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// True when both paths name one existing file (links and other spellings
// of a path included).
bool SameFile(const std::string& a, const std::string& b);
// Creates the directory and its missing parents; throws CannotWrite.
void MakeDirectories(const std::string& path);

struct DirItem {
  std::string name;
  bool directory = false;
  bool regular = false;
  uint64_t size = 0;
};
// The directory's items without "." and "..", sorted byte-wise by name.
// Throws CannotRead.
std::vector<DirItem> ListDirectory(const std::string& path);

// A new file that replaces `target` only on Commit. A target that is a
// link, a directory, a device or a FIFO is refused (CannotWrite), never
// replaced. Creating the first one in a directory removes the temporary
// files that killed runs left there.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);  // throws CannotWrite
  ~AtomicFile();                            // removes the file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void Write(const void* data, size_t n);
  void WriteAt(uint64_t offset, const void* data, size_t n);
  uint64_t Position() const { return position_; }
  void Commit();
  const std::string& target() const { return target_; }

 private:
  void Flush();
  void Forget();
  [[noreturn]] void Fail(const std::string& what) const;

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;  // in the signal handler's table, or -1
  bool committed_ = false;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
};

// True for a name of our temporary files; `pid` is the process that made it.
bool ParseTempName(const std::string& name, int& pid);

// On SIGINT, SIGTERM (and SIGHUP where there is one) the temporary files
// are removed before the process dies of the signal. Ignored signals stay
// ignored.
void RemoveTempFilesOnSignals();

// A whole file of at most 256 MiB (configurations, lists); throws
// CannotRead.
std::string ReadSmallFile(const std::string& path);

// Copies a file through an AtomicFile; returns the bytes copied.
uint64_t CopyFileAtomic(const std::string& from, const std::string& to);

bool IsTerminal(int fd);

// This process's id, for names of its own.
int ThisProcessId();
// Removes a directory and everything in it (a link is removed, not
// followed); quietly does nothing when it is not there.
void RemoveTree(const std::string& path);

}  // namespace setuppack
