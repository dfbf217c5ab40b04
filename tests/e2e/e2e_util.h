// End-to-end helpers: a setup folder with the real Setup.exe and a packed
// configuration, started and driven through its windows from this process.
#pragma once
#include "setup_folder.h"
#include "test_util.h"
#include "uiauto.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Texts the program shows, as the tests expect them.
inline constexpr const char* kNotInstalled = "升级检测:系统未安装或安装程序有误,不能升级!";
inline constexpr const char* kFileMissing = "文件丢失,升级失败！";
// The same when the setup folder has no initconfig at all, with what to do.
inline constexpr const char* kNotASetupFolder = "文件丢失,升级失败！\n请先将安装文件解压或复制到本机后再运行。";
inline constexpr DWORD kWaitMs = 30000;
// The first window in a fresh prefix also starts Wine's desktop, which can
// take long on a busy machine.
inline constexpr DWORD kStartMs = 60000;

// A setup folder with a copy of the real Setup.exe in it, which it starts.
class ProgramFolder : public testutil::SetupFolder {
 public:
  ProgramFolder();
  uiauto::Process Start(const std::string& arguments = {}) const;
};

// A small product: two packages (one holds the control), a data file, a loose
// file, a program-group shortcut and a desktop shortcut. Its caption is
// kProductCaption, its group kProductGroup. moreSystem: more [System] lines,
// each with its CR LF.
inline constexpr const char* kProductCaption = "测试产品";
inline constexpr const char* kProductGroup = "测试产品组";
void MakeProduct(const testutil::SetupFolder& folder, int extraFiles = 0,
                 const std::string& productFolder = "TestProd", const std::string& moreSystem = {});

// What `reg.exe query KEY` prints, from the 32-bit view as the program sees it.
std::string RegQuery(const std::string& key);
// The user's folders, as the shell's registry values name them.
std::string ShellFolder(const std::string& value);

// The temporary directory that the program uses (the same user's).
std::string UserTempDir();
// The folders that runs of Setup.exe made for themselves in the temporary
// directory, or in dir ("SetupRun-" and a random part), by name.
std::vector<std::string> RunFolders(const std::string& dir = UserTempDir());
// Whether one of them holds a file of this name.
bool RunFolderHolds(const std::string& name);
// The background window of the process, once it is shown.
HWND WaitMainWindow(const uiauto::Process& p);
// Waits for a message box of the process and returns what it says.
uiauto::MessageBoxInfo WaitMessageBox(const uiauto::Process& p, DWORD timeoutMs = kWaitMs);
// No product key, no maker key, no configuration or run folder left in the
// temporary directory.
void ResetMachine();
// Marks the product as installed: ProductKey, optionally with LDIR and LVER.
void CreateProductKey(const std::string& ldir = {}, const std::string& lver = {});

// What a run of MakeProduct's product may change, read from outside: the
// install directory and the program group (files byte for byte, links by
// presence), the desktop link, the product key, the control's class
// registration and the run marker.
testutil::TreeState MachineState(const std::string& installDir);

// The run log's lines: when each was written (milliseconds, from its local
// time stamp) and its text, in the code page of these tests. Each line is
// checked to start with its time stamp.
struct LogLine {
  long long ms;
  std::string text;
};
std::vector<LogLine> TimedLogLines(const std::string& path);
// The same without the times.
std::vector<std::string> LogLines(const std::string& path);
// How many lines start with `start`.
size_t Count(const std::vector<std::string>& lines, const std::string& start);

// A test that drives one started setup: a clean machine, a setup folder,
// and helpers that wait for what the user would wait for.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine(); }
  HWND WaitForm(const char* cls, DWORD timeout = kWaitMs);
  static HWND Ctl(HWND form, int id) { return uiauto::FindChildById(form, id); }
  static bool Shown(HWND form, int id) { return uiauto::IsVisible(Ctl(form, id)); }
  static void WaitShown(HWND form, int id, DWORD timeout = kWaitMs);
  // Clicks once the control can be clicked.
  static void Press(HWND form, int id);
  // The program ends by itself with this exit code.
  void ExpectEnded(DWORD expected);
  // The enabled states of these controls as 0 and 1, once they read as
  // expected (handlers run in another process) or the wait is over.
  static std::string Enabled(HWND form, std::initializer_list<int> ids, const std::string& expected);
  // The free-space text of dir's drive against the system's own figure for
  // that drive: the disk is live, so the figure may move a little between
  // two readings. A drive other than C: must have a file system of its own
  // (the test runner puts D: on one), or a figure read from the wrong
  // drive would pass.
  static void ExpectFreeSpaceOf(const std::string& shown, const std::string& dir);
  // On a wizard's progress page, while the worker writes a package of many
  // files: Cancel holds the worker and opens the quit question of class
  // `question`. Returns the question once what was handed off before the
  // hold has arrived, after checking that the file label and the progress
  // bar then stay as they are and the finished page does not come.
  HWND HoldWorkerWithTheQuestion(HWND wiz, const char* question, int finishedPage);

  ProgramFolder folder_;
  uiauto::Process process_;
};

}  // namespace e2e
