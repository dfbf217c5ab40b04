// The worked example of docs/setuppack.md, as a vendor makes it: the
// description in docs/example, made into a setup folder by setuppack.exe,
// installed by the real Setup.exe (unattended), then upgraded by a second
// version. The docs' example cannot go wrong again without this failing.
// The same description as one file: copied alone into an empty Downloads
// folder, it installs through the install wizard.
#include "e2e_util.h"
#include "install/SetFrm.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string InstalledValue(const char* name) {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV", KEY_READ) == ERROR_SUCCESS) (void)k.ReadString(name, v);
  return v;
}

// `"PROGRAM" ARGUMENTS`, started and waited for.
std::optional<DWORD> RunAndWait(const std::string& program, const std::string& arguments) {
  std::string commandLine(1, '"');
  commandLine += program;
  commandLine += "\" ";
  commandLine += arguments;
  auto p = uiauto::StartProcess(commandLine);
  if (!p) return std::nullopt;
  return p->WaitForExit(e2e::kStartMs * 2);
}

class WorkedExampleTest : public e2e::SetupTest {
 protected:
  // The description of docs/example, copied as it is, with its setup.ini in
  // the code page (setuppack.exe takes it as ANSI bytes) and the control
  // that the docs say to add from the build.
  void CopyDescription() {
    const fs::path from(win::ToWide(testutil::WinePath(std::string(SETUP_SOURCE_DIR) + "/docs/example")));
    fs::copy(from, fs::path(win::ToWide(desc())), fs::copy_options::recursive);
    const std::string ini = testutil::ReadFileBytes(desc() + "\\setup.ini");
    ASSERT_FALSE(ini.empty());
    testutil::WriteFileBytes(desc() + "\\setup.ini", uiauto::Utf8ToAnsi(ini));
    ASSERT_TRUE(CopyFileW(win::ToWide(testutil::WinePath(CELLCTRL_OCX)).c_str(),
                          win::ToWide(desc() + "\\packages\\程序.pak\\CellCtrl5.ocx").c_str(), FALSE));
  }
  // setuppack.exe folder|exe DESCRIPTION OUT --program Setup.exe --strict
  void MakeFolder(const std::string& out, const char* command = "folder") {
    const std::string args = std::string(command) + " \"" + desc() + "\" \"" + out + "\" --program \"" +
                             testutil::WinePath(SETUP_EXE) + "\" --strict --quiet";
    EXPECT_EQ(RunAndWait(testutil::WinePath(SETUPPACK_EXE), args), std::optional<DWORD>(0)) << args;
  }
  std::string desc() const { return work_ / "描述"; }

  testutil::TempDir work_;
};

