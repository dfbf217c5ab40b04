// The upgrade path end to end: maintenance window, upgrade wizard, quit
// question and removal, the real Setup.exe driven through its windows and
// the outcome checked from outside the program.
#include "e2e_util.h"
#include "maintenance/setCheck.h"
#include "wizard/infofrm2.h"
#include "upgrade/modifyFrm.h"
#include "win/files.h"
#include "win/registry.h"

#include <gtest/gtest.h>

namespace {

namespace sc = setCheck;
namespace mf = modifyFrm;
namespace q = infofrm2;

const std::string kInstallDir = "C:\\测试产品\\";

class Upgrade : public e2e::SetupTest {
 protected:
  // An installed product and a started setup, up to the maintenance window.
  void StartInstalled(int extraFiles = 0, const std::string& ldir = kInstallDir, const std::string& lver = "V1.0",
                      const std::string& arguments = {}) {
    e2e::CreateProductKey(ldir, lver);
    e2e::MakeProduct(folder_, extraFiles);
    process_ = folder_.Start(arguments);
    check_ = WaitForm("Tsyscheck", e2e::kStartMs);  // the prefix's first window
  }
  // The wizard, reached with Next from the maintenance window.
  HWND OpenWizard() {
    Press(check_, sc::SpeedButton2);
    return WaitForm("Tfrmmodify");
  }
  // Next through the wizard's pages to the end of the upgrade, and 完成.
  void FinishWizard(HWND wiz) {
    Press(wiz, mf::SpeedButton2);
    WaitShown(wiz, mf::P3);
    Press(wiz, mf::SpeedButton2);
    WaitShown(wiz, mf::P5, 60000);
    Press(wiz, mf::SpeedButton2);
  }
  // Back, Next and Cancel.
  static std::string Buttons(HWND wiz, const std::string& expected) {
    return Enabled(wiz, {mf::SpeedButton3, mf::SpeedButton2, mf::SpeedButton1}, expected);
  }
  // Opens the quit question with Cancel and answers it with continue.
  void CancelThenContinue(HWND wiz) {
    Press(wiz, mf::SpeedButton1);
    HWND quit = WaitForm("Tfrminfo2");
    EXPECT_EQ(uiauto::GetText(quit), "提示");
    EXPECT_EQ(uiauto::GetText(Ctl(quit, q::Label3)), "    要结束操作吗？继续操作，点击“继续”；否则请点击“退出”。");
    EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(quit) == Ctl(quit, q::BitBtn1); }, 3000));
    Press(quit, q::BitBtn1);
    ASSERT_TRUE(uiauto::WaitWindowGone(quit, e2e::kWaitMs));
  }

  // As shipped the removal choice is hidden; the test shows, enables and
  // checks it.
  void ChooseRemoval() {
    HWND del = Ctl(check_, sc::radio_del);
    ShowWindow(del, SW_SHOW);
    EnableWindow(del, TRUE);
    ASSERT_TRUE(uiauto::SetCheck(del, true));
    ASSERT_EQ(uiauto::GetCheck(Ctl(check_, sc::radio_modify)), BST_UNCHECKED);
  }

  HWND check_ = nullptr;
};

