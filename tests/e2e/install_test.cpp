// The install path end to end: Setup.exe /install, the install wizard, the
// directory chooser, and the normal start that then finds the product.
#include "e2e_util.h"
#include "install/Dirfrm.h"
#include "install/SetFrm.h"
#include "maintenance/setCheck.h"
#include "install/infofrm.h"
#include "upgrade/modifyFrm.h"
#include "win/files.h"
#include "win/registry.h"

#include <gtest/gtest.h>

namespace {

namespace sf = SetFrm;
namespace df = Dirfrm;
namespace q = infofrm;

class Install : public e2e::SetupTest {
 protected:
  HWND StartInstall(int extraFiles = 0, const std::string& productFolder = "TestProd",
                    const std::string& arguments = "/install") {
    e2e::MakeProduct(folder_, extraFiles, productFolder);
    process_ = folder_.Start(arguments);
    e2e::WaitMainWindow(process_);
    return WaitForm("TFrmSet");
  }
  static std::string Buttons(HWND wiz, const std::string& expected) {
    return Enabled(wiz, {sf::SpeedButton3, sf::SpeedButton2, sf::SpeedButton1}, expected);
  }
  void Next(HWND wiz, int page) {
    Press(wiz, sf::SpeedButton2);
    WaitShown(wiz, page);
  }
  // The chooser's drive list, as its entries read.
  static std::vector<std::string> Drives(HWND chooser) {
    HWND combo = Ctl(chooser, df::DriveCom);
    std::vector<std::string> out;
    int n = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      wchar_t buf[MAX_PATH] = {};
      SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
      out.push_back(testutil::Utf8(buf));
    }
    return out;
  }
  // A user picks drive `letter` in the drive list.
  static void PickDrive(HWND chooser, char letter) {
    auto drives = Drives(chooser);
    HWND combo = Ctl(chooser, df::DriveCom);
    for (int i = 0; i < static_cast<int>(drives.size()); ++i) {
      if (toupper(static_cast<unsigned char>(drives[i][0])) == letter) {
        SendMessageW(combo, CB_SETCURSEL, i, 0);
        PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(df::DriveCom, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
        return;
      }
    }
    ADD_FAILURE() << "drive " << letter << " not listed";
  }
  // A user double-clicks the entry that reads `name` in the directory list.
  static void DoubleClickEntry(HWND chooser, const std::string& name) {
    HWND list = Ctl(chooser, df::DirLsb);
    int i = static_cast<int>(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(testutil::Wide(name).c_str())));
    ASSERT_GE(i, 0) << name;
    SendMessageW(list, LB_SETCURSEL, i, 0);
    PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(df::DirLsb, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
  }
  static void WaitEdit(HWND chooser, const std::string& text) {
    EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(Ctl(chooser, df::Edit1)) == text; }, e2e::kWaitMs))
        << uiauto::GetText(Ctl(chooser, df::Edit1)) << " instead of " << text;
  }
};

TEST_F(Install, FreshInstallThenTheNormalStartUpgradesIt) {
  // The product folder is two levels below an existing directory.
  HWND wiz = StartInstall(0, "Vendor\\TestProd");
  const std::string dir = "C:\\Program Files\\Vendor\\TestProd\\";
  EXPECT_EQ(uiauto::GetText(wiz), "安装 测试产品");
  WaitShown(wiz, sf::P1);
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::LBFirst)),
            "欢迎使用“测试产品”安装程序\r\r本程序将安装“测试产品”到您的计算机中。");
  EXPECT_EQ(Buttons(wiz, "011"), "011");
  Next(wiz, sf::P2);
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::LbDirSetup)), "安装程序将安装“测试产品”到下面的目录。");
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::LBDir)), dir);
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::GroupBox1)), "目标目录");
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::LBSize)), "1.5 MB");
  ExpectFreeSpaceOf(uiauto::GetText(Ctl(wiz, sf::LbLeft)), dir);
  EXPECT_EQ(Buttons(wiz, "111"), "111");
  // Back to the welcome page puts the focus on Next.
  Press(wiz, sf::SpeedButton3);
  WaitShown(wiz, sf::P1);
  EXPECT_EQ(Buttons(wiz, "011"), "011");
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(wiz) == Ctl(wiz, sf::SpeedButton2); }, 3000));
  Next(wiz, sf::P2);
  Next(wiz, sf::P3);
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::LbThird)), "现在准备安装“测试产品”");
  Press(wiz, sf::SpeedButton3);
  WaitShown(wiz, sf::P2);
  EXPECT_EQ(Buttons(wiz, "111"), "111");
  Next(wiz, sf::P3);
  Press(wiz, sf::SpeedButton2);
  WaitShown(wiz, sf::P5, 60000);
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::LbFive)), "“测试产品”已经安装到您的系统中。");
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::SpeedButton2)), "完成(&F)");
  EXPECT_EQ(Buttons(wiz, "010"), "010");
  Press(wiz, sf::SpeedButton2);
  ExpectEnded(0);

  for (const char* f : {"主程序.exe", "CellCtrl5.ocx", "帮助\\手册.txt", "说明.txt", "UnInstall.ini"})
    EXPECT_TRUE(win::FileExists(dir + f)) << f;
  std::string reg = e2e::RegQuery("HKLM\\SOFTWARE\\Talvenor\\ZKPV");
  EXPECT_NE(reg.find(dir), std::string::npos) << reg;

  // The same setup without arguments now finds the product and upgrades it.
  process_ = folder_.Start();
  HWND check = WaitForm("Tsyscheck");
  Press(check, setCheck::SpeedButton2);
  HWND up = WaitForm("Tfrmmodify");
  EXPECT_EQ(uiauto::GetText(Ctl(up, modifyFrm::LBDir)), dir);
  Press(up, modifyFrm::SpeedButton2);
  WaitShown(up, modifyFrm::P3);
  Press(up, modifyFrm::SpeedButton2);
  WaitShown(up, modifyFrm::P5, 60000);
  Press(up, modifyFrm::SpeedButton2);
  ExpectEnded(0);
}

