// uidriver.exe as a script runs it: a separate process with a wide command
// line (Wine hands a Linux caller's UTF-8 arguments over that way), results
// on stdout, a reason on stderr, the failure kind in the exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "../exit_code.h"
#include "testwindow.h"
#include "uiauto.h"

namespace {

using uidriver::ExitCode;

constexpr DWORD kWait = 20000;

std::wstring ExeDirW() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L'\\'));
}

std::string Utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

struct Result {
  // Stays when the pipes or the process can't be made, so a check for exit code 0 fails.
  DWORD code = 0xFFFFFFFF;
  std::string out, err;
};

// Reads a pipe to its end on a thread of its own, so that neither pipe can
// fill up and stall the child.
std::thread Drain(HANDLE pipe, std::string& into) {
  // The string is captured by reference, so the caller must join the thread before it reads or
  // drops it. ReadFile fails once no write end is open any more, and that ends the loop.
  return std::thread([pipe, &into] {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
    CloseHandle(pipe);
  });
}

Result RunDriver(const std::wstring& args) {
  Result r;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0) || !CreatePipe(&errRead, &errWrite, &sa, 0)) return r;
  // The read ends stay with this process; the child inherits the write ends.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  // CreateProcessW may write into the command line, so it gets a buffer of its own; the quotes
  // hold a path with spaces together.
  std::wstring cmd = L"\"" + ExeDirW() + L"\\uidriver.exe\" " + args;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // Must follow CreateProcessW and come before the joins: as long as this process holds a write
  // end, the readers wait for more and don't see the end of the pipe.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  std::thread a = Drain(outRead, r.out), b = Drain(errRead, r.err);
  if (started) {
    CloseHandle(pi.hThread);
    // A driver still running after 20 seconds is ended, which closes its pipe ends and lets the
    // readers finish.
    if (WaitForSingleObject(pi.hProcess, kWait) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 0xDEAD);
    GetExitCodeProcess(pi.hProcess, &r.code);
    CloseHandle(pi.hProcess);
  }
  a.join();
  b.join();
  return r;
}

// The final line break adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::wstring kCaption = L"--caption 自动化测试窗口";

class UidriverCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without --utf8 the driver prints in the ANSI code page, and the tests compare that with the
    // bytes from Gbk, which are code page 936.
    ASSERT_EQ(GetACP(), 936u);
    auto p = uiauto::StartProcess(uiauto::Utf8(L"\"" + ExeDirW() + L"\\uiauto_testapp.exe\""));
    ASSERT_TRUE(p.has_value());
    app_ = std::move(*p);
    uiauto::WindowQuery query;
    query.caption = testwin::Caption();
    // The window must be up first, since some commands below wait just 200 ms.
    ASSERT_TRUE(uiauto::WaitForWindow(query, kWait));
  }
  void TearDown() override {
    // A test that closed the window finds the program ended; otherwise it is stopped here, so that
    // the next test can't meet an old window with the same caption.
    if (!app_.WaitForExit(0)) app_.Terminate(99);
  }
  uiauto::Process app_;
};

TEST_F(UidriverCliTest, ReadsTheWindowAsAnsiOrUtf8) {
  Result r = RunDriver(L"wait-window " + kCaption);
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(r.out.substr(0, 2), "0x");
  // The output is the handle, a tab and the caption; the part after the first tab is compared.
  EXPECT_EQ(r.out.substr(r.out.find('\t') + 1), testwin::Gbk(testwin::Caption()) + "\n");

  r = RunDriver(L"text " + kCaption + L" --id 103");
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(r.out, testwin::Gbk(testwin::LabelText()) + "\n") << "the ANSI code page's bytes, \\n line ends";
  // The --utf8 switch works before the command as well as after it.
  r = RunDriver(L"--utf8 text " + kCaption + L" --id 103");
  EXPECT_EQ(r.out, Utf8(u8"标签:你好世界\n"));
  r = RunDriver(L"text " + kCaption + L" --text 计数(C) --ctl-class Button --utf8");
  EXPECT_EQ(r.out, Utf8(u8"计数(&C)\n")) << r.err;
  r = RunDriver(L"text --class UiautoTestWindow --utf8");
  EXPECT_EQ(r.out, Utf8(u8"自动化测试窗口\n")) << r.err;

  r = RunDriver(L"list --utf8 " + kCaption);
  ASSERT_EQ(r.code, 0u) << r.err;
  const auto lines = Lines(r.out);
  // One line for each control from ID 101 to 113, the hidden one included.
  EXPECT_EQ(lines.size(), 13u);
  int nested = 0;
  for (const auto& line : lines)
    if (line.find("\t111\t") != std::string::npos) {
      ++nested;
      // The comparison skips the handle, which can differ from run to run. The place is left, top,
      // width and height, with the panel's offset added: 10+20=30 and 175+15=190.
      EXPECT_EQ(line.substr(line.find('\t')), Utf8(u8"\t111\tButton\t1\t1\t30,190,80,25\t内部"));
    }
  EXPECT_EQ(nested, 1);

  r = RunDriver(L"progress " + kCaption + L" --id 105");
  EXPECT_EQ(r.out, "0 200 50\n");
  r = RunDriver(L"state " + kCaption + L" --id 109");
  EXPECT_EQ(r.out, "enabled=0 visible=1 usable=0 checked=0\n");
  r = RunDriver(L"state " + kCaption + L" --id 107");
  EXPECT_EQ(r.out, "enabled=1 visible=1 usable=1 checked=1\n");
}

