// Start-up end to end: the real Setup.exe in a setup folder, driven through
// its windows; outcomes checked from outside (files, registry, windows).
#include "e2e_util.h"
#include "pack/config.h"
#include "win/files.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using e2e::ProgramFolder;

const char* kDemoConfig =
    "[System]\r\ncaption=智慧办公管理系统\r\npath=ZKPV\r\nsize=35.6 MB\r\nprogram=智慧办公\r\nver=V3.2.1\r\n";

// The run's folder and the configuration in it are gone once the program ended.
bool NoRunFolderLeft() { return e2e::RunFolders().empty(); }

// Every case starts from a machine without the product and with a clean
// temporary directory, also when all cases share one prefix.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override { e2e::ResetMachine(); }
};

// Closes the background window the way a user does and waits for the end.
void CloseByUser(HWND main, const uiauto::Process& p) {
  ASSERT_TRUE(uiauto::PostSysClose(main));
  auto code = p.WaitForExit(e2e::kWaitMs);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
}

TEST_F(Startup, ShowsNameAndVersionThenSaysNotInstalled) {
  ProgramFolder folder;
  folder.WriteConfig(kDemoConfig);
  testutil::TempDir logDir;
  const std::string log = logDir / "setup.log";
  auto p = folder.Start("/LOG=\"" + log + "\"");
  HWND main = e2e::WaitMainWindow(p);

  HWND name = uiauto::FindChildById(main, 101);
  HWND ver = uiauto::FindChildById(main, 102);
  ASSERT_TRUE(name && ver);
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(name) == "智慧办公管理系统"; }, e2e::kWaitMs));
  EXPECT_EQ(uiauto::GetText(ver), "V3.2.1");
  EXPECT_EQ(uiauto::GetText(main), "智慧办公管理系统 系统升级");
  // The version stands under the end of the name, 10 pixels in.
  auto n = uiauto::ReadControl(name, main), v = uiauto::ReadControl(ver, main);
  EXPECT_EQ(v.rect.left, n.rect.right - 10);
  EXPECT_EQ(v.rect.top, 96);
  // The background window covers the screen.
  RECT r;
  GetWindowRect(main, &r);
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_TRUE(e2e::RunFolderHolds("initconfig"));

  auto box = e2e::WaitMessageBox(p);
  EXPECT_EQ(box.text, e2e::kNotInstalled);
  EXPECT_EQ(box.caption, "智慧办公管理系统");  // the product's caption, once the configuration is read
  ASSERT_EQ(box.buttons.size(), 1u);
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDOK));
  ASSERT_TRUE(uiauto::WaitWindowGone(box.hwnd, e2e::kWaitMs));

  // Shown once: the timer does not fire again, and the window stays.
  EXPECT_TRUE(testutil::HoldsFor(15, 100, [&] {
    return uiauto::FindMessageBox(p.id()) == nullptr && IsWindowVisible(main);
  })) << "a second message box, or the window went away";
  CloseByUser(main, p);
  EXPECT_TRUE(NoRunFolderLeft());

  // The check runs a second after the window is shown.
  long long shown = -1, checked = -1;
  for (const e2e::LogLine& l : e2e::TimedLogLines(log)) {
    if (l.text == "background window shown") shown = l.ms;
    if (l.text == std::string("message: ") + e2e::kNotInstalled) checked = l.ms;
  }
  ASSERT_GE(shown, 0) << "no line of the shown window in the log";
  ASSERT_GE(checked, 0) << "no message line in the log";
  // A timer may come one clock tick (16 ms) early.
  EXPECT_GE(checked - shown, 1000 - 16) << "the check runs one second after the window";
}

TEST_F(Startup, InstalledProductOpensTheMaintenanceWindow) {
  e2e::CreateProductKey();  // the key alone counts, without LDIR or LVER
  ProgramFolder folder;
  folder.WriteConfig(kDemoConfig);
  auto p = folder.Start();
  e2e::WaitMainWindow(p);
  auto check = uiauto::WaitForWindow({.className = "Tsyscheck", .processId = p.id()}, e2e::kWaitMs);
  EXPECT_TRUE(check.has_value());
  EXPECT_EQ(uiauto::FindMessageBox(p.id()), nullptr);
  p.Terminate(0);
}

// Configurations that must not be used: one message, nothing left behind in
// the temporary directory, and the program ends without the start-up check.
// One without [System] path would install into Program Files itself.
struct BadConfig {
  const char* name;
  const char* caption;
  const char* text;
  std::string (*bytes)();  // nullptr: no "initconfig" in the setup folder
};
void PrintTo(const BadConfig& c, std::ostream* os) { *os << c.name; }

std::string Packed(const char* plain) {
  auto v = pack::PackConfig({reinterpret_cast<const uint8_t*>(plain), strlen(plain)});
  return std::string(v.begin(), v.end());
}

