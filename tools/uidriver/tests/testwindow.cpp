/*
 * Builds a small ANSI window full of controls and writes what happens to it into its own log
 * label. Create registers the classes, makes the top window with its children and attaches a heap
 * State; RunLoop must then run on the same thread, since a window's messages reach only the thread
 * that made it. Clicks come to WindowProc as WM_COMMAND, straight or through PanelProc, and
 * OnCommand turns the control's ID into a log entry. WM_DESTROY folds the State into the quit
 * code, which RunLoop hands back.
 */
#include "testwindow.h"

#include <commctrl.h>

namespace testwin {
namespace {

struct State {
  int lastAnswer = 0;
  bool closedBySysCommand = false;
};

// Reads the label back and sets it again with the event appended, so the label is the only store:
// "ask" and then "answer6" give "ask,answer6". The buffer takes at most 1023 bytes of old text.
void Log(HWND top, const std::string& event) {
  HWND log = GetDlgItem(top, kLog);
  char buf[1024];
  std::string text(buf, GetWindowTextA(log, buf, sizeof buf));
  SetWindowTextA(log, (text.empty() ? event : text + "," + event).c_str());
}

LRESULT CALLBACK PanelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND) return SendMessageA(GetParent(w), msg, wp, lp);  // panels pass clicks up
  return DefWindowProcA(w, msg, wp, lp);
}

// A button of our own, like the framework's flat buttons: only mouse input.
LRESULT CALLBACK FlatProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONDOWN:
      SetCapture(w);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == w) {
        ReleaseCapture();
        RECT r;
        GetClientRect(w, &r);
        // With the mouse captured, the release may lie outside the button and have negative
        // coordinates. The cast to short keeps the sign: x = -5 arrives as 65531 in the low word
        // and becomes -5 again, which PtInRect rejects.
        POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        if (PtInRect(&r, pt))
          SendMessageA(GetParent(w), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(w), BN_CLICKED), reinterpret_cast<LPARAM>(w));
      }
      return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

void OnCommand(HWND top, State& state, int id) {
  switch (id) {
    case kCount:
      Log(top, "count");
      SendDlgItemMessageA(top, kProgress, PBM_DELTAPOS, 10, 0);
      break;
    case kAsk:
      Log(top, "ask");
      // Blocks in the box's own message loop until it is answered, which is why "ask" is logged
      // first. IDYES is 6 and gives "answer6", IDNO is 7.
      state.lastAnswer =
          MessageBoxA(top, Gbk(QuestionText()).c_str(), Gbk(QuestionCaption()).c_str(), MB_YESNO | MB_ICONQUESTION);
      Log(top, "answer" + std::to_string(state.lastAnswer));
      break;
    case kOption:
      Log(top, IsDlgButtonChecked(top, kOption) == BST_CHECKED ? "option1" : "option0");
      break;
    case kRadioA:
      Log(top, "radioA");
      break;
    case kRadioB:
      Log(top, "radioB");
      break;
    case kDisabled:
      Log(top, "disabled");
      break;
    case kNested:
      Log(top, "nested");
      break;
    case kFlat:
      Log(top, "flat");
      break;
    case kHidden:
      Log(top, "hidden");
      break;
  }
}