TEST_F(Upgrade, WholeUpgradeThroughEveryPage) {
  StartInstalled();
  // The maintenance window as shipped: upgrade chosen, removal hidden.
  EXPECT_EQ(uiauto::GetText(Ctl(check_, sc::Label3)), "您的电脑中已经安装了此应用程序,可以进行升级.");
  EXPECT_EQ(uiauto::GetCheck(Ctl(check_, sc::radio_modify)), BST_CHECKED);
  EXPECT_FALSE(uiauto::IsVisible(Ctl(check_, sc::radio_del)));
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(check_) == Ctl(check_, sc::SpeedButton2); }, 3000));

  HWND wiz = OpenWizard();
  EXPECT_EQ(uiauto::GetText(wiz), e2e::kProductCaption);
  EXPECT_TRUE(Shown(wiz, mf::P2));
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, mf::LBDir)), kInstallDir);  // LDIR as stored
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, mf::LBSize)), "1.5 MB");
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, mf::GroupBox1)), "程序目录");
  ExpectFreeSpaceOf(uiauto::GetText(Ctl(wiz, mf::LbLeft)), kInstallDir);
  EXPECT_EQ(Buttons(wiz, "011"), "011");

  Press(wiz, mf::SpeedButton2);
  WaitShown(wiz, mf::P3);
  EXPECT_FALSE(Shown(wiz, mf::P2));
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, mf::LbThird)), e2e::kProductCaption);
  EXPECT_EQ(Buttons(wiz, "111"), "111");
  // Back returns to the directory page and disables itself.
  Press(wiz, mf::SpeedButton3);
  WaitShown(wiz, mf::P2);
  EXPECT_EQ(Buttons(wiz, "011"), "011");
  Press(wiz, mf::SpeedButton2);
  WaitShown(wiz, mf::P3);
  Press(wiz, mf::SpeedButton2);

  WaitShown(wiz, mf::P5, 60000);  // the upgrade finishes
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, mf::LbFive)), "“测试产品”已经完成。");
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, mf::SpeedButton2)), "完成(&F)");
  EXPECT_EQ(Buttons(wiz, "010"), "010");
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(wiz) == Ctl(wiz, mf::SpeedButton2); }, 3000));
  Press(wiz, mf::SpeedButton2);
  ExpectEnded(0);
  EXPECT_TRUE(e2e::RunFolders().empty()) << "the run's folder was left behind";

  // What the upgrade left on the machine.
  for (const char* f : {"主程序.exe", "CellCtrl5.ocx", "配置.ini", "帮助\\手册.txt", "说明.txt", "UnInstall.ini"})
    EXPECT_TRUE(win::FileExists(kInstallDir + f)) << f;
  std::string reg = e2e::RegQuery("HKLM\\SOFTWARE\\Talvenor\\ZKPV");
  EXPECT_NE(reg.find(kInstallDir), std::string::npos) << reg;
  EXPECT_NE(reg.find("V2.0"), std::string::npos) << reg;
  std::string group = e2e::ShellFolder("Programs") + "\\" + e2e::kProductGroup;
  EXPECT_TRUE(win::FileExists(group + "\\测试产品.lnk"));
  EXPECT_TRUE(win::FileExists(e2e::ShellFolder("Desktop") + "\\测试产品.lnk"));
}

TEST_F(Upgrade, QuitQuestionKeepsThePageOrEndsTheProgram) {
  StartInstalled();
  // From the maintenance window itself.
  Press(check_, sc::SpeedButton1);
  HWND quit = WaitForm("Tfrminfo2");
  Press(quit, q::BitBtn1);
  ASSERT_TRUE(uiauto::WaitWindowGone(quit, e2e::kWaitMs));
  EXPECT_TRUE(uiauto::IsVisible(check_));

  HWND wiz = OpenWizard();
  CancelThenContinue(wiz);
  EXPECT_TRUE(Shown(wiz, mf::P2));
  EXPECT_EQ(Buttons(wiz, "011"), "011");
  Press(wiz, mf::SpeedButton2);
  WaitShown(wiz, mf::P3);
  CancelThenContinue(wiz);
  EXPECT_TRUE(Shown(wiz, mf::P3));
  EXPECT_EQ(Buttons(wiz, "111"), "111");

  // The close box asks too; Enter on the question continues.
  ASSERT_TRUE(uiauto::PostSysClose(wiz));
  quit = WaitForm("Tfrminfo2");
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(quit) == Ctl(quit, q::BitBtn1); }, 3000));
  ASSERT_TRUE(uiauto::SendKey(quit, VK_RETURN));
  ASSERT_TRUE(uiauto::WaitWindowGone(quit, e2e::kWaitMs));
  EXPECT_TRUE(Shown(wiz, mf::P3));

  // Quit ends the whole program: wizard, maintenance and background window.
  Press(wiz, mf::SpeedButton1);
  quit = WaitForm("Tfrminfo2");
  Press(quit, q::BitBtn2);
  ExpectEnded(6);
  EXPECT_TRUE(e2e::RunFolders().empty()) << "the run's folder was left behind";
  EXPECT_FALSE(win::FileExists(kInstallDir + "主程序.exe")) << "nothing was installed";
}

TEST_F(Upgrade, WorkerHeldWhileTheQuestionIsOpen) {
  StartInstalled(3000);
  HWND wiz = OpenWizard();
  Press(wiz, mf::SpeedButton2);
  Press(wiz, mf::SpeedButton2);
  HWND file = Ctl(wiz, mf::LbFileName);
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(file).find("extra") != std::string::npos; }, 60000));
  EXPECT_EQ(Buttons(wiz, "001"), "001");

  HWND quit = HoldWorkerWithTheQuestion(wiz, "Tfrminfo2", mf::P5);
  ASSERT_FALSE(HasFailure());
  const std::string held = uiauto::GetText(file);

  Press(quit, q::BitBtn1);
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(file) != held || Shown(wiz, mf::P5); }, 30000));
  WaitShown(wiz, mf::P5, 120000);
  // The close box on the finished page ends the program without a question.
  ASSERT_TRUE(uiauto::PostSysClose(wiz));
  ExpectEnded(0);
  EXPECT_TRUE(win::FileExists(kInstallDir + "extra2999.dat"));
}

