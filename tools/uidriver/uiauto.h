// uiauto: drives the windows of another process (or of another thread) the
// way a user does, with plain window messages only, so it works across
// processes under Wine and Windows alike. Texts are UTF-8, read and written
// through the wide (W) messages, so they are right whatever the system's
// ANSI code page.
//
// Promises: nothing here blocks on the target's handlers. Clicks, keys and
// closes are posted, so a click whose handler opens a modal loop returns at
// once; reads use SendMessageTimeout, so a hung target costs at most
// kSendTimeoutMs per read. Waits poll every kPollMs and report a timeout
// through std::optional or bool. Call these from a thread that owns none of
// the windows being driven: the waits sleep.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uiauto {

constexpr DWORD kPollMs = 50;
constexpr UINT kSendTimeoutMs = 5000;
constexpr DWORD kActivateMs = 2000;  // SendKey's wait for an activated window's focus

enum class Match {
  Exact,
  Substring,
  // As a user reads a label: the text as written or as shown, so "&Next"
  // matches "&Next" and "Next", "下一步(&N) >" matches "下一步(N) >", and
  // "Save && Exit" matches "Save & Exit".
  Label,
};

// True when `text` matches `wanted` under `match`.
bool TextMatches(std::string_view text, std::string_view wanted, Match match);
// `text` without its mnemonic markers ("&&" stays a literal "&").
std::string StripMnemonics(std::string_view text);

// ---- Top-level windows ----------------------------------------------------

struct WindowQuery {
  std::optional<std::string> caption = std::nullopt;  // nullopt: any caption
  Match captionMatch = Match::Exact;
  std::optional<std::string> className = std::nullopt;  // nullopt: any class
  Match classMatch = Match::Exact;
  DWORD processId = 0;  // 0: any process
  bool visibleOnly = true;
};

std::vector<HWND> FindTopWindows(const WindowQuery& query);
HWND FindTopWindow(const WindowQuery& query);  // nullptr when there is none
std::optional<HWND> WaitForWindow(const WindowQuery& query, DWORD timeoutMs);
// Gone means no window matches any more (a hidden one no longer matches a
// visibleOnly query: the program's forms are hidden, not destroyed).
bool WaitWindowGone(const WindowQuery& query, DWORD timeoutMs);
// Gone means destroyed or hidden.
bool WaitWindowGone(HWND window, DWORD timeoutMs);

// Polls `condition` until it holds; false on timeout.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// ---- Controls -------------------------------------------------------------

struct Control {
  HWND hwnd = nullptr;
  HWND parent = nullptr;
  int id = 0;
  std::string className;
  std::string text;
  bool enabled = false;  // the control's own flag
  bool visible = false;  // shown, and every ancestor shown
  RECT rect{};           // in client coordinates of `top`
};

Control ReadControl(HWND control, HWND top);
// Every descendant of `top`, depth first in Z order.
std::vector<Control> ListControls(HWND top);
// Descendants at any depth; among several matches a visible one wins.
HWND FindChildById(HWND top, int id);
// `className` empty: any class.
HWND FindChildByText(HWND top, std::string_view className, std::string_view text, Match match = Match::Exact);

std::string GetText(HWND window);  // empty when the window has none or is gone
std::string GetClass(HWND window);
bool IsEnabled(HWND window);
bool IsVisible(HWND window);
// What a user could click: visible and enabled, and so is every ancestor.
bool IsUsable(HWND window);

struct Progress {
  int low = 0;
  int high = 0;
  int pos = 0;
  bool operator==(const Progress&) const = default;
};
std::optional<Progress> GetProgress(HWND progressBar);
int GetCheck(HWND button);  // BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE

// ---- Actions --------------------------------------------------------------

