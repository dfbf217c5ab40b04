/*
 * Wraps the Win32 calls for this process and one hidden child, with UTF-8 for callers and wide
 * text for the system. RunHidden leaves the start to CreateHidden, then owns the process handle
 * and blocks until the child ends. RestrictDllSearchToSystem changes a setting of the whole
 * process, so it has to run before the loads it is to govern.
 */
#include "win/process.h"
#include "win/folders.h"
#include "win/handles.h"
#include "win/text.h"

#include <vector>

namespace win {

namespace {
std::wstring W(const std::string& utf8) { return ToWide(utf8); }
}  // namespace

std::string ModulePath(HMODULE module) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result equal to the buffer's size means the path was cut: the buffer then doubles, 260 to
    // 520 characters and on.
    if (n < buf.size()) return ToUtf8(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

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
  // The program is passed as its own argument, so the child gets parameters alone as its command
  // line, without the program's name in front.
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
  // The wait comes first: for a running process GetExitCodeProcess gives STILL_ACTIVE, not an exit
  // code. A failure here is nullopt too, although the child did start.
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
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(k32, "SetDefaultDllDirectories")));
  if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

std::string CommandLine() { return ToUtf8(GetCommandLineW()); }

ULONGLONG TickCount() { return GetTickCount64(); }
void Pause(DWORD ms) { Sleep(ms); }
DWORD ProcessId() { return GetCurrentProcessId(); }
void EndProcess(UINT code) { ExitProcess(code); }

std::string CommandLineArguments() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  // The blank after the name stays: "C:\a b\x.exe" /s gives /s with one blank before it.
  return ToUtf8(p);
}

SYSTEMTIME LocalTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return t;
}

bool WriteToParentConsole(const std::string& text) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return false;
  const std::wstring wide = ToWide(text);
  DWORD written = 0;
  // WriteConsoleW takes only a console handle, so its failure sends redirected output on to
  // WriteFile.
  if (WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return true;
  // Redirected to a file or a pipe: the bytes the console's readers expect.
  const UINT cp = GetConsoleOutputCP() ? GetConsoleOutputCP() : CP_ACP;
  // This call only measures. The length is given, so no terminator is counted or written.
  const int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
  return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace win
