// A COM server of the tests' own that registers nothing: its registration
// writes the current folder of the process that loaded it (RegSvr32's) into
// cwd.txt beside itself, UTF-8, so a test reads where RegSvr32 ran.
#include <windows.h>

#include <string>

namespace {
HMODULE self = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
  wchar_t dir[MAX_PATH] = {}, path[MAX_PATH] = {};
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, dir);
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring out = path;
  out = out.substr(0, out.find_last_of(L'\\') + 1) + L"cwd.txt";
  char utf8[4 * MAX_PATH];
  const int len = WideCharToMultiByte(CP_UTF8, 0, dir, static_cast<int>(n), utf8, sizeof(utf8), nullptr, nullptr);
  HANDLE h = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD written = 0;
  WriteFile(h, utf8, static_cast<DWORD>(len), &written, nullptr);
  CloseHandle(h);
  return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer() { return S_OK; }
