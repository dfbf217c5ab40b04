// uidriver: the uiauto library as a console program, for scripts that drive
// the setup program from outside (on Linux: `wine uidriver.exe ...`).
// Results go to stdout one per line, a failure's one-line reason to stderr;
// the exit code says which failure it was (exit_code.h). See README.md.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exit_code.h"
#include "uiauto.h"

namespace {

using uidriver::ExitCode;

// Kept by hand: a command added to Driver::Run or an option added to Parse has to be listed here
// too, and the 5000 repeats the default of Options::timeout.
constexpr char kUsage[] =
    "usage: uidriver [--utf8] COMMAND [options]\n"
    "window:  --caption X  --class C  --pid N  --substr  --hidden  --timeout MS (default 5000)\n"
    "control: --id N | --text T [--ctl-class C]\n"
    "commands:\n"
    "  wait-window                 print the window: 0xHWND<TAB>caption\n"
    "  wait-gone                   wait until no such window is shown\n"
    "  list                        one line per control: 0xHWND id class enabled visible x,y,w,h text\n"
    "  text    [control]           the control's text, or the window's caption\n"
    "  state   control             enabled=0|1 visible=0|1 usable=0|1 checked=0|1|2\n"
    "  progress control            low high pos\n"
    "  click   control             wait until usable, then click\n"
    "  check   control --state 0|1 click until the check state is reached\n"
    "  key     --key enter|escape|space|tab|VK   activate if needed, key to the focused control\n"
    "  focus                       activate if needed, print the focused control as a list line\n"
    "  wait-text control --value T wait until the control's text is T\n"
    "  close   [--sc]              WM_CLOSE, or with --sc the close box (SC_CLOSE)\n"
    "  msgbox  [--caption X] [--pid N] [--press ok|cancel|yes|no|abort|retry|ignore|ID | --press-text T]\n"
    "                              print caption, text, then ID<TAB>label per button\n"
    "  wait-exit --pid N           print the process's exit code\n";

// The optional members tell an option that was not given from one given as empty or 0: --value ""
// and --id 0 both count as given. For pid there is no such difference, 0 means none.
struct Options {
  std::string command;
  std::optional<std::string> caption, windowClass, text, ctlClass, value, press, pressText, key, state;
  std::optional<int> id;
  DWORD pid = 0;
  DWORD timeout = 5000;
  bool substr = false, hidden = false, sysClose = false, utf8 = false;
};

// Commands return an empty optional for success and a Failure otherwise; main alone prints the
// reason and turns the code into the exit status.
struct Failure {
  ExitCode code;
  std::string reason;
};

// Read by Out for each text written, so main sets it right after parsing, before a command can
// print.
bool g_utf8 = false;

// Texts are UTF-8 inside; without --utf8 they are written in the system's
// ANSI code page, as before.
std::string Out(std::string_view text) { return g_utf8 ? std::string(text) : uiauto::Utf8ToAnsi(text); }

// One value per line: line breaks and tabs inside a text are written as the
// two-character escapes \r, \n and \t; every other byte is left as it is.
std::string Escaped(std::string_view text) {
  std::string out;
  // Going byte by byte is right for UTF-8, since the bytes of a multi-byte character are all 0x80
  // or above and cannot be taken for a line break or tab.
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// Takes UTF-8 and converts the whole line through Out, so callers must not convert their text
// first.
void PrintLine(const std::string& ansi) {
  const std::string line = Out(ansi) + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
}

std::string Hex(HWND w) {
  char buf[16];
  // Window handles carry 32 significant bits even in a 64-bit process, so eight digits are enough;
  // with "0x" and the terminator that fills 11 of the 16 bytes.
  snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w)));
  return buf;
}

std::string ControlLine(const uiauto::Control& c) {
  char place[64];
  // The rectangle's edges become position and size: left 10, top 20, right 110, bottom 45 is
  // written as 10,20,100,25.
  snprintf(place, sizeof place, "%ld,%ld,%ld,%ld", c.rect.left, c.rect.top, c.rect.right - c.rect.left,
           c.rect.bottom - c.rect.top);
  return Hex(c.hwnd) + "\t" + std::to_string(c.id) + "\t" + c.className + "\t" + (c.enabled ? "1" : "0") + "\t" +
         (c.visible ? "1" : "0") + "\t" + place + "\t" + Escaped(c.text);
}

