// A window for the automation tests, shown by a thread of the test itself or
// by the helper program uiauto_testapp.exe: buttons (standard and our own
// class), labels with Chinese text, a progress bar, check boxes, a panel with a
// nested button, and a button whose handler opens a modal message box.
// Everything it does is appended to the log label, so a test in another
// process can see what happened through the window alone.
#pragma once

#include <windows.h>

#include <string>

namespace testwin {

enum Id : int {
  kCount = 101,     // logs "count", adds 10 to the progress bar
  kAsk = 102,       // logs "ask", asks yes/no in a message box, logs "answer<ID>"
  kLabel = 103,     // GBK text, see LabelText()
  kLog = 104,       // the events, joined by ","
  kProgress = 105,  // range 0..200, starts at 50
  kOption = 106,    // auto check box: logs "option1" / "option0"
  kRadioA = 107,    // auto radio buttons, A checked at first: log "radioA" / "radioB"
  kRadioB = 108,
  kDisabled = 109,  // disabled button: would log "disabled"
  kPanel = 110,     // own class, at (10,175) size 300x60
  kNested = 111,    // button inside the panel at (20,15) size 80x25: logs "nested"
  kFlat = 112,      // own class button that reacts to the mouse: logs "flat"
  kHidden = 113,    // hidden button: would log "hidden"
};

constexpr char kWindowClass[] = "UiautoTestWindow";
constexpr char kPanelClass[] = "UiautoPanel";
constexpr char kFlatClass[] = "UiautoFlatButton";

// The window is an ANSI one, made with the A functions and GBK texts (code
// page 936), so the tests see that the driver's W reads convert them; the
// texts below, and what the driver reads, are UTF-8.
// UTF-8 source text to code page 936 bytes.
std::string Gbk(const char8_t* utf8);
std::string Gbk(const std::string& utf8);
// UTF-8 source text as std::string.
std::string Text(const char8_t* utf8);

std::string Caption();          // "自动化测试窗口"
std::string HiddenCaption();    // "隐藏的测试窗口": an owned window that is never shown
std::string LabelText();        // "标签:你好世界"
std::string QuestionCaption();  // "确认"
std::string QuestionText();     // "要继续吗?"

// Creates the window on the calling thread and shows it.
HWND Create(const std::string& caption);
// Runs the calling thread's message loop until the window is destroyed.
// Returns the last message box answer, plus 100 when it was closed through
// the close box (SC_CLOSE) rather than a bare WM_CLOSE.
int RunLoop();

}  // namespace testwin
