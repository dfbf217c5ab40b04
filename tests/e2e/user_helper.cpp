// The tests' stand-in for an unprivileged user of the machine. Run as
//   user_helper.exe ran            writes "<its own path>.ran" and ends (a
//                                  program put where setup must never run it)
//   user_helper.exe hold PATH MS OUT   for MS milliseconds keeps trying to
//                                  open PATH for reading, and holds it 50 ms
//                                  each time it can; writes to OUT how often
//                                  it could
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"ran") == 0) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring mark = std::wstring(self) + L".ran";
    HANDLE h = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return 0;
  }
  if (argc >= 5 && std::wcscmp(argv[1], L"hold") == 0) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[3]));
    int held = 0;
    while (GetTickCount64() < end) {
      HANDLE h = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      ++held;
      Sleep(50);
      CloseHandle(h);
    }
    FILE* out = _wfopen(argv[4], L"wb");
    if (!out) return 3;
    std::fprintf(out, "%d", held);
    std::fclose(out);
    return 0;
  }
  return 2;
}
