/*
 * Resolves queries, control IDs and labels to window handles by enumeration, then reads or
 * operates the windows through those handles. No lookup is cached: the window waits repeat a fresh
 * check through WaitUntil until it holds or time runs out. Reads go through Send, which bounds the
 * wait, while actions are posted, so their success means only that the message was queued and the
 * effect must be confirmed by a later read or wait, as SetCheck does. Process is the one type here
 * that owns a system resource.
 */
#include "uiauto.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

#include <utility>

namespace uiauto {
namespace {

// The lengths are passed explicitly, so neither string needs a terminator. A failed comparison
// returns 0, not CSTR_EQUAL, and so counts as different.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  const std::wstring wa = Wide(a), wb = Wide(b);
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, wa.data(), static_cast<int>(wa.size()), wb.data(),
                        static_cast<int>(wb.size())) == CSTR_EQUAL;
}

bool IsButtonClass(HWND window) { return EqualsNoCase(GetClass(window), "Button"); }

// Carried through EnumWindows as its LPARAM. Both pointers are borrowed, which works because the
// enumeration ends before FindTopWindows returns.
struct EnumState {
  const WindowQuery* query;
  std::vector<HWND>* found;
};

// The text test comes last because GetText sends messages to the window's thread and may have to
// wait for it; the earlier tests spare that for windows already ruled out.
bool WindowMatches(HWND window, const WindowQuery& query) {
  if (query.visibleOnly && !IsWindowVisible(window)) return false;
  if (query.processId != 0) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != query.processId) return false;
  }
  if (query.className && !TextMatches(GetClass(window), *query.className, query.classMatch)) return false;
  if (query.caption && !TextMatches(GetText(window), *query.caption, query.captionMatch)) return false;
  return true;
}

// TRUE keeps the enumeration going; FALSE would end it at this window.
BOOL CALLBACK CollectTop(HWND window, LPARAM param) {
  auto* state = reinterpret_cast<EnumState*>(param);
  if (WindowMatches(window, *state->query)) state->found->push_back(window);
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

std::vector<HWND> Descendants(HWND top) {
  std::vector<HWND> all;
  // EnumChildWindows with a null parent lists the top-level windows instead, so a null `top` must
  // give an empty list here.
  if (top) EnumChildWindows(top, CollectChild, reinterpret_cast<LPARAM>(&all));
  return all;
}

// First visible window that satisfies `pred`, else the first hidden one.
template <class Pred>
HWND PreferVisible(const std::vector<HWND>& windows, Pred pred) {
  HWND hidden = nullptr;
  for (HWND w : windows) {
    if (!pred(w)) continue;
    if (IsWindowVisible(w)) return w;
    // Only the first hidden match is kept: hidden A, hidden B and visible C give C, and without C
    // the result is A.
    if (!hidden) hidden = w;
  }
  return hidden;
}

// The return value tells whether the window answered; its answer is in `result`, so a text length
// of 0 is still a success. SMTO_ABORTIFHUNG gives up early on a thread the system already
// considers hung, and SMTO_BLOCK keeps this thread from handling other calls meanwhile.
bool Send(HWND window, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result) {
  return SendMessageTimeoutW(window, msg, wp, lp, SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendTimeoutMs, result) != 0;
}

std::string FromWide(std::wstring_view wide, UINT codePage) {
  if (wide.empty()) return {};
  // The first call only measures, the second converts. With an explicit input length no terminator
  // is counted, so `n` is exactly the size of the result. Empty input has to return earlier, as
  // the API treats a zero length as an error.
  const int n =
      WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring ToWide(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

std::string StripMnemonics(std::string_view text) {
  // '&' (0x26) is no byte of a UTF-8 character, so a byte scan is safe.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // A pair yields one '&' and the extra increment skips its second half; a single or trailing
      // '&' is dropped. "&&&N" thus becomes "&N": the pair gives '&', the third is a marker.
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

bool TextMatches(std::string_view text, std::string_view wanted, Match match) {
  switch (match) {
    case Match::Exact:
      return text == wanted;
    case Match::Substring:
      return text.find(wanted) != std::string_view::npos;
    case Match::Label: {
      const std::string shown = StripMnemonics(text);
      // The second comparison is needed for a literal '&' in `wanted`: "Save && Exit" is shown as
      // "Save & Exit", but stripping that wanted text would lose its '&'. The third lets markers
      // differ, as in "&Next" and "N&ext".
      return text == wanted || shown == wanted || shown == StripMnemonics(wanted);
    }
  }
  return false;
}

// ---- Top-level windows ----------------------------------------------------

std::vector<HWND> FindTopWindows(const WindowQuery& query) {
  std::vector<HWND> found;
  EnumState state{&query, &found};
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&state));
  return found;
}

HWND FindTopWindow(const WindowQuery& query) {
  auto found = FindTopWindows(query);
  return found.empty() ? nullptr : found.front();
}

// The condition is checked before the first sleep, so a timeout of 0 still gives one check. The
// last sleep is cut to the time left and followed by a final check: 120 ms gives checks at about
// 0, 50, 100 and 120 ms. A slow condition can overrun the timeout, since it is not interrupted.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (condition()) return true;
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= timeoutMs) return false;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kPollMs, timeoutMs - elapsed)));
  }
}

