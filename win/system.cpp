#include "win/system.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/retry.h"

#include <vector>

namespace win {

// The error code is read when this runs, so call it right after the failing call, before another
// can overwrite the code.
void ThrowLastError(const std::string& what) { throw Error(what, GetLastError()); }

namespace {
// The system fills a 255-character buffer; a result that does not fit is
// reported by its needed size, and then counts as unreadable.
template <typename Fn>
std::string FixedBuffer(Fn fn) {
  wchar_t buf[256] = {};
  DWORD n = fn(buf, 255);
  // Success gives the length without the terminator, at most 254 here. A path of 255 characters
  // does not fit, reports 256 and comes back empty.
  if (n == 0 || n >= 255) return {};
  return ToUtf8(std::wstring(buf, n));
}
std::wstring W(const std::string& utf8) { return ToWide(utf8); }
}  // namespace

std::string TempDir() {
  return FixedBuffer([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
}
std::string WindowsDir() {
  return FixedBuffer([](wchar_t* b, UINT n) { return static_cast<DWORD>(GetWindowsDirectoryW(b, n)); });
}
std::string SystemDir() {
  return FixedBuffer([](wchar_t* b, UINT n) { return static_cast<DWORD>(GetSystemDirectoryW(b, n)); });
}

std::string ModulePath(HMODULE module) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller n proves the path is whole.
    // Otherwise the buffer doubles: 260, 520, 1040 characters.
    if (n < buf.size()) return ToUtf8(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(W(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
bool DirectoryExists(const std::string& path) {
  DWORD a = GetFileAttributesW(W(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool PathExists(const std::string& path) { return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
bool SetNormalAttributes(const std::string& path) { return SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_NORMAL); }
bool RemoveFile(const std::string& path) {
  return RetryWhileBusy("delete", path, path, [&] { return DeleteFileW(W(path).c_str()); });
}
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
  // Sharing writes and deletes lets this open a file that another handle still writes, such as an
  // AppendFile opened without exclusiveNew.
  UniqueFile f(CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    // A failed read discards what was gathered, so no partial content is returned. The end is a
    // successful read of zero bytes: a file of 100000 bytes arrives as 65536, 34464 and 0.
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
    // A separator at the start or after a colon ends no level to create. For C:\a\b the second
    // backslash creates C:\a, and the call after the loop creates the full path.
    if ((c == '\\' || c == '/') && i > 0 && path[i - 1] != ':') {
      std::string level = path.substr(0, i);
      if (!DirectoryExists(level)) CreateDir(level);
    }
  }
  // Results of CreateDir go unchecked and the last DirectoryExists decides, so a level that
  // another process makes meanwhile, or a path ending in a separator, can still succeed.
  CreateDir(path);
  return DirectoryExists(path);
}

std::optional<uint64_t> DiskFreeBytes(const std::string& root) {
  ULARGE_INTEGER avail{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(W(root).c_str(), &avail, &total, &free)) return std::nullopt;
  return free.QuadPart;
}

UINT DriveType(const std::string& root) { return GetDriveTypeW(W(root).c_str()); }

namespace {
bool CreateHidden(const std::string& program, const std::string& parameters, PROCESS_INFORMATION& pi) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);  // 68 bytes on 32-bit Windows
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  // The system may write into the command line: a copy of its own.
  std::wstring cmd = W(parameters);
  // Never the caller's current folder (often Downloads): the system folder,
  // where nobody but an administrator puts a file.
  const std::string systemDir = SystemDir();
  return CreateProcessW(W(program).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        systemDir.empty() ? nullptr : W(systemDir).c_str(), &si, &pi);
}
}  // namespace

std::optional<DWORD> RunHidden(const std::string& program, const std::string& parameters) {
  PROCESS_INFORMATION pi{};
  if (!CreateHidden(program, parameters, pi)) return std::nullopt;
  CloseHandle(pi.hThread);
  UniqueKernelHandle process(pi.hProcess);
  DWORD code = 0;
  // Waits without a limit, so the calling thread is blocked until the program ends. A nullopt from
  // here means the program started but its exit code could not be had.
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code))
    return std::nullopt;
  return code;
}

int ShowMessage(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  return MessageBoxW(owner, W(text).c_str(), W(caption).c_str(), flags);
}

void RestrictDllSearchToSystem() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
  // Looked up at run time, since a direct import would keep the program from starting on a system
  // whose kernel32.dll lacks this function.
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(k32, "SetDefaultDllDirectories")));
  if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

std::string CommandLine() { return ToUtf8(GetCommandLineW()); }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  const std::wstring t = W(text), p = W(prefix);
  // Lengths count UTF-16 units, not UTF-8 bytes. The size test must come first, or the comparison
  // would read past the end of a shorter text.
  const int n = static_cast<int>(p.size());
  return t.size() >= p.size() &&
         CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, t.data(), n, p.data(), n) == CSTR_EQUAL;
}