std::optional<long> ParseNumber(const std::string& s) {
  // strtol would leave end at the terminator for an empty string and so pass it off as 0.
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // Base 0 takes the C prefixes: "16" and "0x10" are both 16, but "010" is 8. Anything left after
  // the number, as in "12ab", makes the whole string invalid.
  const long v = strtol(s.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return v;
}

// The arguments as UTF-8, from the wide command line (a Linux caller's
// UTF-8 reaches Wine's wide command line intact).
std::vector<std::string> Arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  // Starts at 1 to leave out the program's name.
  for (int i = 1; argv && i < argc; ++i) args.push_back(uiauto::Utf8(argv[i]));
  // CommandLineToArgvW returns the pointers and strings as one block, so a single LocalFree
  // releases everything.
  if (argv) LocalFree(argv);
  return args;
}

// Fills o from left to right and stops at the first error; options may stand before or after the
// command, and a repeated option overwrites the earlier value. Whether an option makes sense for
// the command is left to Driver.
std::optional<Failure> Parse(const std::vector<std::string>& args, Options& o) {
  const std::map<std::string, std::optional<std::string>*> texts = {
      {"--caption", &o.caption},      {"--class", &o.windowClass}, {"--text", &o.text},
      {"--ctl-class", &o.ctlClass},   {"--value", &o.value},       {"--press", &o.press},
      {"--press-text", &o.pressText}, {"--key", &o.key},           {"--state", &o.state}};
  const std::map<std::string, bool*> flags = {
      {"--substr", &o.substr}, {"--hidden", &o.hidden}, {"--sc", &o.sysClose}, {"--utf8", &o.utf8}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Flags are looked up first because they take no value; every other option goes on to consume
    // the next argument.
    if (auto f = flags.find(a); f != flags.end()) {
      *f->second = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      if (!o.command.empty()) return Failure{ExitCode::kUsage, "unexpected argument: " + a};
      o.command = a;
      continue;
    }
    if (i + 1 >= args.size()) return Failure{ExitCode::kUsage, "missing value for " + a};
    // The value is taken as it stands, even if it begins with "--": "--caption --hidden" looks for
    // a window titled "--hidden" and does not set the flag.
    const std::string& v = args[++i];
    if (auto t = texts.find(a); t != texts.end()) {
      *t->second = v;
    } else if (a == "--id" || a == "--pid" || a == "--timeout") {
      auto n = ParseNumber(v);
      // Negative numbers are refused before the casts below, where -1 would become 4294967295 as a
      // DWORD.
      if (!n || *n < 0) return Failure{ExitCode::kUsage, "not a number: " + a + " " + v};
      if (a == "--id") o.id = static_cast<int>(*n);
      else if (a == "--pid") o.pid = static_cast<DWORD>(*n);
      else o.timeout = static_cast<DWORD>(*n);
    } else {
      return Failure{ExitCode::kUsage, "unknown option: " + a};
    }
  }
  if (o.command.empty()) return Failure{ExitCode::kUsage, "no command (uidriver help lists them)"};
  return std::nullopt;
}

// Runs the one command in the Options. Each wait gets the full timeout of its own, so with the
// default 5000 a click may take about 15 seconds: up to 5 for the window, 5 for the control and 5
// until it is usable.
class Driver {
 public:
  explicit Driver(const Options& o) : o_(o) {}

  std::optional<Failure> Run() {
    const std::string& c = o_.command;
    // These four do not start from a window already found: msgbox has its own search, wait-exit
    // needs just a process, wait-gone wants the window absent, and key checks its argument before
    // it waits.
    if (c == "msgbox") return AnswerMessageBox();
    if (c == "wait-exit") return WaitExit();
    if (c == "wait-gone") return WaitGone();
    if (c == "key") return Key();
    static const std::map<std::string, std::optional<Failure> (Driver::*)(HWND)> windowCommands = {
        {"wait-window", &Driver::WaitWindow},
        {"list", &Driver::List},
        {"text", &Driver::Text},
        {"state", &Driver::State},
        {"progress", &Driver::ReadProgress},
        {"click", &Driver::Click},
        {"check", &Driver::Check},
        {"focus", &Driver::Focus},
        {"wait-text", &Driver::WaitText},
        {"close", &Driver::Close}};
    // Looked up before FindTop, so a mistyped command fails at once instead of after the timeout.
    auto cmd = windowCommands.find(c);
    if (cmd == windowCommands.end()) return Failure{ExitCode::kUsage, "unknown command: " + c};
    HWND top = nullptr;
    if (auto f = FindTop(top)) return f;
    return (this->*cmd->second)(top);
  }