LRESULT CALLBACK WindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // Null while CreateWindowExA is still running, and for good in the hidden owned window, because
  // Create sets the pointer afterwards and on the main window alone. Destroying the hidden window
  // therefore posts no quit message.
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrA(w, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      if (state && HIWORD(wp) == BN_CLICKED) OnCommand(w, *state, LOWORD(wp));
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wp itself, so they are masked off before the
      // comparison. The message then goes on to DefWindowProcA, which answers SC_CLOSE with
      // WM_CLOSE.
      if (state && (wp & 0xFFF0) == SC_CLOSE) state->closedBySysCommand = true;
      break;
    case WM_CLOSE:
      DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      if (state) {
        // Answer No and then the close box give 7 + 100 = 107; a bare WM_CLOSE with no question
        // asked gives 0.
        PostQuitMessage(state->lastAnswer + (state->closedBySysCommand ? 100 : 0));
        SetWindowLongPtrA(w, GWLP_USERDATA, 0);
        delete state;
      }
      return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

void RegisterClasses() {
  static bool done = false;  // one registration per process; threads run one after another
  if (done) return;
  done = true;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  WNDCLASSA wc{};
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  const std::pair<const char*, WNDPROC> classes[] = {
      {kWindowClass, WindowProc}, {kPanelClass, PanelProc}, {kFlatClass, FlatProc}};
  for (const auto& [name, proc] : classes) {
    wc.lpszClassName = name;
    wc.lpfnWndProc = proc;
    RegisterClassA(&wc);
  }
}

HWND Child(HWND parent, const char* cls, const std::string& text, DWORD style, int x, int y, int w, int h, int id) {
  return CreateWindowExA(0, cls, Gbk(text).c_str(), WS_CHILD | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
}

}  // namespace

std::string Gbk(const char8_t* utf8) {
  const char* s = reinterpret_cast<const char*>(utf8);
  // A length of -1 makes both conversions count the closing NUL, so each buffer holds it and the
  // resize at the end drops it: "标签" takes 3 wide units, then 5 bytes, and 4 remain.
  std::wstring w(MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), static_cast<int>(w.size()));
  std::string a(WideCharToMultiByte(936, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
  WideCharToMultiByte(936, 0, w.c_str(), -1, a.data(), static_cast<int>(a.size()), nullptr, nullptr);
  a.resize(a.size() - 1);
  return a;
}

std::string Gbk(const std::string& utf8) { return Gbk(reinterpret_cast<const char8_t*>(utf8.c_str())); }
std::string Text(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

std::string Caption() { return Text(u8"自动化测试窗口"); }
std::string HiddenCaption() { return Text(u8"隐藏的测试窗口"); }
std::string LabelText() { return Text(u8"标签:你好世界"); }
std::string QuestionCaption() { return Text(u8"确认"); }
std::string QuestionText() { return Text(u8"要继续吗?"); }

HWND Create(const std::string& caption) {
  RegisterClasses();
  HWND top = CreateWindowExA(0, kWindowClass, Gbk(caption).c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 400, 340, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!top) return nullptr;
  SetWindowLongPtrA(top, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new State));
  const DWORD vis = WS_VISIBLE;
  Child(top, "STATIC", LabelText(), vis, 10, 10, 300, 20, kLabel);
  Child(top, "STATIC", "", vis, 10, 35, 370, 20, kLog);
  Child(top, "BUTTON", Text(u8"计数(&C)"), vis | WS_TABSTOP | BS_PUSHBUTTON, 10, 60, 100, 25, kCount);
  Child(top, "BUTTON", Text(u8"提问(&A)"), vis | WS_TABSTOP | BS_PUSHBUTTON, 120, 60, 100, 25, kAsk);
  Child(top, "BUTTON", Text(u8"禁用"), vis | WS_DISABLED | BS_PUSHBUTTON, 230, 60, 100, 25, kDisabled);
  HWND bar = Child(top, PROGRESS_CLASSA, "", vis, 10, 95, 300, 20, kProgress);
  SendMessageA(bar, PBM_SETRANGE32, 0, 200);
  SendMessageA(bar, PBM_SETPOS, 50, 0);
  Child(top, "BUTTON", Text(u8"选项"), vis | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 120, 150, 20, kOption);
  // WS_GROUP starts the radio group here and the next button joins it by lacking the style, so
  // checking one clears the other.
  HWND a = Child(top, "BUTTON", Text(u8"甲"), vis | WS_GROUP | BS_AUTORADIOBUTTON, 10, 145, 100, 20, kRadioA);
  Child(top, "BUTTON", Text(u8"乙"), vis | BS_AUTORADIOBUTTON, 120, 145, 100, 20, kRadioB);
  SendMessageA(a, BM_SETCHECK, BST_CHECKED, 0);
  HWND panel = Child(top, kPanelClass, "", vis, 10, 175, 300, 60, kPanel);
  Child(panel, "BUTTON", Text(u8"内部"), vis | BS_PUSHBUTTON, 20, 15, 80, 25, kNested);
  Child(top, kFlatClass, Text(u8"平面"), vis, 10, 245, 100, 25, kFlat);
  Child(top, "BUTTON", Text(u8"隐藏"), BS_PUSHBUTTON, 120, 245, 100, 25, kHidden);
  // Owned, so it goes with the main window; never shown.
  CreateWindowExA(0, kWindowClass, Gbk(HiddenCaption()).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, top, nullptr,
                  GetModuleHandleA(nullptr), nullptr);
  ShowWindow(top, SW_SHOWNORMAL);
  UpdateWindow(top);
  return top;
}

int RunLoop() {
  MSG msg;
  // GetMessageA gives 0 for WM_QUIT and -1 on failure; both end the loop.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace testwin
