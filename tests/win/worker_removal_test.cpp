// The removal worker on installations made here: the product's key (and the
// maker key when nothing else is left in it), the control's registration (in
// and outside the install directory, its file gone), the shortcuts
// UnInstall.ini lists by plain names, and the ways the body ends early. The
// worker runs on its own thread and hands its shortcut removal to this
// thread through the real hand-off.
#include "maintenance/DelThread.h"
#include "setupwork/ProductKey.h"
#include "ui/app.h"
#include "win/files.h"
#include "win/folders.h"
#include "worker_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace {

using testutil::WriteFileBytes;
using workertest::FileExists;
using workertest::RegKeyExists;
using Strings = std::vector<std::string>;
using Starts = std::vector<workertest::RegSvr32Starts::Start>;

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
    CreateDirectoryW(testutil::Wide(installDir_).c_str(), nullptr);
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMakerKey);
  }

  // What an install leaves: ProductKey (with a subkey, and a sibling product
  // under the maker key), the record, the listed link files and an installed
  // file.
  void Installed(const std::string& group = "组", bool sibling = true) {
    workertest::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, "LDIR", installDir_);
    workertest::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, "LVER", "V1");
    workertest::RegSetString(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Options\\Deep", "x", "1");
    if (sibling) workertest::RegSetString(HKEY_LOCAL_MACHINE, kSibling, "y", "2");
    Record("Program", group);
    Record("Programs", "甲");
    Record("Programs", "乙");
    Record("Desktop", "桌面");
    CreateDirectoryW(testutil::Wide(GroupDir(group)).c_str(), nullptr);
    WriteFileBytes(GroupLink(group, "甲"), "link");
    WriteFileBytes(GroupLink(group, "乙"), "link");
    WriteFileBytes(DesktopLink("桌面"), "link");
    WriteFileBytes(installDir_ + "主程序.exe", "program");
  }
  void Record(const std::string& section, const std::string& key) const {
    ASSERT_TRUE(WritePrivateProfileStringW(testutil::Wide(section).c_str(), testutil::Wide(key).c_str(), L"",
                                           testutil::Wide((installDir_ + "UnInstall.ini")).c_str()));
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
  static constexpr const char* kSibling = "SOFTWARE\\Talvenor\\Other";

  // Runs the removal as the maintenance window does after showing itself;
  // returns what ended the body ("" when it returned).
  std::string Remove() {
    removalFinished_ = false;
    setCheck::MyDelThread worker(setCheck::RemovalParamsOfThisMachine(), removalFinished_);
    EXPECT_TRUE(workertest::RunToEnd(worker));
    removalDir_ = worker.removalDir();
    return workertest::FatalText(worker);
  }

  testutil::TempDir temp_;
  workertest::UserFolders folders_;
  std::string installDir_;
  std::string removalDir_;                    // the install directory the last removal read
  std::atomic<bool> removalFinished_{false};  // the maintenance window's flag
};

TEST_F(RemovalTest, RemovesKeysAndListedShortcutsAndNothingElse) {
  struct Case {
    const char* name;
    bool unlistedFileInGroup;
    bool listedLinkAlreadyGone;
    bool sibling;  // another product of the maker keeps its key
    bool ldirWithoutBackslash;
  };
  for (const Case c :
       {Case{"plain", false, false, true, false}, Case{"unlisted file in the group folder", true, false, true, false},
        Case{"a listed shortcut already gone", false, true, true, false},
        Case{"no other product of the maker", false, false, false, false},
        Case{"LDIR without its final backslash", false, false, true, true}}) {
    SCOPED_TRACE(c.name);
    Installed("组", c.sibling);
    if (c.ldirWithoutBackslash)
      workertest::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, "LDIR", installDir_.substr(0, installDir_.size() - 1));
    if (c.unlistedFileInGroup) WriteFileBytes(GroupDir() + "\\其他.lnk", "not ours");
    if (c.listedLinkAlreadyGone) DeleteFileW(testutil::Wide(GroupLink("组", "甲")).c_str());
    ASSERT_EQ(Remove(), "");
    EXPECT_TRUE(removalFinished_);
    EXPECT_EQ(removalDir_, installDir_);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, kMakerKey), c.sibling);
    EXPECT_EQ(workertest::RegString(HKEY_LOCAL_MACHINE, kSibling, "y"),
              c.sibling ? std::optional<std::string>("2") : std::nullopt);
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
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMakerKey);
  }
}