// Cancel once the worker has set its done flag asks nothing, also before
// the window's next poll shows the finished page (the button is enabled
// until then). The click reaches the window's handler as the button's
// notification, which the handler gets whatever the button's state.
TEST_F(Upgrade, CancelAfterTheWorkEndsAsksNothing) {
  StartInstalled();
  HWND wiz = OpenWizard();
  Press(wiz, mf::SpeedButton2);
  WaitShown(wiz, mf::P3);
  Press(wiz, mf::SpeedButton2);
  WaitShown(wiz, mf::P5, 60000);
  HWND cancel = Ctl(wiz, mf::SpeedButton1);
  ASSERT_TRUE(
      PostMessageA(wiz, WM_COMMAND, MAKEWPARAM(mf::SpeedButton1, BN_CLICKED), reinterpret_cast<LPARAM>(cancel)));
  EXPECT_TRUE(testutil::HoldsFor(5, 100, [&] {
    return uiauto::FindTopWindow({.className = "Tfrminfo2", .processId = process_.id()}) == nullptr &&
           !process_.WaitForExit(0);
  })) << "the finished run asked the quit question or ended";
  Press(wiz, mf::SpeedButton2);
  ExpectEnded(0);
}

TEST_F(Upgrade, FailedRunSaysWhereAndStaysOnTheProgressPage) {
  // An older program file, which the first package replaces.
  win::CreateDirTree(kInstallDir);
  const std::string old = "MZ older program\r\n" + std::string(3000, 'o');
  testutil::WriteFileBytes(kInstallDir + "主程序.exe", old);
  StartInstalled();
  DeleteFileW(testutil::Wide((folder_ / "帮助.pak")).c_str());  // the second package is missing
  HWND wiz = OpenWizard();
  Press(wiz, mf::SpeedButton2);
  WaitShown(wiz, mf::P3);
  Press(wiz, mf::SpeedButton2);
  HWND file = Ctl(wiz, mf::LbFileName);
  const std::string stopped = "升级未完成，出错位置：";
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(file).rfind(stopped, 0) == 0; }, 30000))
      << uiauto::GetText(file);
  EXPECT_NE(uiauto::GetText(file).find("帮助.pak"), std::string::npos) << uiauto::GetText(file);
  // No finished page: only the quit question leads on.
  EXPECT_TRUE(testutil::HoldsFor(12, 100, [&] { return Shown(wiz, mf::P4); }));
  EXPECT_EQ(Buttons(wiz, "001"), "001");
  // The outcome's line follows the label's text.
  HWND outcome = Ctl(wiz, wizard::LbOutcome);
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(outcome) == "已恢复原来的版本。"; }, e2e::kWaitMs))
      << uiauto::GetText(outcome);
  EXPECT_EQ(testutil::ReadFileBytes(kInstallDir + "主程序.exe"), old) << "the first package's files are undone";
  EXPECT_FALSE(win::FileExists(kInstallDir + "CellCtrl5.ocx")) << "the first package's files are undone";
  std::string reg = e2e::RegQuery("HKLM\\SOFTWARE\\Talvenor\\ZKPV");
  EXPECT_NE(reg.find("V1.0"), std::string::npos) << "LVER keeps its old value: " << reg;
  Press(wiz, mf::SpeedButton1);
  HWND quit = WaitForm("Tfrminfo2");
  Press(quit, q::BitBtn2);
  ExpectEnded(3);  // a package file is missing: the setup folder's fault
}