const BadConfig kBadConfigs[] = {
    {"Missing", "信息", e2e::kNotASetupFolder, nullptr},
    {"NotZlib", "Error", "解压文件时出现内部错误:\nError", [] { return std::string("this is no zlib stream at all"); }},
    {"BadChecksum", "Error", "解压文件时出现内部错误:\nError",
     [] {
       std::string s = Packed(kDemoConfig);
       s.back() ^= 0x5A;
       return s;
     }},
    {"CutShort", "Error", "解压文件时出现内部错误:\nError",
     [] {
       std::string s = Packed(kDemoConfig);
       return s.substr(0, s.size() / 2);
     }},
    {"EmptyFile", "Error", "解压文件时出现内部错误:\nError", [] { return std::string(); }},
    {"EmptyStream", "Setup", "配置文件有误：[System] path 不能为空。", [] { return Packed(""); }},
    {"EmptyPath", "Setup", "配置文件有误：[System] path 不能为空。",
     [] { return Packed("[System]\r\ncaption=名称\r\npath=\r\nver=V1\r\n"); }},
};

class BadConfigTest : public ::testing::TestWithParam<BadConfig> {
 protected:
  void SetUp() override { e2e::ResetMachine(); }
};

TEST_P(BadConfigTest, OneMessageThenTheProgramEnds) {
  const BadConfig& c = GetParam();
  ProgramFolder folder;
  if (c.bytes) testutil::WriteFileBytes(folder / "initconfig", c.bytes());
  auto p = folder.Start();
  auto box = e2e::WaitMessageBox(p);
  EXPECT_EQ(box.caption, c.caption);
  EXPECT_EQ(box.text, c.text);
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDOK));
  auto code = p.WaitForExit(e2e::kWaitMs);
  ASSERT_TRUE(code.has_value()) << "the program should end by itself";
  EXPECT_EQ(*code, 3u) << "the setup folder is damaged";
  EXPECT_TRUE(NoRunFolderLeft());
}

INSTANTIATE_TEST_SUITE_P(Startup, BadConfigTest, ::testing::ValuesIn(kBadConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// Configurations that are good, however unusual: the start-up check runs.
struct GoodConfig {
  const char* name;
  std::string plain;
  const char* caption;
  void (*prepare)(const ProgramFolder&);
};
void PrintTo(const GoodConfig& c, std::ostream* os) { *os << c.name; }

std::string ExactlyOneRead() {
  // 16534 bytes: one full read, then one of 0 bytes. The name comes last.
  const std::string tail = "[System]\r\npath=P\r\ncaption=末尾的名称\r\n";
  std::string s = "[filler]\r\n";
  for (int i = 0; s.size() + tail.size() + 64 < 16534; ++i) s += "key" + std::to_string(i) + "=0123456789abcdef\r\n";
  std::string last = "pad=";
  last += std::string(16534 - tail.size() - s.size() - last.size() - 2, 'p');
  return s + last + "\r\n" + tail;
}

const GoodConfig kGoodConfigs[] = {
    {"ExactlyOneRead", ExactlyOneRead(), "末尾的名称", nullptr},
    {"OtherLetterCase", "[SYSTEM]\r\nCAPTION=大写\r\nPATH=P\r\n", "大写", nullptr},
    {"ReadOnlyShippedFile", "[System]\r\ncaption=只读\r\npath=P\r\n", "只读",
     [](const ProgramFolder& f) {
       SetFileAttributesW(testutil::Wide((f / "initconfig")).c_str(), FILE_ATTRIBUTE_READONLY);
     }},
    {"StaleReadOnlyCopyInTemp", "[System]\r\ncaption=新的\r\npath=P\r\n", "新的",
     [](const ProgramFolder&) {
       std::string stale = e2e::UserTempDir() + "initconfig";
       testutil::WriteFileBytes(stale, "[System]\r\ncaption=旧的\r\n");
       SetFileAttributesW(testutil::Wide(stale).c_str(), FILE_ATTRIBUTE_READONLY);
     }},
};

class GoodConfigTest : public ::testing::TestWithParam<GoodConfig> {
 protected:
  void SetUp() override { e2e::ResetMachine(); }
};

TEST_P(GoodConfigTest, StartsAndChecks) {
  const GoodConfig& c = GetParam();
  ProgramFolder folder;
  folder.WriteConfig(c.plain);
  std::string shipped = testutil::ReadFileBytes(folder / "initconfig");
  if (c.prepare) c.prepare(folder);
  auto p = folder.Start();
  HWND main = e2e::WaitMainWindow(p);
  auto box = e2e::WaitMessageBox(p);
  EXPECT_EQ(box.text, e2e::kNotInstalled);
  EXPECT_EQ(uiauto::GetText(uiauto::FindChildById(main, 101)), c.caption);
  EXPECT_EQ(uiauto::GetText(main), std::string(c.caption) + " 系统升级");
  EXPECT_EQ(testutil::ReadFileBytes(folder / "initconfig"), shipped) << "the shipped file is only read";
  uiauto::PressDialogButton(box.hwnd, IDOK);
  CloseByUser(main, p);
  EXPECT_TRUE(NoRunFolderLeft());
}

INSTANTIATE_TEST_SUITE_P(Startup, GoodConfigTest, ::testing::ValuesIn(kGoodConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// A second copy started while one runs would replace the first one's
// configuration under it: it says so and ends, and the first goes on.
TEST_F(Startup, TwoStartsAtOnceRunOneCopy) {
  ProgramFolder folder;
  folder.WriteConfig(kDemoConfig);
  auto first = folder.Start();
  auto second = folder.Start();
  const char* kRunning = "安装程序已经在运行。";
  // Whichever of the two came second refuses.
  HWND refusal = nullptr;
  DWORD pid = 0;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        for (DWORD id : {first.id(), second.id()}) {
          HWND box = uiauto::FindMessageBox(id);
          auto info = box ? uiauto::ReadMessageBox(box) : std::nullopt;
          if (info && info->text == kRunning) {
            EXPECT_EQ(info->caption, "Setup");
            refusal = box;
            pid = id;
            return true;
          }
        }
        return false;
      },
      e2e::kStartMs));
  const uiauto::Process& refused = pid == first.id() ? first : second;
  const uiauto::Process& running = pid == first.id() ? second : first;
  ASSERT_TRUE(uiauto::PressDialogButton(refusal, IDOK));
  auto code = refused.WaitForExit(e2e::kWaitMs);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 5u) << "another copy is running";
  EXPECT_EQ(uiauto::FindTopWindow({.className = "TFrmMain", .processId = refused.id()}), nullptr);

  // The first copy's configuration is whole: its start-up check runs.
  HWND main = e2e::WaitMainWindow(running);
  auto box = e2e::WaitMessageBox(running);
  EXPECT_EQ(box.text, e2e::kNotInstalled);
  EXPECT_EQ(uiauto::GetText(main), "智慧办公管理系统 系统升级");
  EXPECT_TRUE(e2e::RunFolderHolds("initconfig"));
  uiauto::PressDialogButton(box.hwnd, IDOK);
  CloseByUser(main, running);
}