TEST_F(RemovalTest, OnlyTheFirstGroupAndDesktopNameCount) {
  Installed("组");
  Record("Program", "后来的组");
  Record("Desktop", "第二个");
  CreateDirectoryW(testutil::Wide(GroupDir("后来的组")).c_str(), nullptr);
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
  CreateDirectoryW(testutil::Wide(other).c_str(), nullptr);
  std::string upper = installDir_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string server;  // "" leaves the value empty; "-" leaves the subkey out
    bool copyControl;
    bool unregistered;  // RegSvr32 /u is started for it
    bool classKeyStays;
  };
  const Case cases[] = {
      {"in the install directory", installDir_ + "CellCtrl5.ocx", true, true, false},
      {"in the install directory, other letter case", upper + "CellCtrl5.ocx", true, false, true},
      {"outside the install directory", other + "CellCtrl5.ocx", true, false, true},
      {"file missing", other + "gone\\CellCtrl5.ocx", false, false, false},
      {"empty server value", "", false, false, true},
  };
  const std::string control = testutil::ReadFileBytes(workertest::ControlPath());
  workertest::RegSvr32Starts regsvr32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed();
    Registered(c.server);
    if (c.copyControl) WriteFileBytes(c.server, control);
    ASSERT_EQ(Remove(), "");
    EXPECT_TRUE(removalFinished_);
    EXPECT_EQ(regsvr32.TakeAll(), c.unregistered ? Starts{workertest::RegSvr32Starts::Unregister(c.server)} : Starts{});
    // RegSvr32 /u is waited for: its effect is there when the removal ends.
    if (c.classKeyStays) {
      EXPECT_EQ(workertest::RegString(HKEY_CLASSES_ROOT, kServerKey, ""), c.server);
    } else {
      EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, kClassKey));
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
  workertest::RegSvr32Starts regsvr32;
  ASSERT_EQ(Remove(), "");
  EXPECT_EQ(regsvr32.TakeAll(), Starts{});
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

// A removal that stops early leaves the product's keys (they go last), so
// that it can be run again once the cause is gone.
TEST_F(RemovalTest, AnEmptySectionEndsTheBodyWithoutTheFlagAndKeepsTheKeys) {
  struct Case {
    const char* name;
    const char* emptied;
    bool groupRemoved;
  };
  for (const Case c : {Case{"[Program] empty", "Program", false}, Case{"[Desktop] empty", "Desktop", true}}) {
    SCOPED_TRACE(c.name);
    Installed();
    const std::string ini = installDir_ + "UnInstall.ini";
    ASSERT_TRUE(WritePrivateProfileStringW((c.emptied ? testutil::Wide(c.emptied).c_str() : nullptr), nullptr, nullptr,
                                           testutil::Wide(ini).c_str()));
    setCheck::MyDelThread worker(setCheck::RemovalParamsOfThisMachine(), removalFinished_);
    removalFinished_ = false;
    ASSERT_TRUE(workertest::RunToEnd(worker));
    EXPECT_NE(workertest::FatalText(worker), "");
    EXPECT_EQ(worker.StoppedAt(), ini);
    EXPECT_FALSE(removalFinished_);
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey)) << "the keys go last";
    EXPECT_EQ(FileExists(GroupLink("组", "甲")), !c.groupRemoved);
    EXPECT_EQ(workertest::Attributes(GroupDir()) == INVALID_FILE_ATTRIBUTES, c.groupRemoved);
    EXPECT_TRUE(FileExists(DesktopLink("桌面")));

    // Run again with the section back: the removal now finishes.
    Record(c.emptied, c.emptied == std::string("Program") ? "组" : "桌面");
    ASSERT_EQ(Remove(), "");
    EXPECT_TRUE(removalFinished_);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    EXPECT_FALSE(FileExists(GroupLink("组", "甲")));
    EXPECT_FALSE(FileExists(DesktopLink("桌面")));
    testutil::RemoveTree(GroupDir());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMakerKey);
  }
}