TEST_F(WorkedExampleTest, BuildsInstallsAndKeepsTheDatabaseAcrossAnUpgrade) {
  CopyDescription();
  MakeFolder(work_ / "setup-1.0");
  ASSERT_TRUE(win::FileExists(work_ / "setup-1.0\\Setup.exe"));
  ASSERT_EQ(RunAndWait(work_ / "setup-1.0\\Setup.exe", "/install /S"), std::optional<DWORD>(0));

  // The Program Files folder of this width, + [System] path.
  const std::string installDir = InstalledValue("LDIR");
  ASSERT_GT(installDir.size(), 14u);
  EXPECT_EQ(installDir.substr(0, 3), "C:\\");
  EXPECT_TRUE(installDir.ends_with("\\潮汐笔记\\")) << installDir;
  // Every file where `setuppack check` says it lands, subfolders included.
  for (const char* f : {"潮汐笔记.exe", "配置.ini", "CellCtrl5.ocx", "帮助\\使用手册.txt", "帮助\\模板\\会议记录.txt",
                        "帮助\\模板\\周报.txt", "dbpack\\数据说明.txt", "dbpack\\Lumbrix.VPT", "说明.txt"}) {
    EXPECT_TRUE(win::FileExists(installDir + f)) << f;
  }
  EXPECT_EQ(InstalledValue("LVER"), "1.0");
  // The links: the current user's Start menu and desktop.
  const std::string group = e2e::ShellFolder("Programs") + "\\潮汐笔记\\";
  EXPECT_TRUE(win::FileExists(group + "潮汐笔记.lnk"));
  EXPECT_TRUE(win::FileExists(group + "潮汐笔记 使用手册.lnk"));
  EXPECT_TRUE(win::FileExists(e2e::ShellFolder("Desktop") + "\\潮汐笔记.lnk"));
  const std::string record = testutil::FromGbk(testutil::ReadFileBytes(installDir + "UnInstall.ini"));
  for (const std::string& r :
       std::vector<std::string>{"[datafile]", installDir + "dbpack\\Lumbrix.VPT=", "[RegComment]",
                                installDir + "CellCtrl5.ocx=", installDir + "帮助\\模板\\周报.txt="}) {
    EXPECT_NE(record.find(r), std::string::npos) << r << "\n" << record;
  }

  // The customer works: the database and the settings change.
  testutil::WriteFileBytes(installDir + "dbpack\\Lumbrix.VPT", "顾客的数据");
  testutil::WriteFileBytes(installDir + "配置.ini", "顾客改过的设置");

  // Version 1.1: a new program file in its package, a new empty database
  // among the loose files.
  std::string ini = testutil::ReadFileBytes(desc() + "\\setup.ini");
  const size_t ver = ini.find("ver=1.0");
  ASSERT_NE(ver, std::string::npos);
  ini.replace(ver, 7, "ver=1.1");
  testutil::WriteFileBytes(desc() + "\\setup.ini", ini);
  testutil::WriteFileBytes(desc() + "\\packages\\程序.pak\\配置.ini", "1.1 的设置");
  testutil::WriteFileBytes(desc() + "\\files\\Lumbrix.VPT", "1.1 的空数据库");
  MakeFolder(work_ / "setup-1.1");
  ASSERT_EQ(RunAndWait(work_ / "setup-1.1\\Setup.exe", "/S"), std::optional<DWORD>(0));

  EXPECT_EQ(InstalledValue("LVER"), "1.1");
  // A file inside a package is always replaced; a loose file is not copied
  // once the database pack file is there.
  EXPECT_EQ(testutil::ReadFileBytes(installDir + "配置.ini"), "1.1 的设置");
  EXPECT_EQ(testutil::ReadFileBytes(installDir + "dbpack\\Lumbrix.VPT"), "顾客的数据");
}

