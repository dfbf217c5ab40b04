#include "fsys.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "pack/error.h"
#include "pack/paths.h"
#include "pack/source.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace setuppack {

using pack::ErrorKind;
using pack::FormatError;

namespace {

// The text of an error number taken right where the call failed: later
// calls (a stat to tell why) would overwrite errno.
std::string Reason(int error) { return error ? std::strerror(error) : "failed"; }

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

#ifdef _WIN32
bool IsAnsiLead(unsigned char c) { return IsDBCSLeadByte(c) != 0; }
#endif

// Paths are ANSI bytes on Windows, where the second byte of a double-byte
// character can be 0x5C; UTF-8 natively, where no byte of a multi-byte
// character is ASCII.
size_t LastSeparator(const std::string& path) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsSeparator(path[i])) last = i;
#ifdef _WIN32
    // Steps over the trail byte, so that a 0x5C inside a double-byte character is not taken for a
    // backslash. A lead byte at the very end has no trail byte to skip.
    if (IsAnsiLead(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) ++i;
#endif
  }
  return last;
}

}  // namespace

std::string JoinFs(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // Without a separator LastSeparator gives npos, and npos + 1 wraps to 0, which cannot equal the
  // size of a non-empty dir; so "out" gets a separator and "out/" does not get a second one.
  if (LastSeparator(dir) + 1 == dir.size()) return dir + name;
  return dir + kSeparator + name;
}

// Cuts at the last separator: "a/b" gives "a", "a" gives "." and "/a" gives "/". The root is its
// own parent, which MakeDirectories relies on to end its recursion.
std::string ParentOf(const std::string& path) {
  const size_t at = LastSeparator(path);
  if (at == std::string::npos) return ".";
  if (at == 0) return path.substr(0, 1);
  return path.substr(0, at);
}