// Names from the record are joined to the Start-menu or desktop folder only
// when they are plain names; the others are skipped and the removal goes on.
TEST_F(RemovalTest, NamesThatLeaveTheirFolderAreSkipped) {
  struct Case {
    const char* name;
    const char* section;
    std::string key;
    std::string outside;  // the file the name would reach
  };
  const std::string top = temp_.path();
  const Case cases[] = {
      {"group ..\\", "Program", "..\\桌面", folders_.desktop + "\\甲.lnk"},
      {"group ..", "Program", "..", top + "\\甲.lnk"},
      {"shortcut ..\\", "Programs", "..\\..\\外面", top + "\\外面.lnk"},
      {"shortcut with a slash", "Programs", "../../外面", top + "\\外面.lnk"},
      {"desktop ..\\", "Desktop", "..\\外面", top + "\\外面.lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ini = installDir_ + "UnInstall.ini";
    DeleteFileW(testutil::Wide(ini).c_str());
    Installed();
    // The bad name comes first in its section, where the removal looks.
    const Strings keys = workertest::SectionKeys(ini, c.section);
    ASSERT_TRUE(WritePrivateProfileStringW((c.section ? testutil::Wide(c.section).c_str() : nullptr), nullptr, nullptr,
                                           testutil::Wide(ini).c_str()));
    Record(c.section, c.key);
    for (const std::string& k : keys) Record(c.section, k);
    ASSERT_EQ(workertest::SectionKeys(ini, c.section).front(), c.key);
    WriteFileBytes(c.outside, "not ours");

    ASSERT_EQ(Remove(), "");
    EXPECT_TRUE(removalFinished_);
    EXPECT_TRUE(FileExists(c.outside)) << "a file outside the folders was deleted";
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    if (std::string(c.section) != "Program") {
      // The group's other shortcuts still go.
      EXPECT_FALSE(FileExists(GroupLink("组", "乙")));
    }
    DeleteFileW(testutil::Wide(c.outside).c_str());
    testutil::RemoveTree(GroupDir());
    DeleteFileW(testutil::Wide(DesktopLink("桌面")).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMakerKey);
  }
}

// RegSvr32 /u that fails stops the removal at the server: the shortcuts and
// the keys stay, and the worker says which file.
TEST_F(RemovalTest, AnUnregistrationThatFailsStopsTheRemoval) {
  Installed();
  const std::string server = installDir_ + "CellCtrl5.ocx";
  WriteFileBytes(server, "not a library");
  Registered(server);
  setCheck::MyDelThread worker(setCheck::RemovalParamsOfThisMachine(), removalFinished_);
  removalFinished_ = false;
  ASSERT_TRUE(workertest::RunToEnd(worker));
  EXPECT_NE(workertest::FatalText(worker).find(server), std::string::npos) << workertest::FatalText(worker);
  EXPECT_EQ(worker.StoppedAt(), server);
  EXPECT_FALSE(removalFinished_);
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
  EXPECT_TRUE(FileExists(GroupLink("组", "甲")));
  EXPECT_TRUE(FileExists(DesktopLink("桌面")));
}

// Without ProductKey there is no install directory and so no record of
// this product: an UnInstall.ini in the Windows directory is not ours and
// its shortcuts stay.
TEST_F(RemovalTest, WithoutProductKeyNothingOfTheMachineIsTaken) {
  workertest::RegSetString(HKEY_LOCAL_MACHINE, kSibling, "y", "2");
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string stray = std::string(windows) + "\\UnInstall.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(L"Program", L"别人的组", L"", testutil::Wide(stray).c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Programs", L"别人的", L"", testutil::Wide(stray).c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Desktop", L"别人的", L"", testutil::Wide(stray).c_str()));
  CreateDirectoryW(testutil::Wide(GroupDir("别人的组")).c_str(), nullptr);
  WriteFileBytes(GroupLink("别人的组", "别人的"), "link");
  WriteFileBytes(DesktopLink("别人的"), "link");
  Registered(temp_ / "gone\\CellCtrl5.ocx");

  EXPECT_NE(Remove(), "");
  DeleteFileW(testutil::Wide(stray).c_str());
  EXPECT_FALSE(removalFinished_);
  EXPECT_EQ(removalDir_, "");
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kSibling));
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
  EXPECT_FALSE(removalFinished_);
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
  EXPECT_TRUE(FileExists(DesktopLink("桌面")));
}