// A temporary directory whose path does not fit is no directory at all: the
// program ends before it touches a file, and the setup folder (its current
// directory here) keeps its packed configuration.
TEST_F(Startup, AnUnreadableTemporaryDirectoryTouchesNoFile) {
  ProgramFolder folder;
  folder.WriteConfig(kDemoConfig);
  const std::string shipped = testutil::ReadFileBytes(folder / "initconfig");
  std::string tmp = "C:\\" + std::string(120, 't') + "\\" + std::string(140, 'u');
  wchar_t old[MAX_PATH] = {};
  const DWORD oldLen = GetEnvironmentVariableW(L"TMP", old, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", testutil::Wide(tmp).c_str());
  auto p = uiauto::StartProcess(std::string("\"") + (folder / "Setup.exe") + "\"", folder.path());
  SetEnvironmentVariableW(L"TMP", oldLen ? old : nullptr);
  ASSERT_TRUE(p.has_value());
  auto box = e2e::WaitMessageBox(*p, e2e::kStartMs);
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.text, "解压文件时出现内部错误:\nCannot read the temporary directory.");
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDOK));
  const auto code = p->WaitForExit(e2e::kWaitMs);
  ASSERT_TRUE(code.has_value()) << "the program should end by itself";
  EXPECT_EQ(*code, 4u) << "a temporary directory that cannot be used";
  EXPECT_EQ(testutil::ReadFileBytes(folder / "initconfig"), shipped);
  EXPECT_FALSE(win::PathExists(folder / "tempfile.Dat"));
}

// The program in a folder, and under a name, that ends in a character whose
// second byte is 0x5C ("淺"): SourceDir and the title take it whole.
TEST_F(Startup, AFolderAndNameEndingInA0x5CCharacter) {
  ProgramFolder folder;
  folder.WriteConfig(kDemoConfig);
  const std::string dir = folder / "淺";
  ASSERT_TRUE(CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(testutil::Wide((folder / "Setup.exe")).c_str(), testutil::Wide((dir + "\\淺Setup.exe")).c_str(),
                        FALSE));
  ASSERT_TRUE(CopyFileW(testutil::Wide((folder / "initconfig")).c_str(), testutil::Wide((dir + "\\initconfig")).c_str(),
                        FALSE));
  auto p = uiauto::StartProcess("\"" + dir + "\\淺Setup.exe\"");
  ASSERT_TRUE(p.has_value());
  HWND main = e2e::WaitMainWindow(*p);
  auto box = e2e::WaitMessageBox(*p);
  EXPECT_EQ(box.text, e2e::kNotInstalled) << "the configuration was found";
  EXPECT_EQ(box.caption, "智慧办公管理系统");
  EXPECT_EQ(uiauto::GetText(main), "智慧办公管理系统 系统升级");
  uiauto::PressDialogButton(box.hwnd, IDOK);
  CloseByUser(main, *p);
  // Before the configuration is read, the program's name is the title.
  auto refused = uiauto::StartProcess("\"" + dir + "\\淺Setup.exe\" /x");
  ASSERT_TRUE(refused.has_value());
  box = e2e::WaitMessageBox(*refused);
  EXPECT_EQ(box.caption, "淺setup");
  uiauto::PressDialogButton(box.hwnd, IDOK);
  EXPECT_EQ(refused->WaitForExit(e2e::kWaitMs), std::optional<DWORD>(1u));
}

}  // namespace