 private:
  // The one place where the window options become a query, so FindTop and WaitGone look for the
  // same window. --substr set here for the caption also loosens the text match in FindControl and
  // WaitText.
  uiauto::WindowQuery Query() const {
    uiauto::WindowQuery q;
    q.caption = o_.caption;
    q.captionMatch = o_.substr ? uiauto::Match::Substring : uiauto::Match::Exact;
    q.className = o_.windowClass;
    q.processId = o_.pid;
    q.visibleOnly = !o_.hidden;
    return q;
  }

  // Each part brings its own leading space, so callers append the result directly: caption Setup
  // and pid 42 give "no window with caption "Setup" pid 42".
  std::string Describe() const {
    std::string d;
    if (o_.caption) d += " caption \"" + *o_.caption + "\"";
    if (o_.windowClass) d += " class \"" + *o_.windowClass + "\"";
    if (o_.pid) d += " pid " + std::to_string(o_.pid);
    return d;
  }

  // --pid narrows the search but is not enough by itself. top is assigned on success only.
  std::optional<Failure> FindTop(HWND& top) const {
    if (!o_.caption && !o_.windowClass) return Failure{ExitCode::kUsage, o_.command + " needs --caption or --class"};
    auto found = uiauto::WaitForWindow(Query(), o_.timeout);
    if (!found) return Failure{ExitCode::kWindowNotFound, "no window with" + Describe()};
    top = *found;
    return std::nullopt;
  }

  // Tests whether the options were given, not their values, so --id 0 names a control.
  bool WantsControl() const { return o_.id || o_.text; }

  // Polls, because a control may appear later than its window. --id wins over --text when both are
  // given, and --ctl-class matters only for the search by text. After a timeout control is null.
  std::optional<Failure> FindControl(HWND top, HWND& control) const {
    if (!WantsControl()) return Failure{ExitCode::kUsage, o_.command + " needs --id or --text"};
    const auto match = o_.substr ? uiauto::Match::Substring : uiauto::Match::Label;
    const auto find = [&] {
      control = o_.id ? uiauto::FindChildById(top, *o_.id)
                      : uiauto::FindChildByText(top, o_.ctlClass.value_or(""), *o_.text, match);
      return control != nullptr;
    };
    if (uiauto::WaitUntil(find, o_.timeout)) return std::nullopt;
    return Failure{ExitCode::kControlNotFound,
                   "no control " + (o_.id ? "with id " + std::to_string(*o_.id) : "with text \"" + *o_.text + "\"") +
                       " in window" + Describe()};
  }

  std::optional<Failure> WaitWindow(HWND top) {
    PrintLine(Hex(top) + "\t" + Escaped(uiauto::GetText(top)));
    return std::nullopt;
  }

  std::optional<Failure> WaitGone() {
    // Checked here as well, since this command does not pass through FindTop.
    if (!o_.caption && !o_.windowClass) return Failure{ExitCode::kUsage, "wait-gone needs --caption or --class"};
    if (!uiauto::WaitWindowGone(Query(), o_.timeout))
      return Failure{ExitCode::kTimeout, "still there: window with" + Describe()};
    return std::nullopt;
  }

  std::optional<Failure> List(HWND top) {
    // A window without controls prints nothing and still counts as success.
    for (const auto& c : uiauto::ListControls(top)) PrintLine(ControlLine(c));
    return std::nullopt;
  }

  std::optional<Failure> Text(HWND top) {
    // Without --id or --text the target stays the window itself, and its caption is printed.
    HWND target = top;
    if (WantsControl())
      if (auto f = FindControl(top, target)) return f;
    PrintLine(Escaped(uiauto::GetText(target)));
    return std::nullopt;
  }

  // Reports the control as it is when found; unlike click it does not wait until it is usable, so
  // a script can see a disabled control.
  std::optional<Failure> State(HWND top) {
    HWND c = nullptr;
    if (auto f = FindControl(top, c)) return f;
    PrintLine("enabled=" + std::to_string(uiauto::IsEnabled(c)) + " visible=" + std::to_string(uiauto::IsVisible(c)) +
              " usable=" + std::to_string(uiauto::IsUsable(c)) + " checked=" + std::to_string(uiauto::GetCheck(c)));
    return std::nullopt;
  }