std::optional<HWND> WaitForWindow(const WindowQuery& query, DWORD timeoutMs) {
  HWND found = nullptr;
  // The lambda keeps the handle it found, so the window returned is the one that ended the wait; a
  // second lookup might miss it.
  if (!WaitUntil([&] { return (found = FindTopWindow(query)) != nullptr; }, timeoutMs)) return std::nullopt;
  return found;
}

bool WaitWindowGone(const WindowQuery& query, DWORD timeoutMs) {
  return WaitUntil([&] { return FindTopWindow(query) == nullptr; }, timeoutMs);
}

bool WaitWindowGone(HWND window, DWORD timeoutMs) {
  return WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, timeoutMs);
}

// ---- Controls -------------------------------------------------------------

std::string GetText(HWND window) {
  if (!IsWindow(window)) return {};
  DWORD_PTR length = 0;
  if (Send(window, WM_GETTEXTLENGTH, 0, 0, &length)) {
    // WM_GETTEXTLENGTH leaves out the terminator but WM_GETTEXT's size includes it: 5 characters
    // need a buffer of 6 and report 5 copied. The text may change between the two messages, so the
    // result is cut to what was really copied.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &copied)) {
      text.resize(std::min<size_t>(copied, length));
      return Utf8(text);
    }
  }
  // A hung owner: the text the system keeps for the window, which is what
  // DefWindowProc-based controls hold anyway.
  wchar_t buf[1024];
  // This call sends no message, so it cannot wait on the owner. The buffer limits the text to 1023
  // characters.
  const int n = InternalGetWindowText(window, buf, static_cast<int>(std::size(buf)));
  return Utf8(std::wstring_view(buf, n > 0 ? n : 0));
}

std::string GetClass(HWND window) {
  wchar_t buf[256];
  const int n = GetClassNameW(window, buf, 256);
  return Utf8(std::wstring_view(buf, n > 0 ? n : 0));
}

bool IsEnabled(HWND window) { return IsWindow(window) && IsWindowEnabled(window); }
bool IsVisible(HWND window) { return IsWindowVisible(window) != FALSE; }

bool IsUsable(HWND window) {
  if (!IsWindow(window) || !IsWindowVisible(window)) return false;
  // IsWindowVisible already takes the ancestors into account, but IsWindowEnabled reports only the
  // window's own flag, so the parents are climbed one by one. A button in a dialog disabled by its
  // message box is refused when the climb reaches the dialog.
  for (HWND w = window; w; w = GetAncestor(w, GA_PARENT)) {
    if (!IsWindowEnabled(w)) return false;
    if (!(GetWindowLongW(w, GWL_STYLE) & WS_CHILD)) break;  // reached the top-level window
  }
  return true;
}

Control ReadControl(HWND control, HWND top) {
  Control c;
  c.hwnd = control;
  c.parent = GetAncestor(control, GA_PARENT);
  c.id = GetDlgCtrlID(control);
  c.className = GetClass(control);
  c.text = GetText(control);
  c.enabled = IsEnabled(control);
  c.visible = IsVisible(control);
  GetWindowRect(control, &c.rect);
  // GetWindowRect gives screen coordinates; the count of 2 converts both corners of the RECT as
  // points. With the client origin of `top` at (100,200), a corner at (110,230) becomes (10,30).
  MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&c.rect), 2);
  return c;
}

// Controls are read one after another, so this is no atomic snapshot: one destroyed meanwhile can
// still appear, with empty text.
std::vector<Control> ListControls(HWND top) {
  std::vector<Control> out;
  for (HWND w : Descendants(top)) out.push_back(ReadControl(w, top));
  return out;
}

HWND FindChildById(HWND top, int id) {
  return PreferVisible(Descendants(top), [&](HWND w) { return GetDlgCtrlID(w) == id; });
}

HWND FindChildByText(HWND top, std::string_view className, std::string_view text, Match match) {
  return PreferVisible(Descendants(top), [&](HWND w) {
    // The class is tested first, which saves a text read for controls of other classes.
    return (className.empty() || EqualsNoCase(GetClass(w), className)) && TextMatches(GetText(w), text, match);
  });
}

