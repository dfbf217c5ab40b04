#include "win/files.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/retry.h"
#include "win/text.h"

#include <vector>

namespace win {

namespace {
std::wstring W(const std::string& utf8) { return ToWide(utf8); }
}  // namespace

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(W(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
bool DirectoryExists(const std::string& path) {
  DWORD a = GetFileAttributesW(W(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool PathExists(const std::string& path) { return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
bool SetNormalAttributes(const std::string& path) { return SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_NORMAL); }
bool RemoveFile(const std::string& path) {
  return RetryWhileBusy("delete", path, path, [&] { return DeleteFileW(W(path).c_str()); });
}
bool RemoveFileNow(const std::string& path) { return DeleteFileW(W(path).c_str()); }
bool RemoveAtRestart(const std::string& path) {
  return MoveFileExW(W(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}
bool FlushToDisk(const std::string& path) {
  UniqueFile f(CreateFileW(W(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return f && FlushFileBuffers(f.get());
}
bool SetAttributes(const std::string& path, DWORD attributes) { return SetFileAttributesW(W(path).c_str(), attributes); }
bool CopyFileReplace(const std::string& from, const std::string& to) {
  return RetryWhileBusy("copy", to, to, [&] { return CopyFileW(W(from).c_str(), W(to).c_str(), FALSE); });
}
bool RenameFile(const std::string& from, const std::string& to) {
  return RetryWhileBusy("rename", from, to, [&] { return MoveFileW(W(from).c_str(), W(to).c_str()); });
}
bool MoveReplacing(const std::string& from, const std::string& to) {
  return RetryWhileBusy("rename", from, to,
                        [&] { return MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_REPLACE_EXISTING); });
}
bool LinkFile(const std::string& existing, const std::string& link) {
  return RetryWhileBusy("link", link, {},
                        [&] { return CreateHardLinkW(W(link).c_str(), W(existing).c_str(), nullptr); });
}
std::optional<DWORD> FileAttributes(const std::string& path) {
  DWORD a = GetFileAttributesW(W(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return a;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  UniqueFile f(CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.get(), buf, sizeof(buf), &n, nullptr)) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, n);
  }
}

AppendFile::AppendFile(const std::string& path, bool exclusiveNew) : path_(path) {
  const bool opened = RetryWhileBusy("open for writing", path, path, [&] {
    // An exclusive file can also be read back and deleted through this handle.
    file_.reset(CreateFileW(W(path).c_str(), exclusiveNew ? FILE_APPEND_DATA | GENERIC_READ | DELETE : FILE_APPEND_DATA,
                            exclusiveNew ? 0 : FILE_SHARE_READ, nullptr,
                            exclusiveNew ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file_);
  });
  if (!opened) ThrowLastError("cannot open " + path);
}

void AppendFile::Append(const std::string& bytes, bool flush) {
  DWORD written = 0;
  if (!WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    ThrowLastError("cannot write " + path_);
  if (flush) Flush();
}

void AppendFile::Flush() {
  // Seen by the tests' fault hook too, which may fail it: the order of
  // flushes and moves is what a journal promises.
  if (const DWORD fault = retry_detail::InjectedFault("flush", path_)) {
    SetLastError(fault);
    ThrowLastError("cannot write " + path_);
  }
  if (!FlushFileBuffers(file_.get())) ThrowLastError("cannot write " + path_);
}

bool CreateDir(const std::string& path) { return CreateDirectoryW(W(path).c_str(), nullptr); }
bool RemoveDir(const std::string& path) { return RemoveDirectoryW(W(path).c_str()); }

bool CreateDirTree(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  // Walk the separators left to right (no byte of a UTF-8 character is one),
  // creating each level that is missing.
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if ((c == '\\' || c == '/') && i > 0 && path[i - 1] != ':') {
      std::string level = path.substr(0, i);
      if (!DirectoryExists(level)) CreateDir(level);
    }
  }
  CreateDir(path);
  return DirectoryExists(path);
}

namespace {

std::string IdentityText(DWORD volume, uint64_t index) {
  return std::to_string(volume) + ":" + std::to_string(index);
}

std::vector<FolderEntry> ListByName(const std::string& dir) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW fd;
  UniqueFind find(FindFirstFileW(W(dir + "\\*").c_str(), &fd));
  if (!find) return entries;
  do {
    const std::string name = ToUtf8(fd.cFileName);
    if (name != "." && name != "..") entries.push_back({name, fd.dwFileAttributes, {}});
  } while (FindNextFileW(find.get(), &fd));
  return entries;
}

}  // namespace

// One listing that also gives each file's index: a journal that keeps old
// files records their identity, and a look-up per file would cost an open,
// a query and a close each.
std::vector<FolderEntry> ListFolder(const std::string& dir) {
  UniqueFile h(CreateFileW(W(dir).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h || !GetFileInformationByHandle(h.get(), &info)) return ListByName(dir);
  std::vector<FolderEntry> entries;
  std::vector<LARGE_INTEGER> space(8192);  // 64 KB, aligned as the records need
  const auto* buf = reinterpret_cast<const unsigned char*>(space.data());
  for (FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;; cls = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(h.get(), cls, space.data(), static_cast<DWORD>(space.size() * sizeof(space[0])))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return entries;
      return ListByName(dir);  // a file system that lists no indexes
    }
    for (size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf + at);
      const std::string name = ToUtf8(std::wstring(e->FileName, e->FileNameLength / sizeof(wchar_t)));
      if (name != "." && name != "..")
        entries.push_back({name, e->FileAttributes,
                           e->FileId.QuadPart ? IdentityText(info.dwVolumeSerialNumber,
                                                             static_cast<uint64_t>(e->FileId.QuadPart))
                                              : std::string()});
      if (!e->NextEntryOffset) break;
      at += e->NextEntryOffset;
    }
  }
}

std::string FileIdentity(const std::string& path) {
  UniqueFile f(CreateFileW(W(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return f ? HandleIdentity(f.get()) : std::string();
}

std::string HandleIdentity(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return {};
  return IdentityText(info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
}

bool CanRead(const std::string& path) {
  UniqueFile f(CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(f);
}

std::FILE* OpenForReading(const std::string& path) { return _wfopen(W(path).c_str(), L"rb"); }

UniqueFile OpenSharedAppend(const std::string& path, bool newOnly) {
  // A link is opened itself, not followed: the caller looks at what it got.
  return UniqueFile(CreateFileW(W(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, newOnly ? CREATE_NEW : OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::optional<BY_HANDLE_FILE_INFORMATION> HandleInformation(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return info;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

}  // namespace win
