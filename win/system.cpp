#include "win/system.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/retry.h"

#include <vector>

namespace win {

void ThrowLastError(const std::string& what) { throw Error(what, GetLastError()); }

namespace {
// The system fills a 255-character buffer; a result that does not fit is
// reported by its needed size, and then counts as unreadable.
template <typename Fn>
std::string FixedBuffer(Fn fn) {
  char buf[256] = {};
  DWORD n = fn(buf, 255);
  if (n == 0 || n >= 255) return {};
  return std::string(buf, n);
}
}  // namespace

std::string TempDir() {
  return FixedBuffer([](char* b, DWORD n) { return GetTempPathA(n, b); });
}
std::string WindowsDir() {
  return FixedBuffer([](char* b, UINT n) { return static_cast<DWORD>(GetWindowsDirectoryA(b, n)); });
}
std::string SystemDir() {
  return FixedBuffer([](char* b, UINT n) { return static_cast<DWORD>(GetSystemDirectoryA(b, n)); });
}

std::string ModulePath(HMODULE module) {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
bool DirectoryExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool SetNormalAttributes(const std::string& path) { return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL); }
bool DeleteFileAnsi(const std::string& path) {
  return RetryWhileBusy("delete", path, path, [&] { return DeleteFileA(path.c_str()); });
}
bool CopyFileReplace(const std::string& from, const std::string& to) {
  return RetryWhileBusy("copy", to, to, [&] { return CopyFileA(from.c_str(), to.c_str(), FALSE); });
}
bool RenameFile(const std::string& from, const std::string& to) {
  return RetryWhileBusy("rename", from, to, [&] { return MoveFileA(from.c_str(), to.c_str()); });
}
bool MoveReplacing(const std::string& from, const std::string& to) {
  return RetryWhileBusy("rename", from, to,
                        [&] { return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING); });
}
bool LinkFile(const std::string& existing, const std::string& link) {
  return RetryWhileBusy("link", link, {}, [&] { return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr); });
}
std::optional<DWORD> FileAttributes(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return a;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  UniqueFile f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    file_.reset(CreateFileA(path.c_str(), FILE_APPEND_DATA, exclusiveNew ? 0 : FILE_SHARE_READ, nullptr,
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
  if (!FlushFileBuffers(file_.get())) ThrowLastError("cannot write " + path_);
}

bool CreateDir(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr); }
bool RemoveDir(const std::string& path) { return RemoveDirectoryA(path.c_str()); }

bool CreateDirTree(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  // Walk the separators left to right, double-byte characters taken whole,
  // creating each level that is missing.
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsAnsiLeadByte(c) && i + 1 < path.size()) {
      ++i;
      continue;
    }
    if ((c == '\\' || c == '/') && i > 0 && path[i - 1] != ':') {
      std::string level = path.substr(0, i);
      if (!DirectoryExists(level)) CreateDirectoryA(level.c_str(), nullptr);
    }
  }
  CreateDirectoryA(path.c_str(), nullptr);
  return DirectoryExists(path);
}

std::optional<uint64_t> DiskFreeBytes(const std::string& root) {
  ULARGE_INTEGER avail{}, total{}, free{};
  if (!GetDiskFreeSpaceExA(root.c_str(), &avail, &total, &free)) return std::nullopt;
  return free.QuadPart;
}

UINT DriveType(const std::string& root) { return GetDriveTypeA(root.c_str()); }

namespace {
bool CreateHidden(const std::string& program, const std::string& parameters, PROCESS_INFORMATION& pi) {
  STARTUPINFOA si{};
  si.cb = sizeof(si);  // 68 bytes on 32-bit Windows
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  std::vector<char> cmd(parameters.begin(), parameters.end());
  cmd.push_back('\0');
  return CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
}
}  // namespace

std::optional<DWORD> RunHidden(const std::string& program, const std::string& parameters) {
  PROCESS_INFORMATION pi{};
  if (!CreateHidden(program, parameters, pi)) return std::nullopt;
  CloseHandle(pi.hThread);
  UniqueKernelHandle process(pi.hProcess);
  DWORD code = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code))
    return std::nullopt;
  return code;
}

UniqueKernelHandle CreateNamedMutex(const std::string& name, bool& existed) {
  UniqueKernelHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  const DWORD err = GetLastError();
  existed = err == ERROR_ALREADY_EXISTS || (!mutex && err == ERROR_ACCESS_DENIED);
  return mutex;
}

int ShowMessage(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  return MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
}

void RestrictDllSearchToSystem() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE k32 = GetModuleHandleA("kernel32.dll");
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(k32, "SetDefaultDllDirectories")));
  if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryA("");
}

std::string CommandLine() { return GetCommandLineA(); }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  const int n = static_cast<int>(prefix.size());
  return text.size() >= prefix.size() &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.data(), n, prefix.data(), n) == CSTR_EQUAL;
}

ULONGLONG TickCount() { return GetTickCount64(); }
void Pause(DWORD ms) { Sleep(ms); }
DWORD ProcessId() { return GetCurrentProcessId(); }

std::string CommandLineArguments() {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  return p;
}

char DecimalSeparator() {
  char buf[8] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof(buf)) > 1) return buf[0];
  return '.';
}

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

std::wstring ToWide(const std::string& ansi) {
  if (ansi.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), w.data(), n);
  return w;
}

std::string ToAnsi(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
  return s;
}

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
  const std::wstring wide = ToWide(text, codePage);
  if (wide.empty()) return text.empty() ? std::string() : text;
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string LowerAnsi(std::string text) {
  if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::string SystemErrorText(DWORD code) {
  char buf[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof(buf), nullptr);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

SYSTEMTIME LocalTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return t;
}

std::vector<FolderEntry> ListFolder(const std::string& dir) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAA fd;
  UniqueFind find(FindFirstFileA((dir + "\\*").c_str(), &fd));
  if (!find) return entries;
  do {
    const std::string name = fd.cFileName;
    if (name != "." && name != "..") entries.push_back({name, fd.dwFileAttributes});
  } while (FindNextFileA(find.get(), &fd));
  return entries;
}

bool CanRead(const std::string& path) {
  UniqueFile f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(f);
}

bool WriteToParentConsole(const std::string& ansi) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return false;
  const std::wstring wide = ToWide(ansi);
  DWORD written = 0;
  return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) ||
         WriteFile(out, ansi.data(), static_cast<DWORD>(ansi.size()), &written, nullptr);
}

UniqueFile OpenSharedAppend(const std::string& path, UINT codePage) {
  std::wstring wide = ToWide(path, codePage);
  return UniqueFile(CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

}  // namespace win
