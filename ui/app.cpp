#include "ui/app.h"
#include "ui/form.h"
#include "pack/paths.h"
#include "win/folders.h"
#include "win/process.h"
#include "win/text.h"

#include <commctrl.h>
#include <ole2.h>

namespace ui {

Application& Application::Get() {
  static Application app;
  return app;
}

namespace {

// comctl32 is no KnownDLL: as a static import it would load before WinMain,
// from the program's own folder first. Loaded here, after the entry has
// restricted the search, from System32 (or the side-by-side version that
// the manifest names) only.
void InitCommonControlsFromSystem() {
  INITCOMMONCONTROLSEX icc{sizeof(icc),
                           ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_ANIMATE_CLASS | ICC_STANDARD_CLASSES};
  HMODULE comctl = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A Windows 7 without the search-flags update refuses the flag: the full path then.
  if (!comctl && GetLastError() == ERROR_INVALID_PARAMETER)
    comctl = LoadLibraryW(win::ToWide(win::SystemDir() + "\\comctl32.dll").c_str());
  if (!comctl) return;  // the controls' classes are then missing, as a failed init would leave them
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  if (auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx"))))
    init(&icc);
}

}  // namespace

void Application::Initialize() {
  InitCommonControlsFromSystem();
  OleInitialize(nullptr);
}

void Application::Run() {
  if (main_ && !main_->Visible()) main_->Show();
  while (!terminated_) HandleMessage();
}

void Application::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  PostQuitMessage(0);
}

void Application::HandleMessage() {
  MSG m;
  BOOL r = GetMessageW(&m, nullptr, 0, 0);
  if (r == 0 || r == -1) {
    terminated_ = true;
    return;
  }
  // Enter acts on the focused button (the flat buttons are owner-drawn, which
  // the dialog keyboard code does not click); on another control it presses
  // the form's default button. Esc is the close box's request.
  if (m.message == WM_KEYDOWN && (m.wParam == VK_RETURN || m.wParam == VK_ESCAPE) && m.hwnd) {
    // Keys go to the focused control, so the message's window is the one
    // that has the focus.
    wchar_t cls[16] = {};
    GetClassNameW(m.hwnd, cls, 16);
    HWND root = GetAncestor(m.hwnd, GA_ROOT);
    // An open drop-down list takes both keys itself.
    const bool dropped = lstrcmpiW(cls, L"ComboBox") == 0 && SendMessageW(m.hwnd, CB_GETDROPPEDSTATE, 0, 0);
    if (m.wParam == VK_ESCAPE) {
      if (!dropped && SendMessageW(root, WM_UI_CANCELKEY, 0, 0)) return;
    } else if (lstrcmpiW(cls, L"Button") == 0 &&
               (GetWindowLongW(m.hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW) {
      if (IsWindowEnabled(m.hwnd)) SendMessageW(m.hwnd, BM_CLICK, 0, 0);
      return;
    } else if (lstrcmpiW(cls, L"ListBox") == 0) {
      // Enter on a list box belongs to its form (it opens the selected entry).
      SendMessageW(root, ui::WM_UI_ENTERKEY, static_cast<WPARAM>(GetDlgCtrlID(m.hwnd)), 0);
      return;
    } else if (!dropped && SendMessageW(root, WM_UI_DEFAULTKEY, 0, 0)) {
      return;
    }
  }
  // Tab and arrow keys as in dialogs.
  HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
  if (root &&
      (m.message == WM_KEYDOWN || m.message == WM_CHAR || m.message == WM_SYSKEYDOWN || m.message == WM_SYSCHAR) &&
      IsDialogMessageW(root, &m))
    return;
  TranslateMessage(&m);
  DispatchMessageW(&m);
}

void Application::DispatchMessagesWithin(DWORD timeoutMs) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, QS_ALLINPUT);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

std::string Application::Title() const {
  // The program's name without its extension, its first character as it
  // is and the rest in lower case.
  std::wstring name = win::ToWide(pack::FileNamePart(win::ModulePath(), pack::IsNeverLeadByte));
  name = name.substr(0, name.find(L'.'));
  const size_t first = name.size() > 1 && IS_HIGH_SURROGATE(name[0]) ? 2 : 1;
  if (name.size() > first) CharLowerBuffW(name.data() + first, static_cast<DWORD>(name.size() - first));
  return win::ToUtf8(name);
}

}  // namespace ui
