// The screen's scale as the program sees it. Windows 10's per-window and
// per-monitor functions are looked up at run time: Windows 7 and 8 lack them,
// and there the system's DPI holds for every window.
#pragma once
#include <windows.h>

namespace win {

// The layouts' unit: a pixel at 100 %.
inline constexpr int kBaseDpi = 96;

// The system's DPI (the primary screen's when the program started).
int SystemDpi();
// The DPI of the screen the window is on; the system's where the system
// cannot tell windows apart.
int WindowDpi(HWND window);
// The outer rectangle of a window of this style whose client area is
// client, at dpi (the frame and caption grow with the scale too).
RECT WindowRectForClient(const RECT& client, DWORD style, DWORD exStyle, int dpi);
// px at 96 DPI, at dpi.
inline int ScaleToDpi(int px, int dpi) { return MulDiv(px, dpi, kBaseDpi); }

}  // namespace win