// A real install, then its removal: what the one made, the other takes away.
TEST_F(RemovalTest, UndoesWhatTheInstallMade) {
  testutil::SetupFolder folder(workertest::ExeDir());
  workertest::WorkerSession run;
  run.session.tempDir = temp_.path() + "\\";
  run.session.installDir = installDir_;
  run.session.programGroup = "ZKPV 演示系统";
  run.session.version = "V3.2.1";
  run.finished = false;
  workertest::WriteDemoProduct(folder, run.session.tempDir, testutil::ReadFileBytes(workertest::ControlPath()));
  workertest::RecordingPage page;
  workertest::RegSvr32Starts regsvr32;
  const std::string server = installDir_ + "CellCtrl5.ocx";
  {
    setupwork::SetupWorker install = run.Worker(setupwork::Mode::Install, page);
    ASSERT_TRUE(workertest::RunToEnd(install));
    ASSERT_EQ(workertest::FatalText(install), "");
  }
  ASSERT_EQ(workertest::RegString(HKEY_CLASSES_ROOT, kServerKey, ""), server);
  EXPECT_EQ(regsvr32.TakeAll(), Starts{workertest::RegSvr32Starts::Register(server)});
  const std::string group = GroupDir("ZKPV 演示系统");
  ASSERT_TRUE(FileExists(group + "\\使用手册.lnk"));
  ASSERT_TRUE(FileExists(DesktopLink("ZKPV 演示系统")));

  ASSERT_EQ(Remove(), "");
  EXPECT_TRUE(removalFinished_);
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kMakerKey));
  EXPECT_EQ(workertest::Attributes(group), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(FileExists(DesktopLink("ZKPV 演示系统")));
  EXPECT_EQ(regsvr32.TakeAll(), Starts{workertest::RegSvr32Starts::Unregister(server)});
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, kClassKey)) << "RegSvr32 /u did not take the control out";
  EXPECT_TRUE(FileExists(installDir_ + "主程序.exe"));
}

}  // namespace

