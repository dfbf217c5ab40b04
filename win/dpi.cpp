#include "win/dpi.h"

namespace win {

namespace {

template <typename Fn>
Fn User32Function(const char* name) {
  static const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) return kBaseDpi;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

}  // namespace

int SystemDpi() {
  using Fn = UINT(WINAPI*)();
  static const Fn forSystem = User32Function<Fn>("GetDpiForSystem");
  if (forSystem)
    if (UINT dpi = forSystem()) return static_cast<int>(dpi);
  return ScreenDpi();
}

int WindowDpi(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn forWindow = User32Function<Fn>("GetDpiForWindow");
  if (forWindow && window)
    if (UINT dpi = forWindow(window)) return static_cast<int>(dpi);
  return SystemDpi();
}

RECT WindowRectForClient(const RECT& client, DWORD style, DWORD exStyle, int dpi) {
  using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const Fn forDpi = User32Function<Fn>("AdjustWindowRectExForDpi");
  RECT r = client;
  if (!forDpi || !forDpi(&r, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
    r = client;
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  }
  return r;
}

}  // namespace win
