// uiauto_testapp.exe: the test window in a process of its own, so that the
// tests drive it across processes as they drive the setup program.
#include <windows.h>

#include "testwindow.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (!testwin::Create(testwin::Caption())) return 1;
  return testwin::RunLoop();
}