// Version 2.0 no longer ships the templates: the upgrade takes them out,
// and their folder, and leaves the customer's data and own files alone. An
// upgrade that fails after that (a folder where a new file goes), or one
// that is killed, puts them back.
TEST_F(WorkedExampleTest, AnUpgradeTakesOutWhatTheNewVersionNoLongerShips) {
  CopyDescription();
  MakeFolder(work_ / "setup-1.0");
  ASSERT_EQ(RunAndWait(work_ / "setup-1.0\\Setup.exe", "/install /S"), std::optional<DWORD>(0));
  const std::string installDir = InstalledValue("LDIR");
  ASSERT_FALSE(installDir.empty());
  const std::string templates = installDir + "帮助\\模板";
  const std::string weekly = templates + "\\周报.txt", minutes = templates + "\\会议记录.txt";
  const std::string oldWeekly = testutil::ReadFileBytes(weekly);
  ASSERT_FALSE(oldWeekly.empty());
  testutil::WriteFileBytes(installDir + "dbpack\\Lumbrix.VPT", "顾客的数据");
  testutil::WriteFileBytes(installDir + "我的笔记.txt", "顾客自己的文件");

  // 2.0: the templates' package gone, a plug-in new in the program's.
  std::string ini = testutil::ReadFileBytes(desc() + "\\setup.ini");
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = ini.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ini.replace(at, from.size(), to);
  };
  replace("ver=1.0", "ver=2.0");
  replace(uiauto::Utf8ToAnsi("file3=模板.pak"), uiauto::Utf8ToAnsi("file3=数据.pak"));
  replace(uiauto::Utf8ToAnsi("file4=数据.pak"), "");
  replace(uiauto::Utf8ToAnsi("file3=%app%\\帮助\\模板"), "file3=%app%\\dbpack");
  replace("file4=%app%\\dbpack", "");
  testutil::WriteFileBytes(desc() + "\\setup.ini", ini);
  fs::remove_all(fs::path(win::ToWide(desc() + "\\packages\\模板.pak")));
  testutil::WriteFileBytes(desc() + "\\packages\\程序.pak\\插件.dll", "2.0 的插件");
  MakeFolder(work_ / "setup-2.0");
  const std::string setup2 = work_ / "setup-2.0\\Setup.exe";

  // A folder where the new plug-in goes: the run stops there, and what it
  // took out is back.
  ASSERT_TRUE(CreateDirectoryW(win::ToWide(installDir + "插件.dll").c_str(), nullptr));
  EXPECT_EQ(RunAndWait(setup2, "/S"), std::optional<DWORD>(4));
  EXPECT_EQ(testutil::ReadFileBytes(weekly), oldWeekly);
  EXPECT_TRUE(win::FileExists(minutes));
  EXPECT_EQ(InstalledValue("LVER"), "1.0");
  ASSERT_TRUE(RemoveDirectoryW(win::ToWide(installDir + "插件.dll").c_str()));

  // Killed while a program it replaces is held open, after the templates
  // went: the next start puts them back before it shows anything else.
  {
    win::UniqueFile holder(CreateFileW(win::ToWide(installDir + "潮汐笔记.exe").c_str(), GENERIC_READ, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    auto run = uiauto::StartProcess("\"" + setup2 + "\" /S");
    ASSERT_TRUE(run);
    EXPECT_TRUE(testutil::WaitUntil([&] { return !win::PathExists(weekly); }, e2e::kStartMs));
    ASSERT_FALSE(run->WaitForExit(0).has_value()) << "the run waits for the held program";
    ASSERT_TRUE(run->Terminate(9));
    ASSERT_TRUE(run->WaitForExit(e2e::kWaitMs).has_value());
  }
  {
    auto next = uiauto::StartProcess("\"" + setup2 + "\"");
    ASSERT_TRUE(next);
    process_ = std::move(*next);
    auto box = e2e::WaitMessageBox(process_, e2e::kStartMs);
    EXPECT_EQ(box.text, "上次升级没有完成，已恢复原来的版本。");
    EXPECT_EQ(testutil::ReadFileBytes(weekly), oldWeekly);
    EXPECT_TRUE(win::FileExists(minutes));
    ASSERT_TRUE(process_.Terminate(0));
    ASSERT_TRUE(process_.WaitForExit(e2e::kWaitMs).has_value());
  }

  const std::string log = work_ / "upgrade.log";
  ASSERT_EQ(RunAndWait(setup2, "/S \"/LOG=" + log + "\""), std::optional<DWORD>(0));
  EXPECT_EQ(InstalledValue("LVER"), "2.0");
  EXPECT_FALSE(win::PathExists(templates)) << "the folder they left empty goes too";
  EXPECT_TRUE(win::FileExists(installDir + "帮助\\使用手册.txt"));
  EXPECT_EQ(testutil::ReadFileBytes(installDir + "插件.dll"), "2.0 的插件");
  EXPECT_EQ(testutil::ReadFileBytes(installDir + "dbpack\\Lumbrix.VPT"), "顾客的数据");
  EXPECT_EQ(testutil::ReadFileBytes(installDir + "我的笔记.txt"), "顾客自己的文件");
  const std::vector<std::string> lines = e2e::LogLines(log);
  for (const std::string& f : {weekly, minutes})
    EXPECT_EQ(e2e::Count(lines, "obsolete file removed: " + f), 1u) << f;
  const std::string record = testutil::FromGbk(testutil::ReadFileBytes(installDir + "UnInstall.ini"));
  EXPECT_EQ(record.find("模板"), std::string::npos) << record;
  EXPECT_NE(record.find(installDir + "插件.dll="), std::string::npos) << record;
}

// The upgrade worked through in docs/setuppack.md (docs/upgrade): what the
// customer's folder holds after 2.0 is what the docs say it holds.
TEST_F(WorkedExampleTest, TheDocsUpgradeLeavesWhatTheDocsShow) {
  auto make = [&](const char* version) {
    const std::string dir = work_ / version;
    const fs::path from(win::ToWide(testutil::WinePath(std::string(SETUP_SOURCE_DIR) + "/docs/upgrade/" + version)));
    fs::copy(from, fs::path(win::ToWide(dir)), fs::copy_options::recursive);
    testutil::WriteFileBytes(dir + "\\setup.ini", uiauto::Utf8ToAnsi(testutil::ReadFileBytes(dir + "\\setup.ini")));
    const std::string out = dir + "-setup";
    const std::string args = "folder \"" + dir + "\" \"" + out + "\" --program \"" + testutil::WinePath(SETUP_EXE) +
                             "\" --strict --quiet";
    EXPECT_EQ(RunAndWait(testutil::WinePath(SETUPPACK_EXE), args), std::optional<DWORD>(0)) << args;
    return out + "\\Setup.exe";
  };
  const std::string v1 = make("v1"), v2 = make("v2");
  ASSERT_EQ(RunAndWait(v1, "/install /S"), std::optional<DWORD>(0));
  win::RegKey k;
  std::string installDir;
  ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\TideSoft\\TideClock", KEY_READ), ERROR_SUCCESS);
  ASSERT_EQ(k.ReadString("LDIR", installDir), ERROR_SUCCESS);
  ASSERT_TRUE(win::FileExists(installDir + "帮助\\使用手册.txt"));
  testutil::WriteFileBytes(installDir + "闹钟.db", "顾客的闹钟");
  testutil::WriteFileBytes(installDir + "我的闹钟备份.txt", "备份");

  ASSERT_EQ(RunAndWait(v2, "/S"), std::optional<DWORD>(0));
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(win::ToWide(installDir))))
    left.push_back(win::ToUtf8(e.path().filename().wstring()));
  std::sort(left.begin(), left.end());
  std::vector<std::string> shown = {"潮汐时钟.exe", "时钟.dll", "新功能.txt", "闹钟.db", "我的闹钟备份.txt", "UnInstall.ini"};
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(left, shown);
  EXPECT_EQ(testutil::ReadFileBytes(installDir + "闹钟.db"), "顾客的闹钟");
  std::vector<std::string> files;
  {
    const win::Profile record(installDir + "UnInstall.ini");
    for (const std::string& f : record.AllKeyNames("files")) files.push_back(f.substr(installDir.size()));
    EXPECT_EQ(record.AllKeyNames("datafile"), std::vector<std::string>{installDir + "闹钟.db"});
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> shownFiles = {"潮汐时钟.exe", "时钟.dll", "新功能.txt", "闹钟.db"};
  std::sort(shownFiles.begin(), shownFiles.end());
  EXPECT_EQ(files, shownFiles);
}