enum class ClickBy {
  Auto,           // BM_CLICK for the BUTTON class, mouse messages otherwise
  ButtonMessage,  // post BM_CLICK
  Mouse,          // post WM_LBUTTONDOWN and WM_LBUTTONUP at the centre
};
// Posts a click; false (and nothing posted) when the control is not usable.
bool Click(HWND control, ClickBy how = ClickBy::Auto);
// Clicks until the button's check state is `checked`, as a user would, so
// the parent hears of it; false when it is not usable or does not get there.
bool SetCheck(HWND button, bool checked, DWORD timeoutMs = 2000);
// The focused window of the thread that owns `top` (GetGUIThreadInfo), or
// nullptr when it is neither `top` nor one of its descendants.
HWND GetFocused(HWND top);
// Waits until `top` or one of its descendants has its thread's focus. A
// window that has just been shown may get it a moment later (under Wine the
// activation that sets a dialog's focus follows the showing).
std::optional<HWND> WaitForFocus(HWND top, DWORD timeoutMs);
// Makes `top` the foreground window, as a user's click on its caption does,
// until something in it has the focus; returns that focused window. Under
// Wine another X client taking the display's input focus (another program
// under test on the same Xvfb) deactivates the window and clears its focus;
// this takes it back. Hidden windows are never activated.
std::optional<HWND> Activate(HWND top, DWORD timeoutMs);
// Posts WM_KEYDOWN and WM_KEYUP of `virtualKey` to the focused control of
// `top`, activating `top` first when nothing in it has the focus; false when
// it still has none. (Posted to a dialog without focus, Enter makes Wine's
// dialog code answer IDOK even in a Yes/No message box.)
bool SendKey(HWND top, UINT virtualKey);
bool PostSysClose(HWND top);  // WM_SYSCOMMAND SC_CLOSE: the close box
bool PostClose(HWND top);     // WM_CLOSE

// ---- Message boxes ----------------------------------------------------------

inline constexpr char kDialogClass[] = "#32770";

struct MessageBoxInfo {
  HWND hwnd = nullptr;
  std::string caption;
  std::string text;
  std::vector<Control> buttons;  // visible buttons only
};

// A visible dialog of class "#32770", of `processId` (0: any) and with
// `caption` (nullopt: any).
HWND FindMessageBox(DWORD processId = 0, const std::optional<std::string>& caption = std::nullopt,
                    Match captionMatch = Match::Exact);
std::optional<HWND> WaitForMessageBox(DWORD processId, const std::optional<std::string>& caption, DWORD timeoutMs,
                                      Match captionMatch = Match::Exact);
std::optional<MessageBoxInfo> ReadMessageBox(HWND box);
// Clicks the visible button with this ID (IDOK, IDYES...) or label.
bool PressDialogButton(HWND dialog, int buttonId);
bool PressDialogButton(HWND dialog, std::string_view label);

// ---- Processes --------------------------------------------------------------

// The exit code, or nullopt when the process is still running at the end.
std::optional<DWORD> WaitForProcessExit(HANDLE process, DWORD timeoutMs);
std::optional<DWORD> WaitForProcessIdExit(DWORD processId, DWORD timeoutMs);

// A started process. Closing the owner neither waits for nor ends it.
class Process {
 public:
  Process() = default;
  Process(HANDLE process, DWORD id) : handle_(process), id_(id) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  HANDLE handle() const { return handle_; }
  DWORD id() const { return id_; }
  std::optional<DWORD> WaitForExit(DWORD timeoutMs) const { return WaitForProcessExit(handle_, timeoutMs); }
  bool Terminate(UINT exitCode) const { return handle_ && TerminateProcess(handle_, exitCode); }

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

// CreateProcessA with `commandLine` (the program first, quoted as needed).
// `currentDir` empty: the caller's.
std::optional<Process> StartProcess(const std::string& commandLine, const std::string& currentDir = {});

// ---- Text conversions -------------------------------------------------------

std::string Utf8(std::wstring_view wide);
std::wstring Wide(std::string_view utf8);
// For a caller that wants the system's ANSI code page.
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace uiauto
