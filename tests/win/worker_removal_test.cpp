// The removal worker on installations made here: the maker key and
// everything under it, the control's registration (in and outside the
// install directory, its file gone), the shortcuts UnInstall.ini lists, and
// the three ways the body ends early. The worker runs on its own thread and
// hands its shortcut removal to this thread through the real hand-off.
#include "app/Main.h"
#include "install/SetThread.h"
#include "maintenance/DelThread.h"
#include "ui/app.h"
#include "worker_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using testutil::WriteFileBytes;
using workertest::FileExists;
using workertest::RegKeyExists;
using Strings = std::vector<std::string>;

using workertest::kClassKey;
using workertest::kMakerKey;
using workertest::kProductKey;
using workertest::kServerKey;

class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::Get().Initialize();
    folders_ = workertest::PointShellFoldersAt(temp_.path());
    installDir_ = temp_ / "产品 目录\\";
    CreateDirectoryA(installDir_.c_str(), nullptr);
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMakerKey);
  }

  // What an install leaves: ProductKey (with a subkey, and a sibling under
  // the maker key), the record, the listed link files and an installed file.
  void Installed(const std::string& group = "组") {
    workertest::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, "LDIR", installDir_);
    workertest::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, "LVER", "V1");
    workertest::RegSetString(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Options\\Deep", "x", "1");
    workertest::RegSetString(HKEY_LOCAL_MACHINE, std::string(kMakerKey) + "\\Other", "y", "2");
    Record("Program", group);
    Record("Programs", "甲");
    Record("Programs", "乙");
    Record("Desktop", "桌面");
    CreateDirectoryA(GroupDir(group).c_str(), nullptr);
    WriteFileBytes(GroupLink(group, "甲"), "link");
    WriteFileBytes(GroupLink(group, "乙"), "link");
    WriteFileBytes(DesktopLink("桌面"), "link");
    WriteFileBytes(installDir_ + "主程序.exe", "program");
  }
  void Record(const std::string& section, const std::string& key) const {
    ASSERT_TRUE(WritePrivateProfileStringA(section.c_str(), key.c_str(), "", (installDir_ + "UnInstall.ini").c_str()));
  }
  // The control's class as registered by a server at `path`.
  void Registered(const std::string& path) {
    workertest::RegSetString(HKEY_CLASSES_ROOT, kClassKey, "", "CellCtrl5 stand-in");
    workertest::RegSetString(HKEY_CLASSES_ROOT, kServerKey, "", path);
  }
  std::string GroupDir(const std::string& group = "组") const { return folders_.programs + "\\" + group; }
  std::string GroupLink(const std::string& group, const std::string& name) const {
    return GroupDir(group) + "\\" + name + ".lnk";
  }
  std::string DesktopLink(const std::string& name) const { return folders_.desktop + "\\" + name + ".lnk"; }

  // Runs the removal as the maintenance window does after showing itself;
  // returns what ended the body ("" when it returned).
  std::string Remove() {
    setCheck::RemovalFinished = false;
    setCheck::MyDelThread worker;
    EXPECT_TRUE(workertest::RunToEnd(worker));
    removalDir_ = worker.removalDir();
    return workertest::FatalText(worker);
  }

  testutil::TempDir temp_;
  workertest::UserFolders folders_;
  std::string installDir_;
  std::string removalDir_;  // the install directory the last removal read
};

TEST_F(RemovalTest, RemovesKeysAndListedShortcutsAndNothingElse) {
  struct Case {
    const char* name;
    bool unlistedFileInGroup;
    bool listedLinkAlreadyGone;
  };
  for (const Case c : {Case{"plain", false, false}, Case{"unlisted file in the group folder", true, false},
                       Case{"a listed shortcut already gone", false, true}}) {
    SCOPED_TRACE(c.name);
    Installed();
    if (c.unlistedFileInGroup) WriteFileBytes(GroupDir() + "\\其他.lnk", "not ours");
    if (c.listedLinkAlreadyGone) DeleteFileA(GroupLink("组", "甲").c_str());
    ASSERT_EQ(Remove(), "");
    EXPECT_TRUE(setCheck::RemovalFinished);
    EXPECT_EQ(removalDir_, installDir_);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kMakerKey));
    EXPECT_FALSE(FileExists(GroupLink("组", "甲")));
    EXPECT_FALSE(FileExists(GroupLink("组", "乙")));
    EXPECT_FALSE(FileExists(DesktopLink("桌面")));
    if (c.unlistedFileInGroup) {
      EXPECT_EQ(workertest::ListDir(GroupDir()), Strings{"其他.lnk"});
      testutil::RemoveTree(GroupDir());
    } else {
      EXPECT_EQ(workertest::Attributes(GroupDir()), INVALID_FILE_ATTRIBUTES);
    }
    // No installed file and no record is removed.
    EXPECT_TRUE(FileExists(installDir_ + "主程序.exe"));
    EXPECT_TRUE(FileExists(installDir_ + "UnInstall.ini"));
  }
}