std::string BaseName(const std::string& path) {
  const size_t at = LastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

#ifdef _WIN32

namespace {

// "error 5: Access is denied", an HRESULT in hex: as Windows documents them.
std::string WindowsError(DWORD code) {
  char number[16];
  // Codes with the top bit set are HRESULTs and are shown in hex: 5 becomes "error 5", 0x80070005
  // becomes "error 0x80070005".
  std::snprintf(number, sizeof number, code < 0x80000000u ? "%lu" : "0x%08lX", static_cast<unsigned long>(code));
  std::string out = std::string("error ") + number;
  wchar_t text[512] = {};
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512, nullptr);
  if (n == 0) return out;
  char ansi[1024] = {};
  const int m = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), ansi, sizeof ansi, nullptr, nullptr);
  std::string message(ansi, m > 0 ? static_cast<size_t>(m) : 0);
  // System messages end in a full stop and a line break, which would break up the sentence or
  // parentheses that callers put the text in.
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? out : out + ": " + message;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegularFile(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SameFile(const std::string& a, const std::string& b) {
  // Access 0 asks for attributes only, so a file that others hold open can still be identified.
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a directory.
  auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x, y;
  // The volume serial number and the file index together identify a file, whatever path led to it.
  // A path that cannot be opened makes the answer false.
  return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

void MakeDirectories(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return;
  const std::string parent = ParentOf(path);
  // Stops at a bare drive: the parent of "C:\x" is "C:", which cannot be created.
  if (parent != path && parent != "." && !(parent.size() == 2 && parent[1] == ':')) MakeDirectories(parent);
  if (!CreateDirectoryA(path.c_str(), nullptr)) {
    // The error is saved before IsDirectory can overwrite it. A directory that exists by now,
    // perhaps made by another process since the first test, counts as success.
    const DWORD error = GetLastError();
    if (!IsDirectory(path)) {
      throw FormatError(ErrorKind::CannotWrite, "cannot create directory (" + WindowsError(error) + ")", 0, {}, path);
    }
  }
}

std::vector<DirItem> ListDirectory(const std::string& path) {
  std::vector<DirItem> items;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(JoinFs(path, "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) throw FormatError(ErrorKind::CannotRead, "cannot list directory", 0, {}, path);
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    DirItem item;
    item.name = name;
    item.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.regular = !item.directory;
    // The size comes in two 32-bit halves; without the cast the shift would be done in 32 bits and
    // lose the high half. High 1 and low 0 give 4294967296.
    item.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    items.push_back(item);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  // Sorted by bytes, so the result does not depend on the order in which the file system lists its
  // entries.
  std::sort(items.begin(), items.end(), [](const DirItem& a, const DirItem& b) { return a.name < b.name; });
  return items;
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

#else

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// stat follows symbolic links, so a link to a regular file counts as one; TargetProblem uses lstat
// because there the link itself matters.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

void MakeDirectories(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return;
  const std::string parent = ParentOf(path);
  // Ends at "/" (its own parent) and at "." (a relative path's start). With a trailing slash,
  // "a/b/" first makes its parent "a/b"; the mkdir that follows then fails, but IsDirectory
  // accepts the result.
  if (parent != path && parent != ".") MakeDirectories(parent);
  errno = 0;
  if (mkdir(path.c_str(), 0777) != 0) {
    const int error = errno;
    if (!IsDirectory(path)) {
      throw FormatError(ErrorKind::CannotWrite, "cannot create directory: " + Reason(error), 0, {}, path);
    }
  }
}

std::vector<DirItem> ListDirectory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) throw FormatError(ErrorKind::CannotRead, "cannot list directory: " + Reason(errno), 0, {}, path);
  std::vector<DirItem> items;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirItem item;
    item.name = name;
    struct stat st;
    // An entry that cannot be examined, such as a dangling link, stays in the list with the values
    // DirItem starts with.
    if (stat(JoinFs(path, name).c_str(), &st) == 0) {
      item.directory = S_ISDIR(st.st_mode);
      item.regular = S_ISREG(st.st_mode);
      item.size = static_cast<uint64_t>(st.st_size);
    }
    items.push_back(item);
  }
  closedir(dir);
  std::sort(items.begin(), items.end(), [](const DirItem& a, const DirItem& b) { return a.name < b.name; });
  return items;
}

bool IsTerminal(int fd) { return isatty(fd) != 0; }

#endif

namespace {

constexpr size_t kWriteBuffer = 256 * 1024;

#ifdef _WIN32
int OpenNew(const std::string& path) {
  // _O_EXCL makes the call fail with EEXIST rather than open an existing file, which the retry
  // loop in AtomicFile's constructor depends on. _O_BINARY stops line feeds from being written as
  // CR LF.
  return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // _write takes an unsigned count and returns an int, so one call is held to 1 GiB; 3 GiB take
    // at least three calls.
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    const int done = _write(fd, p, chunk);
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}
bool SeekTo(int fd, uint64_t offset) { return _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) >= 0; }
int CloseFd(int fd) { return _close(fd); }
// Empty on success, else why not.
std::string Replace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  return WindowsError(GetLastError());
}
int ProcessId() { return _getpid(); }
bool ProcessGone(int pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // ERROR_INVALID_PARAMETER means that no process has this id. Another failure, such as access
  // denied, may come from a live process, so its file is kept.
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  // A process that has ended can still be opened while someone holds a handle to it; its handle is
  // then signalled, and a wait of zero tells so without blocking.
  const bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}
// Why `path` must not be replaced by a new regular file, or empty.
std::string TargetProblem(const std::string& path) {
  if (pack::IsReservedDeviceName(BaseName(path), IsAnsiLead)) return "is a device name, not a file";
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return {};
  // Tested before the directory bit, since a junction carries both and should be reported as a
  // link.
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return "is a link; setuppack replaces no link (name the file it points to)";
  if (a & FILE_ATTRIBUTE_DIRECTORY) return "is a directory";
  if (a & FILE_ATTRIBUTE_DEVICE) return "is a device, not a file";
  return {};
}
#else
int OpenNew(const std::string& path) { return open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666); }
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    // A signal that arrives before anything was written is no failure. A short write is not one
    // either: the loop goes on with the rest.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}
bool SeekTo(int fd, uint64_t offset) { return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }
int CloseFd(int fd) { return close(fd); }
std::string Replace(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return {};
  return Reason(errno);
}
int ProcessId() { return static_cast<int>(getpid()); }
// Signal 0 delivers nothing and only checks the id. EPERM means that the process exists under
// another user, so only ESRCH counts as gone.
bool ProcessGone(int pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }
std::string TargetProblem(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};  // missing: made new; other faults show when writing
  if (S_ISLNK(st.st_mode)) return "is a symbolic link; setuppack replaces no link (name the file it points to)";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file (a device, FIFO or socket)";
  return {};
}
#endif

// Temporary files are ".setuppack-PID-N.tmp": hidden, unique per process
// and file, and recognisable, so that a later run can tell a killed run's
// leftovers (their process is gone) from a running one's.
constexpr char kTempPrefix[] = ".setuppack-";
constexpr char kTempSuffix[] = ".tmp";

std::atomic<unsigned> tempCounter{0};

// The temporary files this process has open, for a signal handler: fixed
// slots it can read without a lock or an allocation. 0 free, 1 filling,
// 2 ready.
constexpr size_t kSlots = 8;
constexpr size_t kSlotPath = 4096;
struct TempSlot {
  std::atomic<int> state{0};
  char path[kSlotPath];
};
TempSlot tempSlots[kSlots];