std::optional<Progress> GetProgress(HWND bar) {
  // The PBRANGE form of PBM_GETRANGE passes a pointer, which no system
  // marshals across processes; the return value form needs none.
  DWORD_PTR low = 0, high = 0, pos = 0;
  // With TRUE the message returns the low limit, with FALSE the high one. All three reads must
  // succeed, so a partly filled Progress is never returned.
  if (!Send(bar, PBM_GETRANGE, TRUE, 0, &low) || !Send(bar, PBM_GETRANGE, FALSE, 0, &high) ||
      !Send(bar, PBM_GETPOS, 0, 0, &pos))
    return std::nullopt;
  return Progress{static_cast<int>(low), static_cast<int>(high), static_cast<int>(pos)};
}

int GetCheck(HWND button) {
  DWORD_PTR state = BST_UNCHECKED;
  Send(button, BM_GETCHECK, 0, 0, &state);
  return static_cast<int>(state);
}

// ---- Actions --------------------------------------------------------------

bool Click(HWND control, ClickBy how) {
  // A user cannot click a disabled or hidden control, or one in a window
  // disabled by a modal loop; the button procedure would take a posted
  // click anyway, so refuse here to keep the tests honest.
  if (!IsUsable(control)) return false;
  if (how == ClickBy::Auto) how = IsButtonClass(control) ? ClickBy::ButtonMessage : ClickBy::Mouse;
  if (how == ClickBy::ButtonMessage) return PostMessageW(control, BM_CLICK, 0, 0) != 0;
  RECT r;
  // A client rectangle starts at (0,0), so half of right and bottom is the centre in the client
  // coordinates these messages expect: 80 by 24 gives (40,12).
  GetClientRect(control, &r);
  const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  return PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at) && PostMessageW(control, WM_LBUTTONUP, 0, at);
}

bool SetCheck(HWND button, bool checked, DWORD timeoutMs) {
  const auto done = [&] { return (GetCheck(button) == BST_CHECKED) == checked; };
  if (done()) return true;
  if (!Click(button)) return false;
  // A tri-state box may need a second click; never more than the states it has.
  for (int clicks = 1;; ++clicks) {
    // Each click gets its own full wait, so the call can take about twice `timeoutMs`. An
    // automatic tri-state box goes from indeterminate to unchecked to checked, which is where the
    // second click is needed.
    if (WaitUntil(done, timeoutMs)) return true;
    if (clicks == 2 || !Click(button)) return false;
  }
}

HWND GetFocused(HWND top) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // For a destroyed `top` the thread ID is 0, which asks about the foreground thread instead; the
  // test below rejects a focus outside `top`. That test also matters when the thread owns other
  // windows, such as a message box over a form.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info)) return nullptr;
  HWND focus = info.hwndFocus;
  if (focus && (focus == top || IsChild(top, focus))) return focus;
  return nullptr;
}

std::optional<HWND> WaitForFocus(HWND top, DWORD timeoutMs) {
  HWND focus = nullptr;
  if (!WaitUntil([&] { return (focus = GetFocused(top)) != nullptr; }, timeoutMs)) return std::nullopt;
  return focus;
}

std::optional<HWND> Activate(HWND top, DWORD timeoutMs) {
  if (!IsWindowVisible(top)) return std::nullopt;  // nothing a user could click on
  HWND focus = nullptr;
  const bool got = WaitUntil(
      [&] {
        // Read once per round: the focus may come and go while Wine
        // settles an activation.
        if ((focus = GetFocused(top)) != nullptr) return true;
        // The result is ignored because only the focus seen in a later round counts as success.
        SetForegroundWindow(top);
        return false;
      },
      timeoutMs);
  if (!got) return std::nullopt;
  return focus;
}

bool SendKey(HWND top, UINT vk) {
  auto focus = Activate(top, kActivateMs);
  if (!focus) return false;
  // Press and release go to the same handle, even if the focus moves between the two posts.
  HWND target = *focus;
  // Bits 16 to 23 hold the scan code and the low word the repeat count of 1. The release also sets
  // bit 30 (key was down) and bit 31 (being released). Enter, scan code 0x1C, gives 0x001C0001 and
  // then 0xC01C0001 in the low 32 bits.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
  return PostMessageW(target, WM_KEYDOWN, vk, scan | 1) &&
         PostMessageW(target, WM_KEYUP, vk, scan | 1 | (1L << 30) | (1L << 31));
}