TEST_F(UidriverCliTest, ClicksAnswersAndCloses) {
  Result r = RunDriver(L"click " + kCaption + L" --id 102");
  ASSERT_EQ(r.code, 0u) << r.err;  // back although the box is open
  r = RunDriver(L"msgbox --utf8 --caption 确认 --press no");
  ASSERT_EQ(r.code, 0u) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], Utf8(u8"确认"));
  EXPECT_EQ(lines[1], Utf8(u8"要继续吗?"));
  // The buttons follow the caption and the text, one to a line and led by the ID: 6 is IDYES, 7 is
  // IDNO.
  EXPECT_EQ(lines[2].substr(0, 2), "6\t");
  EXPECT_EQ(lines[3].substr(0, 2), "7\t");
  r = RunDriver(L"wait-text " + kCaption + L" --id 104 --value ask,answer7");
  EXPECT_EQ(r.code, 0u) << r.err;

  r = RunDriver(L"check " + kCaption + L" --id 106 --state 1");
  EXPECT_EQ(r.code, 0u) << r.err;
  r = RunDriver(L"click " + kCaption + L" --id 101");
  EXPECT_EQ(r.code, 0u) << r.err;
  // Needs --substr because the log already starts with "ask,": in full it is
  // "ask,answer7,option1,count".
  r = RunDriver(L"wait-text " + kCaption + L" --id 104 --value answer7,option1,count --substr");
  EXPECT_EQ(r.code, 0u) << r.err;

  r = RunDriver(L"close --sc " + kCaption);
  EXPECT_EQ(r.code, 0u) << r.err;
  r = RunDriver(L"wait-gone " + kCaption);
  EXPECT_EQ(r.code, 0u) << r.err;
  r = RunDriver(L"wait-exit --pid " + std::to_wstring(app_.id()));
  EXPECT_EQ(r.out, "107\n") << "close box, last answer no: " << r.err;
}

// Needs the keyboard focus: runs on a display of its own (CMakeLists.txt).
class UidriverCliKeys : public UidriverCliTest {};

TEST_F(UidriverCliKeys, FocusAndEnterAnswerTheMessageBox) {
  Result r = RunDriver(L"click " + kCaption + L" --text 提问(A)");
  ASSERT_EQ(r.code, 0u) << r.err;
  r = RunDriver(L"focus --caption 确认 --class #32770");
  // Yes, ID 6, is the first button of an MB_YESNO box and so its default.
  EXPECT_NE(r.out.find("\t6\tButton\t"), std::string::npos) << "the default button: " << r.out << r.err;
  r = RunDriver(L"key --caption 确认 --class #32770 --key enter");
  EXPECT_EQ(r.code, 0u) << r.err;
  r = RunDriver(L"wait-text " + kCaption + L" --id 104 --value ask,answer6");
  EXPECT_EQ(r.code, 0u) << r.err;
  r = RunDriver(L"key " + kCaption + L" --key nokey");
  EXPECT_EQ(r.code, static_cast<DWORD>(ExitCode::kUsage));
}

TEST_F(UidriverCliTest, FailuresGiveTheirExitCodeAndOneLine) {
  // The 200 ms timeouts keep waits that must fail short. Control 109 exists but is disabled, so
  // the click fails as an action, while 4242 isn't found at all. The usage cases lack a known
  // command, a value, a number or a window to look for.
  const struct {
    std::wstring args;
    ExitCode code;
  } cases[] = {
      {L"text --caption 不存在的窗口 --timeout 200", ExitCode::kWindowNotFound},
      {L"text " + kCaption + L" --id 4242 --timeout 200", ExitCode::kControlNotFound},
      {L"click " + kCaption + L" --id 109 --timeout 200", ExitCode::kActionFailed},
      {L"wait-gone " + kCaption + L" --timeout 200", ExitCode::kTimeout},
      {L"wait-text " + kCaption + L" --id 104 --value never --timeout 200", ExitCode::kTimeout},
      {L"msgbox --timeout 200", ExitCode::kWindowNotFound},
      {L"wait-exit --pid 999999 --timeout 200", ExitCode::kProcessNotFound},
      {L"frobnicate " + kCaption, ExitCode::kUsage},
      {L"text " + kCaption + L" --id", ExitCode::kUsage},
      {L"text " + kCaption + L" --id seven", ExitCode::kUsage},
      {L"list", ExitCode::kUsage},
      {L"", ExitCode::kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(uiauto::Utf8(c.args));
    Result r = RunDriver(c.args);
    EXPECT_EQ(r.code, static_cast<DWORD>(c.code)) << r.err;
    if (c.args.empty()) continue;  // no arguments: the usage text on stdout
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("uidriver: ", 0), 0u) << r.err;
    // The first line break is also the last character, so there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

}  // namespace