  std::optional<Failure> ReadProgress(HWND top) {
    HWND c = nullptr;
    if (auto f = FindControl(top, c)) return f;
    auto p = uiauto::GetProgress(c);
    // A control that is found but gives no range and position is an action that failed, not a
    // missing control.
    if (!p) return Failure{ExitCode::kActionFailed, "the progress bar does not answer"};
    PrintLine(std::to_string(p->low) + " " + std::to_string(p->high) + " " + std::to_string(p->pos));
    return std::nullopt;
  }

  std::optional<Failure> Click(HWND top) {
    HWND c = nullptr;
    if (auto f = FindControl(top, c)) return f;
    // A control still unusable at the end of this wait gives kActionFailed; kTimeout is not used
    // here.
    if (!uiauto::WaitUntil([&] { return uiauto::IsUsable(c); }, o_.timeout))
      return Failure{ExitCode::kActionFailed, "control is disabled or hidden"};
    // Success means the click was posted, not that the program has acted on it; a script waits for
    // the effect with another command, such as wait-text.
    if (!uiauto::Click(c)) return Failure{ExitCode::kActionFailed, "click not posted"};
    return std::nullopt;
  }

  std::optional<Failure> Check(HWND top) {
    // Compared as text, so "01" or "2" is refused; this happens before the search for the control.
    if (!o_.state || (*o_.state != "0" && *o_.state != "1"))
      return Failure{ExitCode::kUsage, "check needs --state 0 or --state 1"};
    HWND c = nullptr;
    if (auto f = FindControl(top, c)) return f;
    if (!uiauto::SetCheck(c, *o_.state == "1", o_.timeout))
      return Failure{ExitCode::kActionFailed, "check state not reached"};
    return std::nullopt;
  }

  // The key is checked before FindTop, so a wrong name does not cost a wait for the window.
  std::optional<Failure> Key() {
    static const std::map<std::string, UINT> names = {
        {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE}, {"space", VK_SPACE}, {"tab", VK_TAB}};
    if (!o_.key) return Failure{ExitCode::kUsage, "key needs --key"};
    UINT vk = 0;
    if (auto n = names.find(*o_.key); n != names.end()) vk = n->second;
    else if (auto v = ParseNumber(*o_.key); v && *v > 0 && *v < 256) vk = static_cast<UINT>(*v);
    else return Failure{ExitCode::kUsage, "unknown key: " + *o_.key};
    HWND top = nullptr;
    if (auto f = FindTop(top)) return f;
    // Must come before SendKey, which delivers to the focused control and therefore needs the
    // window to have one.
    if (!uiauto::Activate(top, o_.timeout))
      return Failure{ExitCode::kActionFailed, "the window does not take the focus"};
    if (!uiauto::SendKey(top, vk)) return Failure{ExitCode::kActionFailed, "key not posted"};
    return std::nullopt;
  }

  std::optional<Failure> Focus(HWND top) {
    // Here f is the focused control that Activate returns, not a Failure as in the other commands.
    auto f = uiauto::Activate(top, o_.timeout);
    if (!f) return Failure{ExitCode::kControlNotFound, "the window does not take the focus"};
    PrintLine(ControlLine(uiauto::ReadControl(*f, top)));
    return std::nullopt;
  }

  std::optional<Failure> WaitText(HWND top) {
    // Only a missing option is refused; an empty --value is accepted and waits, without --substr,
    // for the text to become empty.
    if (!o_.value) return Failure{ExitCode::kUsage, "wait-text needs --value"};
    HWND c = nullptr;
    if (auto f = FindControl(top, c)) return f;
    const auto match = o_.substr ? uiauto::Match::Substring : uiauto::Match::Exact;
    // The text is read anew on each poll, and once more for the failure's message, so the text
    // reported can be newer than the last one compared.
    if (!uiauto::WaitUntil([&] { return uiauto::TextMatches(uiauto::GetText(c), *o_.value, match); }, o_.timeout))
      return Failure{ExitCode::kTimeout, "text is \"" + Escaped(uiauto::GetText(c)) + "\""};
    return std::nullopt;
  }