TEST_F(Install, BrowseChoosesAnotherDriveAndFolder) {
  win::CreateDirTree("D:\\Apps\\Old");
  HWND wiz = StartInstall();
  const std::string start = uiauto::GetText(Ctl(wiz, sf::LBDir));
  Next(wiz, sf::P2);
  Press(wiz, sf::Button1);
  HWND chooser = WaitForm("TFDir");
  EXPECT_EQ(uiauto::GetText(chooser), "选择安装路径");
  WaitEdit(chooser, start);  // InstallDir unchanged, whatever the lists did
  // Neither the CD-ROM drive E: nor the removable drive F: is offered.
  std::string letters;
  for (const auto& d : Drives(chooser)) letters += d[0];
  EXPECT_NE(letters.find('c'), std::string::npos) << letters;
  EXPECT_NE(letters.find('d'), std::string::npos) << letters;
  EXPECT_EQ(letters.find('e'), std::string::npos) << letters;
  EXPECT_EQ(letters.find('f'), std::string::npos) << letters;

  PickDrive(chooser, 'D');
  WaitEdit(chooser, "D:\\TestProd\\");  // the root's proposal
  DoubleClickEntry(chooser, "Apps");
  WaitEdit(chooser, "D:\\Apps\\TestProd\\");
  // Double-clicking the current directory proposes a folder inside it.
  DoubleClickEntry(chooser, "Apps");
  WaitEdit(chooser, "D:\\Apps\\TestProd\\");
  // Enter opens the selected entry.
  HWND list = Ctl(chooser, df::DirLsb);
  int old = static_cast<int>(
      SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"Old")));
  ASSERT_GE(old, 0);
  SendMessageW(list, LB_SETCURSEL, old, 0);
  PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(list, WM_KEYUP, VK_RETURN, 0);
  WaitEdit(chooser, "D:\\Apps\\Old\\TestProd\\");
  DoubleClickEntry(chooser, "Apps");
  WaitEdit(chooser, "D:\\Apps\\TestProd\\");

  Press(chooser, df::BitBtn1);
  ASSERT_TRUE(uiauto::WaitWindowGone(chooser, e2e::kWaitMs));
  EXPECT_TRUE(
      testutil::WaitUntil([&] { return uiauto::GetText(Ctl(wiz, sf::LBDir)) == "D:\\Apps\\TestProd\\"; }, 3000));
  ExpectFreeSpaceOf(uiauto::GetText(Ctl(wiz, sf::LbLeft)), "D:");

  // Browse again: starts where InstallDir is; Cancel changes nothing.
  Press(wiz, sf::Button1);
  chooser = WaitForm("TFDir");
  WaitEdit(chooser, "D:\\Apps\\TestProd\\");
  PickDrive(chooser, 'C');
  WaitEdit(chooser, "C:\\TestProd\\");
  ASSERT_TRUE(uiauto::PostSysClose(chooser));
  ASSERT_TRUE(uiauto::WaitWindowGone(chooser, e2e::kWaitMs));
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::LBDir)), "D:\\Apps\\TestProd\\");

  Next(wiz, sf::P3);
  Press(wiz, sf::SpeedButton2);
  WaitShown(wiz, sf::P5, 60000);
  // The close box on the finished page ends the program without a question.
  ASSERT_TRUE(uiauto::PostSysClose(wiz));
  ExpectEnded(0);
  EXPECT_TRUE(win::FileExists("D:\\Apps\\TestProd\\主程序.exe"));
}

