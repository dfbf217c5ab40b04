#include "fsys.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "pack/error.h"
#include "pack/source.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace setuppack {

using pack::ErrorKind;
using pack::FormatError;

namespace {

std::string Reason() { return errno ? std::strerror(errno) : "failed"; }

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) return i;
  }
  return std::string::npos;
}

}  // namespace

std::string JoinFs(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (IsSeparator(dir.back())) return dir + name;
  return dir + kSeparator + name;
}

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

bool IsDirectory(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegularFile(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeDirectories(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return;
  const std::string parent = ParentOf(path);
  if (parent != path && parent != "." && !(parent.size() == 2 && parent[1] == ':')) MakeDirectories(parent);
  if (!CreateDirectoryA(path.c_str(), nullptr) && !IsDirectory(path)) {
    throw FormatError(ErrorKind::CannotWrite, "cannot create directory (error " + std::to_string(GetLastError()) + ")",
                      0, {}, path);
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
    item.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    items.push_back(item);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(items.begin(), items.end(), [](const DirItem& a, const DirItem& b) { return a.name < b.name; });
  return items;
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

#else

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void MakeDirectories(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return;
  const std::string parent = ParentOf(path);
  if (parent != path && parent != ".") MakeDirectories(parent);
  errno = 0;
  if (mkdir(path.c_str(), 0777) != 0 && !IsDirectory(path)) {
    throw FormatError(ErrorKind::CannotWrite, "cannot create directory: " + Reason(), 0, {}, path);
  }
}

std::vector<DirItem> ListDirectory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) throw FormatError(ErrorKind::CannotRead, "cannot list directory: " + Reason(), 0, {}, path);
  std::vector<DirItem> items;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirItem item;
    item.name = name;
    struct stat st;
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
  return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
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
bool Replace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
int ProcessId() { return _getpid(); }
#else
int OpenNew(const std::string& path) { return open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666); }
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}
bool SeekTo(int fd, uint64_t offset) { return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }
int CloseFd(int fd) { return close(fd); }
bool Replace(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }
int ProcessId() { return static_cast<int>(getpid()); }
#endif

std::atomic<unsigned> tempCounter{0};

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  const std::string dir = ParentOf(target_);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    // Hidden, recognisable, and unique per process and file.
    std::string name(1, '.');
    name += BaseName(target_).substr(0, 40);
    name += ".setuppack-";
    name += std::to_string(ProcessId());
    name += '-';
    name += std::to_string(tempCounter++);
    temp_ = JoinFs(dir, name);
    errno = 0;
    fd_ = OpenNew(temp_);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) Fail("cannot create a file beside it: " + Reason());
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) CloseFd(fd_);
  if (!committed_) std::remove(temp_.c_str());
}

void AtomicFile::Fail(const std::string& what) const {
  throw FormatError(ErrorKind::CannotWrite, what, position_, {}, target_);
}

void AtomicFile::Flush() {
  if (!buffer_.empty()) {
    if (!WriteAll(fd_, buffer_.data(), buffer_.size())) Fail("write failed: " + Reason());
    buffer_.clear();
  }
}

void AtomicFile::Write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (buffer_.size() + n <= kWriteBuffer) {
    if (buffer_.capacity() < kWriteBuffer) buffer_.reserve(kWriteBuffer);
    buffer_.insert(buffer_.end(), p, p + n);
  } else {
    Flush();
    if (n >= kWriteBuffer) {
      if (!WriteAll(fd_, p, n)) Fail("write failed: " + Reason());
    } else {
      buffer_.insert(buffer_.end(), p, p + n);
    }
  }
  position_ += n;
}

void AtomicFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  const uint64_t buffered = position_ - buffer_.size();
  if (offset >= buffered && offset + n <= position_) {
    std::memcpy(buffer_.data() + (offset - buffered), data, n);
    return;
  }
  Flush();
  if (!SeekTo(fd_, offset) || !WriteAll(fd_, static_cast<const uint8_t*>(data), n) || !SeekTo(fd_, position_)) {
    Fail("write failed: " + Reason());
  }
}

void AtomicFile::Commit() {
  Flush();
  const int fd = fd_;
  fd_ = -1;
  if (CloseFd(fd) != 0) Fail("close failed: " + Reason());
  if (!Replace(temp_, target_)) Fail("cannot move the new file in place: " + Reason());
  committed_ = true;
}

std::string ReadSmallFile(const std::string& path) {
  pack::FileSource source(path);
  if (source.Size() > (256ull << 20)) throw FormatError(ErrorKind::CannotRead, "too large", 0, {}, path);
  std::string text(static_cast<size_t>(source.Size()), '\0');
  text.resize(pack::ReadFull(source, text.data(), text.size()));
  return text;
}

uint64_t CopyFileAtomic(const std::string& from, const std::string& to) {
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

}  // namespace setuppack