TEST_F(Upgrade, RemovalBranchWhenEnabled) {
  // What an earlier install left: its record and its shortcuts.
  win::CreateDirTree(kInstallDir);
  std::string group = e2e::ShellFolder("Programs") + "\\" + e2e::kProductGroup;
  std::string groupLink = group + "\\测试产品.lnk", desktopLink = e2e::ShellFolder("Desktop") + "\\测试产品.lnk";
  win::CreateDirTree(group);
  testutil::WriteFileBytes(groupLink, "link");
  testutil::WriteFileBytes(desktopLink, "link");
  testutil::WriteFileBytes(
      kInstallDir + "UnInstall.ini",
      testutil::Gbk("[Program]\r\n测试产品组=\r\n[Programs]\r\n测试产品=\r\n[Desktop]\r\n测试产品=\r\n"));
  StartInstalled();
  ChooseRemoval();
  Press(check_, sc::SpeedButton2);
  WaitShown(check_, sc::Panel3);
  EXPECT_EQ(uiauto::GetText(Ctl(check_, sc::Label2)), "确认执行操作，请按“下一步”继续...");
  // The confirmation: Cancel keeps the page, and the next press asks again.
  Press(check_, sc::SpeedButton2);
  auto box = e2e::WaitMessageBox(process_);
  EXPECT_EQ(box.caption, "提示");
  EXPECT_EQ(box.text, "您确定要卸载程序吗？");
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDCANCEL));
  ASSERT_TRUE(uiauto::WaitWindowGone(box.hwnd, e2e::kWaitMs));
  EXPECT_TRUE(Shown(check_, sc::Panel3));
  Press(check_, sc::SpeedButton2);
  box = e2e::WaitMessageBox(process_);
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDOK));

  WaitShown(check_, sc::Panel4, 30000);
  EXPECT_EQ(uiauto::GetText(Ctl(check_, sc::Label5)), "程序“”已经成功卸载！请点击完成结束操作。");
  EXPECT_EQ(uiauto::GetText(Ctl(check_, sc::SpeedButton1)), "完成(&F)");
  EXPECT_FALSE(uiauto::IsEnabled(Ctl(check_, sc::SpeedButton2)));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor"));
  EXPECT_FALSE(win::PathExists(groupLink));
  EXPECT_FALSE(win::PathExists(group)) << "the empty group folder goes too";
  EXPECT_FALSE(win::PathExists(desktopLink));
  EXPECT_TRUE(win::FileExists(kInstallDir + "UnInstall.ini")) << "the removal deletes no installed file";
  // The work is over: Finish ends the program without a question.
  Press(check_, sc::SpeedButton1);
  ExpectEnded(0);  // the removal was done
  EXPECT_EQ(uiauto::FindTopWindow({.className = "Tfrminfo2", .processId = process_.id()}), nullptr);
}

// A removal that ends on an error says so and where, instead of "please
// wait" for ever; its keys stay (they go last),
// and 完成 then ends the program, as after a removal.
TEST_F(Upgrade, RemovalThatStopsSaysWhere) {
  win::CreateDirTree(kInstallDir);
  std::string group = e2e::ShellFolder("Programs") + "\\" + e2e::kProductGroup;
  std::string desktopLink = e2e::ShellFolder("Desktop") + "\\测试产品.lnk";
  win::CreateDirTree(group);
  testutil::WriteFileBytes(group + "\\测试产品.lnk", "link");
  testutil::WriteFileBytes(desktopLink, "link");
  // No [Desktop] record: the removal stops at the record.
  testutil::WriteFileBytes(kInstallDir + "UnInstall.ini",
                           testutil::Gbk("[Program]\r\n测试产品组=\r\n[Programs]\r\n测试产品=\r\n"));
  StartInstalled();
  ChooseRemoval();
  Press(check_, sc::SpeedButton2);
  WaitShown(check_, sc::Panel3);
  Press(check_, sc::SpeedButton2);
  auto box = e2e::WaitMessageBox(process_);
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDOK));

  HWND label = Ctl(check_, sc::Label2);
  const std::string stopped = std::string("卸载未完成，出错位置：") + kInstallDir + "UnInstall.ini";
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(label) == stopped; }, 30000)) << uiauto::GetText(label);
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(Ctl(check_, sc::SpeedButton1)) == "完成(&F)"; }, 3000));
  EXPECT_FALSE(Shown(check_, sc::Panel4)) << "not the page of a removal that succeeded";
  EXPECT_FALSE(uiauto::IsEnabled(Ctl(check_, sc::SpeedButton2)));
  EXPECT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV")) << "the keys go last";
  EXPECT_TRUE(win::PathExists(desktopLink));
  Press(check_, sc::SpeedButton1);
  ExpectEnded(7);  // a removal that stopped part-way
}

// LDIR as stored: on another drive, or edited by hand without its final
// backslash. The upgrade works inside that folder, not beside it, and the
// free space is the folder's drive's.
struct StoredDir {
  const char* name;
  std::string ldir;
  std::string dir;  // as the wizard shows it and the upgrade uses it
};
void PrintTo(const StoredDir& c, std::ostream* os) { *os << c.name; }

