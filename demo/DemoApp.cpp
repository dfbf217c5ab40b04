// The demo product's program: what its shortcuts start.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  MessageBoxW(nullptr, L"ZKPV 演示系统 V3.2.1 已安装。", L"ZKPV 演示系统", MB_OK | MB_ICONINFORMATION);
  return 0;
}