// Returns the slot's index, or -1 when the path is too long or all slots are taken. The file is
// then still written normally, but the signal handler does not know of it.
int ClaimSlot(const std::string& path) {
  if (path.size() >= kSlotPath) return -1;  // left for the next run's clean-up
  for (size_t i = 0; i < kSlots; ++i) {
    int expected = 0;
    // Moving 0 to 1 atomically gives the slot to one thread. The state becomes 2 only after the
    // whole path is copied, so the handler cannot read half a name.
    if (tempSlots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(tempSlots[i].path, path.c_str(), path.size() + 1);
      tempSlots[i].state.store(2);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) tempSlots[static_cast<size_t>(slot)].state.store(0);
}

extern "C" void RemoveTempFilesAndDie(int sig) {
  for (TempSlot& slot : tempSlots) {
    if (slot.state.load() != 2) continue;
#ifdef _WIN32
    std::remove(slot.path);
#else
    unlink(slot.path);  // async-signal-safe
#endif
  }
  // With the default action restored, raising the signal again ends the process by that signal, so
  // its parent sees the true cause instead of an ordinary exit.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Names of this process's temporary files from before they are created, and
// the directories already cleaned of leftovers.
std::mutex tempMutex;
std::set<std::string> liveTemps;
std::set<std::string> cleanedDirs;

// Removes the temporary files of processes that are gone (and of an earlier
// process with our own id) from `dir`, once per directory.
void RemoveLeftovers(const std::string& dir) {
  {
    std::lock_guard lock(tempMutex);
    // Marked before the listing, so other threads do not repeat the work, and a directory that
    // cannot be listed is not tried again.
    if (!cleanedDirs.insert(dir).second) return;
  }
  std::vector<DirItem> items;
  try {
    items = ListDirectory(dir);
  } catch (const FormatError&) {
    return;  // creating the file there reports what is wrong
  }
  const int self = ProcessId();
  for (const DirItem& item : items) {
    int pid = 0;
    if (!item.regular || !ParseTempName(item.name, pid)) continue;
    const std::string path = JoinFs(dir, item.name);
    std::lock_guard lock(tempMutex);
    // A file with our own id is a leftover only if it is not in liveTemps. This holds because
    // names enter the set before their files are created; the lock keeps the set unchanged between
    // test and removal.
    if (pid == self ? !liveTemps.count(path) : ProcessGone(pid)) std::remove(path.c_str());
  }
}

}  // namespace

// Accepts the prefix, digits, one dash, digits and the suffix: ".setuppack-1234-0.tmp" has the
// middle "1234-0" and gives pid 1234. Since matching files may be deleted, anything looser would
// put other files at risk. pid is set only on success.
bool ParseTempName(const std::string& name, int& pid) {
  const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return false;
  }
  const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
  const size_t dash = middle.find('-');
  // At most nine digits before the dash: 999999999 fits an int, so std::stoi below cannot
  // overflow.
  if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size() || dash > 9) return false;
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i != dash && (middle[i] < '0' || middle[i] > '9')) return false;
  }
  pid = std::stoi(middle.substr(0, dash));
  return true;
}

void RemoveTempFilesOnSignals() {
  // A signal the caller ignores (nohup, a background job) stays ignored.
  auto install = [](int sig) {
    if (std::signal(sig, RemoveTempFilesAndDie) == SIG_IGN) std::signal(sig, SIG_IGN);
  };
  install(SIGINT);
  install(SIGTERM);
#ifdef SIGHUP
  install(SIGHUP);
#endif
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  const std::string problem = TargetProblem(target_);
  if (!problem.empty()) Fail(problem);
  const std::string dir = ParentOf(target_);
  RemoveLeftovers(dir);
  int error = 0;
  // Each attempt takes a new number from tempCounter. Only a name that already exists is worth
  // another try; other errors would recur and end the loop.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    // ASCII only: a cut or converted target name could be no name at all.
    temp_ = JoinFs(dir, kTempPrefix + std::to_string(ProcessId()) + '-' + std::to_string(tempCounter++) + kTempSuffix);
    {
      std::lock_guard lock(tempMutex);
      liveTemps.insert(temp_);
    }
    slot_ = ClaimSlot(temp_);
    errno = 0;
    fd_ = OpenNew(temp_);
    error = errno;
    // Must happen here: if the constructor throws, the destructor does not run, and the slot and
    // the name would stay taken.
    if (fd_ < 0) Forget();
    if (fd_ < 0 && error != EEXIST) break;
  }
  if (fd_ < 0) Fail("cannot create a file beside it: " + Reason(error));
}