// uninstall=1: the [files] records are followed only inside the install
// directory, by plain names, through no reparse point; [datafile] files,
// files elsewhere and files nobody listed stay; the uninstaller copy (not
// the running program) goes at once; the folders left empty go bottom-up,
// and the entry with the keys.
TEST_F(RemovalTest, WideRemovalFollowsOnlyRecordsInsideTheInstallDirectory) {
  Installed("组", false);
  const std::string outside = temp_ / "外面\\";
  CreateDirectoryW(testutil::Wide(outside).c_str(), nullptr);
  WriteFileBytes(outside + "victim.txt", "not the product's");
  for (const char* dir : {"子", "子\\深", "数据", "Uninstall"})
    CreateDirectoryW(testutil::Wide(installDir_ + dir).c_str(), nullptr);
  const std::vector<std::string> removed = {installDir_ + "主程序.exe", installDir_ + "子\\深\\a.txt",
                                            installDir_ + "子\\b.txt"};
  for (const std::string& f : removed) WriteFileBytes(f, "installed");
  WriteFileBytes(installDir_ + "数据\\db.dat", "data");
  WriteFileBytes(installDir_ + "用户.txt", "the user's");
  WriteFileBytes(installDir_ + "Uninstall\\Setup.exe", "copy");
  WriteFileBytes(installDir_ + "Uninstall\\initconfig", "packed");
  // A folder inside that counts as a reparse point (a junction would lead
  // out of the install directory): a plain folder that the seam reports as
  // one, so the refusal runs wherever the system can make no link.
  const std::string link = installDir_ + "链接";
  CreateDirectoryW(testutil::Wide(link).c_str(), nullptr);
  WriteFileBytes(link + "\\victim.txt", "behind the link");
  setCheck::SetReparsePointSeamForTests([](const std::string& dir) { return dir.ends_with("\\链接"); });
  for (const std::string& f : removed) Record("files", f);
  const std::vector<std::string> hostile = {installDir_ + "..\\外面\\victim.txt", outside + "victim.txt",
                                            installDir_ + "链接\\victim.txt"};
  for (const std::string& f : hostile) Record("files", f);
  Record("files", installDir_ + "数据\\db.dat");
  Record("datafile", installDir_ + "数据\\db.dat");
  const setupwork::ProductIdentity product;
  workertest::RegSetString(HKEY_LOCAL_MACHINE, product.UninstallEntryKey(), "DisplayName", "x");

  removalFinished_ = false;
  setCheck::MyDelThread worker(
      {.systemDir = win::SystemDir(), .product = product, .wide = true, .program = temp_ / "elsewhere.exe"},
      removalFinished_);
  ASSERT_TRUE(workertest::RunToEnd(worker));
  setCheck::SetReparsePointSeamForTests(nullptr);
  ASSERT_EQ(workertest::FatalText(worker), "");
  EXPECT_TRUE(removalFinished_);
  const setCheck::RemovalReport& report = worker.report();

  EXPECT_EQ(testutil::ReadFileBytes(outside + "victim.txt"), "not the product's");
  EXPECT_EQ(testutil::ReadFileBytes(link + "\\victim.txt"), "behind the link");
  std::string refused;
  for (const std::string& r : report.refused) refused += r + "\n";
  EXPECT_EQ(report.refused.size(), 3u) << refused;
  EXPECT_NE(refused.find(link + "\\victim.txt: through the reparse point " + link), std::string::npos) << refused;
  for (const std::string& r : report.refused) EXPECT_EQ(r.find("victim.txt"), r.rfind("victim.txt")) << r;
  for (const std::string& f : removed) EXPECT_FALSE(win::PathExists(f)) << f;
  EXPECT_EQ(report.removed, 3);
  EXPECT_TRUE(report.inUse.empty());
  EXPECT_TRUE(report.scheduled.empty()) << "the copy does not run: it goes at once";
  EXPECT_FALSE(win::PathExists(installDir_ + "子")) << "emptied folders go, bottom-up";
  EXPECT_FALSE(win::PathExists(installDir_ + "Uninstall"));
  EXPECT_FALSE(win::PathExists(installDir_ + "UnInstall.ini"));
  EXPECT_EQ(testutil::ReadFileBytes(installDir_ + "数据\\db.dat"), "data");
  EXPECT_EQ(testutil::ReadFileBytes(installDir_ + "用户.txt"), "the user's");
  EXPECT_EQ(report.remains, installDir_);
  EXPECT_NE(report.Summary().find("用户.txt"), std::string::npos) << report.Summary();
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, product.UninstallEntryKey()));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

// The same refusal through a directory link that the system makes, where it
// can make one (Wine 8 cannot: skipped there, never counted as passed).
TEST_F(RemovalTest, WideRemovalDoesNotFollowADirectoryLink) {
  Installed("组", false);
  const std::string outside = temp_ / "外面";
  CreateDirectoryW(testutil::Wide(outside).c_str(), nullptr);
  WriteFileBytes(outside + "\\victim.txt", "not the product's");
  const std::string link = installDir_ + "链接";
  // (Tried with a relative target too: Wine resolves some forms and not others.)
  bool linked = false;
  for (const std::string& target : {outside, std::string("..\\外面")}) {
    RemoveDirectoryW(testutil::Wide(link).c_str());
    const DWORD a =
        CreateSymbolicLinkW(testutil::Wide(link).c_str(), testutil::Wide(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)
            ? workertest::Attributes(link)
            : INVALID_FILE_ATTRIBUTES;
    linked =
        a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && win::FileExists(link + "\\victim.txt");
    if (linked) break;
  }
  if (!linked) GTEST_SKIP() << "no directory link can be made here";
  Record("files", link + "\\victim.txt");
  const setupwork::ProductIdentity product;
  setCheck::MyDelThread worker(
      {.systemDir = win::SystemDir(), .product = product, .wide = true, .program = temp_ / "elsewhere.exe"},
      removalFinished_);
  ASSERT_TRUE(workertest::RunToEnd(worker));
  RemoveDirectoryW(testutil::Wide(link).c_str());
  ASSERT_EQ(workertest::FatalText(worker), "");
  EXPECT_EQ(testutil::ReadFileBytes(outside + "\\victim.txt"), "not the product's");
  ASSERT_EQ(worker.report().refused.size(), 1u);
  EXPECT_NE(worker.report().refused[0].find("through the reparse point"), std::string::npos)
      << worker.report().refused[0];
}