  std::optional<Failure> Close(HWND top) {
    // Both ways only post a message; the window may still be open on return, and wait-gone tells
    // when it has closed.
    const bool posted = o_.sysClose ? uiauto::PostSysClose(top) : uiauto::PostClose(top);
    if (!posted) return Failure{ExitCode::kActionFailed, "close not posted"};
    return std::nullopt;
  }

  // --caption and --pid are both optional here. The box is printed before a button is pressed, so
  // the script has its text even when pressing fails.
  std::optional<Failure> AnswerMessageBox() {
    const auto match = o_.substr ? uiauto::Match::Substring : uiauto::Match::Exact;
    auto box = uiauto::WaitForMessageBox(o_.pid, o_.caption, o_.timeout, match);
    if (!box) return Failure{ExitCode::kWindowNotFound, "no message box" + Describe()};
    auto info = uiauto::ReadMessageBox(*box);
    // The box can close between being found and being read.
    if (!info) return Failure{ExitCode::kWindowNotFound, "the message box went away"};
    PrintLine(Escaped(info->caption));
    PrintLine(Escaped(info->text));
    for (const auto& b : info->buttons) PrintLine(std::to_string(b.id) + "\t" + Escaped(b.text));
    // --press-text wins when --press is given too; with neither, the box is read and left open.
    if (o_.pressText) {
      if (!uiauto::PressDialogButton(*box, *o_.pressText))
        return Failure{ExitCode::kActionFailed, "no usable button \"" + *o_.pressText + "\""};
    } else if (o_.press) {
      static const std::map<std::string, int> ids = {{"ok", IDOK},        {"cancel", IDCANCEL}, {"yes", IDYES},
                                                     {"no", IDNO},        {"abort", IDABORT},   {"retry", IDRETRY},
                                                     {"ignore", IDIGNORE}};
      int id = 0;
      // Names come first, then numeric ids, so "yes" and "6" press the same button (IDYES is 6).
      if (auto n = ids.find(*o_.press); n != ids.end()) id = n->second;
      else if (auto v = ParseNumber(*o_.press)) id = static_cast<int>(*v);
      else return Failure{ExitCode::kUsage, "unknown button: " + *o_.press};
      if (!uiauto::PressDialogButton(*box, id))
        return Failure{ExitCode::kActionFailed, "no usable button with id " + std::to_string(id)};
    }
    return std::nullopt;
  }

  std::optional<Failure> WaitExit() {
    if (!o_.pid) return Failure{ExitCode::kUsage, "wait-exit needs --pid"};
    // SYNCHRONIZE allows the wait, the query right allows reading the exit code. While the handle
    // is open the exit code stays readable and the process id is not given to another process.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, o_.pid);
    if (!process) return Failure{ExitCode::kProcessNotFound, "no process " + std::to_string(o_.pid)};
    auto code = uiauto::WaitForProcessExit(process, o_.timeout);
    // Closed before the result is looked at, so the timeout path releases the handle as well.
    CloseHandle(process);
    if (!code) return Failure{ExitCode::kTimeout, "process " + std::to_string(o_.pid) + " still running"};
    // The process's code is printed as a result; uidriver itself still exits with kOk, whatever
    // that code is.
    PrintLine(std::to_string(*code));
    return std::nullopt;
  }

  // A reference, not a copy: the Options must outlive the Driver, as the local o in main does.
  const Options& o_;
};

}  // namespace

int main() {
  // Linux callers read "\n", not "\r\n", and the texts' bytes unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const std::vector<std::string> args = Arguments();
  // Help is recognized as the first argument only. No arguments at all print the same text but
  // exit with kUsage, so a script with an empty command line does not pass for a success.
  if (args.empty() || args[0] == "help" || args[0] == "--help") {
    fputs(kUsage, stdout);
    return static_cast<int>(args.empty() ? ExitCode::kUsage : ExitCode::kOk);
  }
  Options o;
  std::optional<Failure> failure = Parse(args, o);
  // Set even when parsing failed, so the reason is written in the chosen encoding, provided --utf8
  // stood before the argument that failed.
  g_utf8 = o.utf8;
  if (!failure) failure = Driver(o).Run();
  // Puts the results out before the reason, which keeps them in order when both streams go to one
  // place.
  fflush(stdout);
  if (!failure) return static_cast<int>(ExitCode::kOk);
  const std::string line = "uidriver: " + Out(failure->reason) + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  return static_cast<int>(failure->code);
}