AtomicFile::~AtomicFile() {
  // Closed before the removal, as Windows does not delete a file that is open this way.
  if (fd_ >= 0) CloseFd(fd_);
  if (!committed_ && !temp_.empty()) {
    std::remove(temp_.c_str());
    Forget();
  }
}

void AtomicFile::Forget() {
  ReleaseSlot(slot_);
  slot_ = -1;
  std::lock_guard lock(tempMutex);
  liveTemps.erase(temp_);
}

void AtomicFile::Fail(const std::string& what) const {
  // position_ counts the bytes accepted so far, including those still in the buffer, so the offset
  // reported can lie beyond what reached the disk.
  throw FormatError(ErrorKind::CannotWrite, what, position_, {}, target_);
}

void AtomicFile::Flush() {
  if (!buffer_.empty()) {
    if (!WriteAll(fd_, buffer_.data(), buffer_.size())) Fail("write failed: " + Reason(errno));
    buffer_.clear();
  }
}

void AtomicFile::Write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Small writes gather until the next would exceed 262144 bytes. With 200000 buffered, a write of
  // 100000 flushes first and then starts the new buffer; one of 262144 or more goes straight to
  // the file after the flush, which keeps the bytes in order.
  if (buffer_.size() + n <= kWriteBuffer) {
    if (buffer_.capacity() < kWriteBuffer) buffer_.reserve(kWriteBuffer);
    buffer_.insert(buffer_.end(), p, p + n);
  } else {
    Flush();
    if (n >= kWriteBuffer) {
      if (!WriteAll(fd_, p, n)) Fail("write failed: " + Reason(errno));
    } else {
      buffer_.insert(buffer_.end(), p, p + n);
    }
  }
  position_ += n;
}

void AtomicFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  // File offset of the buffer's first byte. With position_ 300000 and 100000 bytes buffered it is
  // 200000: a patch at 250000 is copied to buffer index 50000, while one at 199998 of 4 bytes
  // straddles the start and goes through the file.
  const uint64_t buffered = position_ - buffer_.size();
  if (offset >= buffered && offset + n <= position_) {
    std::memcpy(buffer_.data() + (offset - buffered), data, n);
    return;
  }
  Flush();
  // Seeks back to the end afterwards, because later flushes write at the current file position.
  // position_ does not grow, so the range must lie within what was already written.
  if (!SeekTo(fd_, offset) || !WriteAll(fd_, static_cast<const uint8_t*>(data), n) || !SeekTo(fd_, position_)) {
    Fail("write failed: " + Reason(errno));
  }
}

void AtomicFile::Commit() {
  Flush();
  const int fd = fd_;
  // Cleared before closing, so that the destructor does not close the descriptor a second time if
  // a later step throws.
  fd_ = -1;
  // Closing can report a write error that was delayed until now, and Windows could not move the
  // file while it is open; so this comes before Replace.
  if (CloseFd(fd) != 0) Fail("close failed: " + Reason(errno));
  // Again at the last moment: the target may have changed while we wrote.
  const std::string problem = TargetProblem(target_);
  if (!problem.empty()) Fail(problem);
  const std::string replaceError = Replace(temp_, target_);
  if (!replaceError.empty()) Fail("cannot move the new file in place: " + replaceError);
  // Set only after the move. A failure in an earlier step leaves the old target as it was, and the
  // destructor removes the temporary file.
  committed_ = true;
  Forget();
}

std::string ReadSmallFile(const std::string& path) {
  pack::FileSource source(path);
  if (source.Size() > (256ull << 20)) throw FormatError(ErrorKind::CannotRead, "too large", 0, {}, path);
  std::string text(static_cast<size_t>(source.Size()), '\0');
  // Cuts the text to what was really read, in case the file became shorter after its size was
  // taken.
  text.resize(pack::ReadFull(source, text.data(), text.size()));
  return text;
}

uint64_t CopyFileAtomic(const std::string& from, const std::string& to) {
  // Opened before the output, so a source that fails to open leaves no temporary file. An
  // exception later in the copy destroys `out` uncommitted, and the old target stays.
  pack::FileSource source(from);
  AtomicFile out(to);
  std::vector<uint8_t> buf(1 << 20);
  uint64_t total = 0;
  for (;;) {
    const size_t n = source.Read(buf.data(), buf.size());
    if (n == 0) break;
    out.Write(buf.data(), n);
    total += n;
  }
  out.Commit();
  return total;
}

int ThisProcessId() { return ProcessId(); }

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path), ignored);
}

}  // namespace setuppack