ULONGLONG TickCount() { return GetTickCount64(); }
void Pause(DWORD ms) { Sleep(ms); }
DWORD ProcessId() { return GetCurrentProcessId(); }

std::string CommandLineArguments() {
  const wchar_t* p = GetCommandLineW();
  // A quoted name ends at the next quote, an unquoted one at the first space or tab. The blank
  // after it stays in the result: "C:\my app\x.exe" /s gives a space and then /s.
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  return ToUtf8(p);
}

char DecimalSeparator() {
  wchar_t buf[8] = {};
  // A separator beyond ASCII would not be one byte of the UTF-8 text.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8) > 1 && buf[0] < 0x80)
    return static_cast<char>(buf[0]);
  return '.';
}

std::wstring ToWide(const std::string& utf8) { return ToWide(utf8, CP_UTF8); }

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  // The first call measures, the second fills. Since the input length is given, no terminator is
  // counted: one é gives n = 2. Empty input returns earlier because a length of zero makes the
  // call fail.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
  return s;
}

UINT AnsiCodePage() { return GetACP(); }

}  // namespace win

namespace win {

std::wstring ToWide(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

std::string ToUtf8(const std::string& text, UINT codePage) {
  if (codePage == CP_UTF8) return ToUtf8(ToWide(text));
  return ToUtf8(ToWide(text, codePage));
}

std::string FromGbk(const std::string& gbk) { return ToUtf8(gbk, kGbkCodePage); }

std::optional<std::string> FromGbkStrict(const std::string& gbk) {
  // A zero length would make the call below return 0, which is read as invalid GBK.
  if (gbk.empty()) return std::string();
  const int n =
      MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  return FromGbk(gbk);
}

std::optional<std::string> ToGbk(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const int size = static_cast<int>(utf8.size());
  // Text that is not UTF-8 has no characters to convert.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0) <= 0) return std::nullopt;
  return WideToGbk(ToWide(utf8));
}

std::optional<std::string> WideToGbk(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  // No best fit: the system would otherwise write a look-alike (an "a" for
  // an "a" with an accent), a different name that reads back without error.
  BOOL usedDefault = FALSE;
  // The measuring call already sets usedDefault, so an unmappable character is refused before the
  // output buffer is made. Passing this pointer is allowed for GBK but fails with CP_UTF8.
  const int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, &usedDefault);
  if (usedDefault) return std::nullopt;
  return out;
}

bool FitsGbk(const std::string& utf8) { return ToGbk(utf8).has_value(); }

std::string Lower(const std::string& text) {
  std::wstring wide = ToWide(text);
  if (!wide.empty()) CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return ToUtf8(wide);
}

std::string SystemErrorText(DWORD code) {
  wchar_t buf[512] = {};
  DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 512, nullptr);
  std::string s = ToUtf8(std::wstring(buf, n));
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

SYSTEMTIME LocalTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return t;
}

namespace {

// ListFolder and FileIdentity both build ids here so that they compare as text: volume 12 and
// index 345 give 12:345.
std::string IdentityText(DWORD volume, uint64_t index) {
  return std::to_string(volume) + ":" + std::to_string(index);
}

// Leaves each id empty, as this listing carries no index. A folder that cannot be opened gives an
// empty list, not an error.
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
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  UniqueFile h(CreateFileW(W(dir).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h || !GetFileInformationByHandle(h.get(), &info)) return ListByName(dir);
  std::vector<FolderEntry> entries;
  std::vector<LARGE_INTEGER> space(8192);  // 64 KB, aligned as the records need
  const auto* buf = reinterpret_cast<const unsigned char*>(space.data());
  // The restart class begins at the first entry and the other continues from there; repeating the
  // first would return the same records without end.
  for (FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;; cls = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(h.get(), cls, space.data(), static_cast<DWORD>(space.size() * sizeof(space[0])))) {
      // The normal way out. Another error drops the entries gathered so far and lists anew, so
      // none of them is entered twice.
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
      // The offset counts bytes from this record, and zero marks the last one in the buffer, not
      // in the folder; the outer loop then asks for more.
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
  // Shares reading only, so a file that another handle holds open for writing gives false, even
  // where ReadWholeFile could open it.
  UniqueFile f(CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(f);
}

bool WriteToParentConsole(const std::string& text) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return false;
  const std::wstring wide = ToWide(text);
  DWORD written = 0;
  // WriteConsoleW works only on a console handle, so its failure is what reveals redirected
  // output.
  if (WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return true;
  // Redirected to a file or a pipe: the bytes the console's readers expect.
  const UINT cp = GetConsoleOutputCP() ? GetConsoleOutputCP() : CP_ACP;
  const int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
  return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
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