class UpgradeInto : public Upgrade, public ::testing::WithParamInterface<StoredDir> {};

TEST_P(UpgradeInto, TheStoredDirectory) {
  const StoredDir& c = GetParam();
  win::CreateDirTree(c.dir.substr(0, c.dir.rfind('\\', c.dir.size() - 2)));
  StartInstalled(0, c.ldir);
  HWND wiz = OpenWizard();
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, mf::LBDir)), c.dir);
  ExpectFreeSpaceOf(uiauto::GetText(Ctl(wiz, mf::LbLeft)), c.dir);
  Press(wiz, mf::SpeedButton2);
  Press(wiz, mf::SpeedButton2);
  WaitShown(wiz, mf::P5, 60000);
  Press(wiz, mf::SpeedButton2);
  ExpectEnded(0);
  EXPECT_TRUE(win::FileExists(c.dir + "UnInstall.ini"));
  EXPECT_TRUE(win::FileExists(c.dir + "主程序.exe"));
  EXPECT_FALSE(win::PathExists(c.dir.substr(0, c.dir.size() - 1) + "UnInstall.ini"));
}

INSTANTIATE_TEST_SUITE_P(Ldir, UpgradeInto,
                         ::testing::Values(StoredDir{"OnAnotherDrive", "D:\\Apps\\测试产品\\", "D:\\Apps\\测试产品\\"},
                                           StoredDir{"WithoutItsFinalBackslash", "C:\\测试产品", "C:\\测试产品\\"}),
                         [](const auto& info) { return std::string(info.param.name); });

// This setup is V2.0; V10.0 is later as a number, earlier as text.
std::string InstalledVersion() {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV", KEY_READ) == ERROR_SUCCESS) (void)k.ReadString("LVER", v);
  return v;
}

// An older setup over a newer version asks before Next opens the wizard:
// No ends with 8 and changes nothing, Yes goes on with the upgrade.
TEST_F(Upgrade, AnOlderVersionOverANewerOneIsAskedAbout) {
  struct Answer {
    int button;
    DWORD code;
    const char* lver;
  };
  for (const Answer a : {Answer{IDNO, 8, "V10.0"}, Answer{IDYES, 0, "V2.0"}}) {
    SCOPED_TRACE(a.button == IDNO ? "No" : "Yes");
    e2e::ResetMachine();
    StartInstalled(0, kInstallDir, "V10.0");
    EXPECT_EQ(uiauto::GetText(Ctl(check_, sc::Label3)), "已安装的版本：V10.0，本安装程序的版本：V2.0。");
    Press(check_, sc::SpeedButton2);
    const uiauto::MessageBoxInfo box = e2e::WaitMessageBox(process_);
    EXPECT_EQ(box.text, "已安装的版本（V10.0）比本安装程序的版本（V2.0）新。仍要安装旧版本吗？");
    EXPECT_EQ(uiauto::FindTopWindow({.className = "Tfrmmodify", .processId = process_.id()}), nullptr);
    ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, a.button));
    if (a.button == IDYES) {
      FinishWizard(WaitForm("Tfrmmodify"));
    }
    ExpectEnded(a.code);
    EXPECT_EQ(InstalledVersion(), a.lver);
    EXPECT_EQ(win::FileExists(kInstallDir + "主程序.exe"), a.button == IDYES);
  }
}

// The same version again is a repair, and /ALLOWDOWNGRADE was told before:
// Next opens the wizard with no question.
TEST_F(Upgrade, NoQuestionForARepairOrAnAllowedDowngrade) {
  struct Start {
    const char* lver;
    const char* arguments;
    const char* label;
  };
  for (const Start s : {Start{"v2", "", "您的电脑中已经安装了此应用程序,可以进行升级."},
                        Start{"V10.0", "/AllowDowngrade", "您的电脑中已经安装了此应用程序,可以进行升级."}}) {
    SCOPED_TRACE(std::string(s.lver) + " " + s.arguments);
    e2e::ResetMachine();
    StartInstalled(0, kInstallDir, s.lver, s.arguments);
    EXPECT_EQ(uiauto::GetText(Ctl(check_, sc::Label3)), s.label);
    HWND wiz = OpenWizard();
    EXPECT_EQ(uiauto::FindMessageBox(process_.id()), nullptr);
    FinishWizard(wiz);
    ExpectEnded(0);
    EXPECT_EQ(InstalledVersion(), "V2.0");
  }
}

}  // namespace