TEST_F(RemovalTest, OnlyTheFirstGroupAndDesktopNameCount) {
  Installed("组");
  Record("Program", "后来的组");
  Record("Desktop", "第二个");
  CreateDirectoryA(GroupDir("后来的组").c_str(), nullptr);
  WriteFileBytes(GroupLink("后来的组", "甲"), "link");
  WriteFileBytes(DesktopLink("第二个"), "link");
  ASSERT_EQ(Remove(), "");
  EXPECT_FALSE(FileExists(GroupLink("组", "甲")));
  EXPECT_TRUE(FileExists(GroupLink("后来的组", "甲")));
  EXPECT_FALSE(FileExists(DesktopLink("桌面")));
  EXPECT_TRUE(FileExists(DesktopLink("第二个")));
}

// The control is unregistered only when its registered file is in the
// install directory, spelled as LDIR spells it; a registration whose file
// is gone is dropped wherever it pointed.
TEST_F(RemovalTest, TheControlsRegistration) {
  const std::string other = temp_ / "其他产品\\";
  CreateDirectoryA(other.c_str(), nullptr);
  std::string upper = installDir_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string server;  // "" leaves the value empty; "-" leaves the subkey out
    bool copyControl;
    bool classKeyStays;
  };
  const Case cases[] = {
      {"in the install directory", installDir_ + "CellCtrl5.ocx", true, false},
      {"in the install directory, other letter case", upper + "CellCtrl5.ocx", true, true},
      {"outside the install directory", other + "CellCtrl5.ocx", true, true},
      {"file missing", other + "gone\\CellCtrl5.ocx", false, false},
      {"empty server value", "", false, true},
  };
  const std::string control = testutil::ReadFileBytes(workertest::ControlPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed();
    Registered(c.server);
    if (c.copyControl) WriteFileBytes(c.server, control);
    ASSERT_EQ(Remove(), "");
    EXPECT_TRUE(setCheck::RemovalFinished);
    if (c.classKeyStays) {
      // RegSvr32 is started hidden and not waited for: give one that was
      // wrongly started the time to act.
      Sleep(3000);
      EXPECT_EQ(workertest::RegString(HKEY_CLASSES_ROOT, kServerKey, ""), c.server);
    } else {
      EXPECT_TRUE(workertest::WaitFor([] { return !RegKeyExists(HKEY_CLASSES_ROOT, kClassKey); }, 30000));
    }
    if (c.copyControl) {
      EXPECT_TRUE(FileExists(c.server)) << "the server file is never deleted";
    }
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
  }
}

TEST_F(RemovalTest, NoServerKeyLeavesTheClassAlone) {
  Installed();
  workertest::RegSetString(HKEY_CLASSES_ROOT, kClassKey, "", "no server subkey");
  ASSERT_EQ(Remove(), "");
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

TEST_F(RemovalTest, AnEmptySectionEndsTheBodyWithoutTheFlag) {
  struct Case {
    const char* name;
    const char* emptied;
    bool groupRemoved;
  };
  for (const Case c : {Case{"[Program] empty", "Program", false}, Case{"[Desktop] empty", "Desktop", true}}) {
    SCOPED_TRACE(c.name);
    Installed();
    ASSERT_TRUE(WritePrivateProfileStringA(c.emptied, nullptr, nullptr, (installDir_ + "UnInstall.ini").c_str()));
    EXPECT_NE(Remove(), "");
    EXPECT_FALSE(setCheck::RemovalFinished);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kMakerKey)) << "the steps before the shortcuts ran";
    EXPECT_EQ(FileExists(GroupLink("组", "甲")), !c.groupRemoved);
    EXPECT_EQ(workertest::Attributes(GroupDir()) == INVALID_FILE_ATTRIBUTES, c.groupRemoved);
    EXPECT_TRUE(FileExists(DesktopLink("桌面")));
    testutil::RemoveTree(GroupDir());
  }
}