bool PostSysClose(HWND top) { return PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0) != 0; }
bool PostClose(HWND top) { return PostMessageW(top, WM_CLOSE, 0, 0) != 0; }

// ---- Message boxes ----------------------------------------------------------

HWND FindMessageBox(DWORD processId, const std::optional<std::string>& caption, Match captionMatch) {
  WindowQuery q;
  // Other standard dialogs share this class, so the process and caption are what narrow the
  // search. `visibleOnly` keeps its default of true.
  q.className = kDialogClass;
  q.processId = processId;
  q.caption = caption;
  q.captionMatch = captionMatch;
  return FindTopWindow(q);
}

std::optional<HWND> WaitForMessageBox(DWORD processId, const std::optional<std::string>& caption, DWORD timeoutMs,
                                      Match captionMatch) {
  HWND found = nullptr;
  if (!WaitUntil([&] { return (found = FindMessageBox(processId, caption, captionMatch)) != nullptr; }, timeoutMs))
    return std::nullopt;
  return found;
}

std::optional<MessageBoxInfo> ReadMessageBox(HWND box) {
  if (!IsWindow(box)) return std::nullopt;
  MessageBoxInfo info;
  info.hwnd = box;
  info.caption = GetText(box);
  // The message is the one visible static that is not the icon; its control
  // ID differs between systems, so it is not used.
  bool haveText = false;
  for (const Control& c : ListControls(box)) {
    if (!c.visible) continue;
    // Buttons are collected in enumeration order. The static type is a number in the masked style
    // bits, not a flag, so it is compared whole: SS_ICON is 3, which shares bits with SS_CENTER
    // (1) and SS_RIGHT (2).
    if (EqualsNoCase(c.className, "Button")) {
      info.buttons.push_back(c);
    } else if (!haveText && EqualsNoCase(c.className, "Static") && !c.text.empty() &&
               (GetWindowLongW(c.hwnd, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
      info.text = c.text;
      haveText = true;
    }
  }
  return info;
}

// The first visible button with the ID decides: if it is disabled, Click refuses and the search
// does not go on.
bool PressDialogButton(HWND dialog, int buttonId) {
  for (HWND w : Descendants(dialog))
    if (GetDlgCtrlID(w) == buttonId && IsButtonClass(w) && IsWindowVisible(w)) return Click(w);
  return false;
}

bool PressDialogButton(HWND dialog, std::string_view label) {
  for (HWND w : Descendants(dialog))
    if (IsButtonClass(w) && IsWindowVisible(w) && TextMatches(GetText(w), label, Match::Label)) return Click(w);
  return false;
}

// ---- Processes --------------------------------------------------------------

std::optional<DWORD> WaitForProcessExit(HANDLE process, DWORD timeoutMs) {
  // The wait must succeed before the code is read, because a running process reports STILL_ACTIVE
  // (259), which could also be a real exit code. Timeout and failed wait both give nullopt.
  if (!process || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::nullopt;
  return code;
}

std::optional<DWORD> WaitForProcessIdExit(DWORD processId, DWORD timeoutMs) {
  // SYNCHRONIZE is needed for the wait, the query right for the exit code. The open handle keeps
  // the code readable after the process ends; a process that cannot be opened gives nullopt, just
  // like a timeout.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return std::nullopt;
  auto code = WaitForProcessExit(process, timeoutMs);
  CloseHandle(process);
  return code;
}

Process::Process(Process&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Process& Process::operator=(Process&& other) noexcept {
  // Without this check a self-move would close the handle and then keep it.
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Process::~Process() {
  if (handle_) CloseHandle(handle_);
}

std::optional<Process> StartProcess(const std::string& commandLine, const std::string& currentDir) {
  std::wstring cmd = Wide(commandLine);  // CreateProcessW may write into it
  const std::wstring dir = Wide(currentDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With no application name the program is taken from the start of the command line, so a path
  // with spaces needs quotes. A null directory means the caller's own.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                      &si, &pi))
    return std::nullopt;
  // Closing the thread handle does not affect the thread; the process handle passes to the
  // returned Process.
  CloseHandle(pi.hThread);
  return Process(pi.hProcess, pi.dwProcessId);
}

// ---- Text conversions -------------------------------------------------------

std::string Utf8(std::wstring_view wide) { return FromWide(wide, CP_UTF8); }
std::wstring Wide(std::string_view utf8) { return ToWide(utf8, CP_UTF8); }
// The conversion goes through UTF-16. Characters the ANSI code page lacks are replaced, so it may
// not be reversible.
std::string Utf8ToAnsi(std::string_view utf8) { return FromWide(ToWide(utf8, CP_UTF8), CP_ACP); }

}  // namespace uiauto