TEST_F(WorkedExampleTest, OneFileAloneInDownloadsInstallsThroughTheWizard) {
  namespace sf = SetFrm;
  CopyDescription();
  MakeFolder(work_ / "TideNotes-1.0-Setup.exe", "exe");
  const std::string downloads = work_ / "Downloads";
  ASSERT_TRUE(CreateDirectoryW(win::ToWide(downloads).c_str(), nullptr));
  const std::string file = downloads + "\\TideNotes-1.0-Setup.exe";
  ASSERT_TRUE(CopyFileW(win::ToWide(work_ / "TideNotes-1.0-Setup.exe").c_str(), win::ToWide(file).c_str(), TRUE));

  auto started = uiauto::StartProcess("\"" + file + "\" /install");
  ASSERT_TRUE(started);
  process_ = std::move(*started);
  e2e::WaitMainWindow(process_);
  HWND wiz = WaitForm("TFrmSet");
  WaitShown(wiz, sf::P1);
  for (int page : {sf::P2, sf::P3}) {
    Press(wiz, sf::SpeedButton2);
    WaitShown(wiz, page);
  }
  Press(wiz, sf::SpeedButton2);
  WaitShown(wiz, sf::P5, 60000);
  Press(wiz, sf::SpeedButton2);
  ExpectEnded(0);

  const std::string installDir = InstalledValue("LDIR");
  ASSERT_TRUE(installDir.ends_with("\\潮汐笔记\\")) << installDir;
  EXPECT_EQ(InstalledValue("LVER"), "1.0");
  for (const char* f : {"潮汐笔记.exe", "配置.ini", "CellCtrl5.ocx", "帮助\\模板\\周报.txt", "dbpack\\Lumbrix.VPT", "说明.txt"})
    EXPECT_TRUE(win::FileExists(installDir + f)) << f;
  EXPECT_EQ(testutil::ReadFileBytes(installDir + "说明.txt"), testutil::ReadFileBytes(desc() + "\\files\\说明.txt"));
  // Nothing was unpacked beside it.
  size_t beside = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(win::ToWide(downloads)))) ++beside;
  EXPECT_EQ(beside, 1u);
}

}  // namespace