// Without ProductKey there is no install directory and so no record of
// this product: an UnInstall.ini in the Windows directory is not ours and
// its shortcuts stay.
TEST_F(RemovalTest, WithoutProductKeyNothingOfTheMachineIsTaken) {
  workertest::RegSetString(HKEY_LOCAL_MACHINE, std::string(kMakerKey) + "\\Other", "y", "2");
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string stray = std::string(windows) + "\\UnInstall.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("Program", "别人的组", "", stray.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Programs", "别人的", "", stray.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Desktop", "别人的", "", stray.c_str()));
  CreateDirectoryA(GroupDir("别人的组").c_str(), nullptr);
  WriteFileBytes(GroupLink("别人的组", "别人的"), "link");
  WriteFileBytes(DesktopLink("别人的"), "link");
  Registered(temp_ / "gone\\CellCtrl5.ocx");

  EXPECT_NE(Remove(), "");
  DeleteFileA(stray.c_str());
  EXPECT_FALSE(setCheck::RemovalFinished);
  EXPECT_EQ(removalDir_, "");
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, std::string(kMakerKey) + "\\Other"));
  EXPECT_TRUE(FileExists(GroupLink("别人的组", "别人的")));
  EXPECT_TRUE(FileExists(DesktopLink("别人的")));
  // The steps that need no record still ran.
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

TEST_F(RemovalTest, AnInstallDirectoryThatIsNotTextStopsBeforeAnyDeletion) {
  Installed();
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  DWORD number = 7;
  RegSetValueExA(key, "LDIR", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), sizeof(number));
  RegCloseKey(key);
  EXPECT_NE(Remove(), "");
  EXPECT_FALSE(setCheck::RemovalFinished);
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
  EXPECT_TRUE(FileExists(DesktopLink("桌面")));
}

// A real install, then its removal: what the one made, the other takes away.
TEST_F(RemovalTest, UndoesWhatTheInstallMade) {
  workertest::SetupFolder folder;
  Main::SetupState.TempDir = temp_.path() + "\\";
  Main::SetupState.InstallDir = installDir_;
  Main::SetupState.ProgramGroup = "ZKPV 演示系统";
  Main::SetupState.SysVersion = "V3.2.1";
  Main::SetupState.SetupFinished = false;
  workertest::WriteDemoProduct(folder, Main::SetupState.TempDir, testutil::ReadFileBytes(workertest::ControlPath()));
  workertest::RecordingPage page;
  {
    SetFrm::MyThread install(Main::SetupParamsFor(setupwork::Mode::Install), page);
    ASSERT_TRUE(workertest::RunToEnd(install));
    ASSERT_EQ(workertest::FatalText(install), "");
  }
  ASSERT_TRUE(workertest::WaitFor(
      [&] { return workertest::RegString(HKEY_CLASSES_ROOT, kServerKey, "") == installDir_ + "CellCtrl5.ocx"; }, 30000));
  const std::string group = GroupDir("ZKPV 演示系统");
  ASSERT_TRUE(FileExists(group + "\\使用手册.lnk"));
  ASSERT_TRUE(FileExists(DesktopLink("ZKPV 演示系统")));

  ASSERT_EQ(Remove(), "");
  EXPECT_TRUE(setCheck::RemovalFinished);
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kMakerKey));
  EXPECT_EQ(workertest::Attributes(group), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(FileExists(DesktopLink("ZKPV 演示系统")));
  EXPECT_TRUE(workertest::WaitFor([] { return !RegKeyExists(HKEY_CLASSES_ROOT, kClassKey); }, 30000))
      << "RegSvr32 /u did not take the control out";
  EXPECT_TRUE(FileExists(installDir_ + "主程序.exe"));
}

}  // namespace