// Folders whose names end in a character whose second byte is 0x5C ("淺"):
// opened in the chooser, and the chooser started in one, they keep their
// whole name. Tab goes through the chooser's controls in their table order.
TEST_F(Install, ChooserKeepsA0x5CCharacterAndTabsInOrder) {
  win::CreateDirTree("D:\\淺\\子");
  HWND wiz = StartInstall(0, "淺");
  Next(wiz, sf::P2);
  Press(wiz, sf::Button1);
  HWND chooser = WaitForm("TFDir");
  WaitEdit(chooser, uiauto::GetText(Ctl(wiz, sf::LBDir)));

  // Tab from the drive list, which has the focus when the dialog opens.
  ASSERT_TRUE(uiauto::WaitForFocus(chooser, e2e::kWaitMs).has_value());
  EXPECT_EQ(uiauto::GetFocused(chooser), Ctl(chooser, df::DriveCom));
  for (int id : {df::DirLsb, df::Edit1, df::BitBtn2, df::BitBtn1, df::DriveCom}) {
    ASSERT_TRUE(uiauto::SendKey(chooser, VK_TAB));
    EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(chooser) == Ctl(chooser, id); }, 3000))
        << "control " << id << " should follow";
  }

  PickDrive(chooser, 'D');
  WaitEdit(chooser, "D:\\淺\\");
  DoubleClickEntry(chooser, "淺");
  WaitEdit(chooser, "D:\\淺\\淺\\");
  HWND list = Ctl(chooser, df::DirLsb);
  EXPECT_GE(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"子")), 0)
      << "the list shows the folder's own subfolders";
  DoubleClickEntry(chooser, "d:\\");
  WaitEdit(chooser, "D:\\淺\\");
  Press(chooser, df::BitBtn1);
  ASSERT_TRUE(uiauto::WaitWindowGone(chooser, e2e::kWaitMs));
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(Ctl(wiz, sf::LBDir)) == "D:\\淺\\"; }, 3000));

  // Browse again: the chooser starts in the existing folder D:\淺.
  Press(wiz, sf::Button1);
  chooser = WaitForm("TFDir");
  WaitEdit(chooser, "D:\\淺\\");
  list = Ctl(chooser, df::DirLsb);
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        return SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"子")) >= 0;
      },
      3000));
  DoubleClickEntry(chooser, "子");
  WaitEdit(chooser, "D:\\淺\\子\\淺\\");
  Press(chooser, df::BitBtn2);
  ASSERT_TRUE(uiauto::WaitWindowGone(chooser, e2e::kWaitMs));
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, sf::LBDir)), "D:\\淺\\");
  process_.Terminate(0);
}

TEST_F(Install, QuitQuestionOnEveryPageAndAHeldWorker) {
  const std::string dir = "C:\\Program Files\\TestProd";
  const testutil::TreeState before = e2e::MachineState(dir);
  testutil::TempDir logDir;
  const std::string log = logDir / "setup.log";
  HWND wiz = StartInstall(3000, "TestProd", "/install /LOG=\"" + log + "\"");
  auto continueFrom = [&](int page) {
    Press(wiz, sf::SpeedButton1);
    HWND quit = WaitForm("TFrmInfo");
    EXPECT_EQ(uiauto::GetText(Ctl(quit, q::Label3)),
              "    安装还没有完成! 继续安装，请单击“继续”；退出安装，请单击“退出安装”。");
    EXPECT_EQ(uiauto::GetText(Ctl(quit, q::BitBtn2)), "退出安装(&X)");
    Press(quit, q::BitBtn1);
    ASSERT_TRUE(uiauto::WaitWindowGone(quit, e2e::kWaitMs));
    EXPECT_TRUE(Shown(wiz, page));
  };
  continueFrom(sf::P1);
  Next(wiz, sf::P2);
  continueFrom(sf::P2);
  Next(wiz, sf::P3);
  continueFrom(sf::P3);
  Press(wiz, sf::SpeedButton2);
  HWND file = Ctl(wiz, sf::LbFileName);
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(file).find("extra") != std::string::npos; }, 60000));
  HWND quit = HoldWorkerWithTheQuestion(wiz, "TFrmInfo", sf::P5);
  ASSERT_FALSE(HasFailure());
  // Quitting undoes what the package had written, and the log says so.
  Press(quit, q::BitBtn2);
  ExpectEnded(6);
  EXPECT_EQ(e2e::MachineState(dir), before);
  const std::vector<std::string> lines = e2e::LogLines(log);
  EXPECT_EQ(e2e::Count(lines, "rollback: undoing the run"), 1u);
  EXPECT_EQ(e2e::Count(lines, "rollback: done, the state before the run is back"), 1u);
  EXPECT_EQ(e2e::Count(lines, "rollback: cannot undo"), 0u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "exit code 6");
}

// The switch in any letter case. (Other switches are refused: the command
// line table of the unattended tests.)
TEST_F(Install, CommandLineSwitchInAnyLetterCase) {
  e2e::MakeProduct(folder_);
  process_ = folder_.Start("/INSTALL");
  EXPECT_NO_THROW(WaitForm("TFrmSet"));
  process_.Terminate(0);
  process_.WaitForExit(e2e::kWaitMs);
}

}  // namespace
