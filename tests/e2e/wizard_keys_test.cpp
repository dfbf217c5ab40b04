// The wizards as a user meets them from outside: real key presses on the
// test's X display (xdotool, as a keyboard would send them), the windows'
// styles and captions, and the start on a double-click of a product that
// asks for its install wizard then.
#include "e2e_util.h"
#include "install/Dirfrm.h"
#include "install/SetFrm.h"
#include "install/infofrm.h"
#include "maintenance/setCheck.h"
#include "wizard/Wizard.h"
#include "wizard/infofrm2.h"
#include "upgrade/modifyFrm.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace sf = SetFrm;
namespace df = Dirfrm;
namespace sc = setCheck;
namespace mf = modifyFrm;

const std::string kInstallDir = "C:\\测试产品\\";

class WizardKeys : public e2e::SetupTest {
 protected:
  // A key pressed on the X display, into the X window whose name is caption
  // (given the X input focus first, as a click on it would).
  static void PressKey(const std::string& caption, const char* key) {
    const std::string command = "Z:\\usr\\bin\\xdotool search --sync --onlyvisible --name \"^" + caption +
                                "$\" windowfocus --sync key --delay 50 " + key;
    // A Linux program started from Wine has no handle to wait on: the
    // callers wait for what the key does.
    ASSERT_TRUE(uiauto::StartProcess(command).has_value()) << "xdotool (scripts/bootstrap.sh installs it)";
  }
  static void ExpectFixedWindow(HWND form, const std::string& caption) {
    SCOPED_TRACE(caption);
    EXPECT_EQ(uiauto::GetText(form), caption);
    const LONG style = GetWindowLongW(form, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME) << "can be resized";
    EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "can be maximized";
  }
};

// Enter takes Next, Esc asks the quit question as the close box does, Enter
// takes 继续 there,
// and once the question or the directory chooser has closed, the focus is
// back where the user left it: after 继续, Enter goes on.
TEST_F(WizardKeys, EnterTakesNextEscAsksAndTheFocusComesBack) {
  e2e::MakeProduct(folder_);
  process_ = folder_.Start("/install");
  HWND wiz = WaitForm("TFrmSet", e2e::kStartMs);
  WaitShown(wiz, sf::P1);
  const std::string caption = std::string("安装 ") + e2e::kProductCaption;
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(wiz) == Ctl(wiz, sf::SpeedButton2); }, 3000));
  PressKey(caption, "Return");
  WaitShown(wiz, sf::P2);
  Press(wiz, sf::SpeedButton3);  // back to the welcome page, the focus on Next
  WaitShown(wiz, sf::P1);
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(wiz) == Ctl(wiz, sf::SpeedButton2); }, 3000));
  PressKey(caption, "Escape");
  HWND quit = WaitForm("TFrmInfo");
  EXPECT_TRUE(Shown(wiz, sf::P1)) << "the question leaves the page as it is";
  PressKey("提示", "Return");  // 继续, which has the focus
  ASSERT_TRUE(uiauto::WaitWindowGone(quit, e2e::kWaitMs));
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(wiz) == Ctl(wiz, sf::SpeedButton2); }, 3000))
      << "the focus came back to Next";
  // Enter goes on. Posted to the focused control: under Wine a key from the
  // X server right after the question's X window went away does not reach
  // the wizard's focused control.
  ASSERT_TRUE(uiauto::SendKey(wiz, VK_RETURN));
  WaitShown(wiz, sf::P2);

  // The directory chooser: Esc is its Cancel, and the focus is back on 浏览.
  Press(wiz, sf::Button1);
  HWND chooser = WaitForm("TFDir");
  ASSERT_TRUE(uiauto::SendKey(chooser, VK_ESCAPE));  // posted, as Enter above
  ASSERT_TRUE(uiauto::WaitWindowGone(chooser, e2e::kWaitMs));
  EXPECT_TRUE(testutil::WaitUntil([&] { return uiauto::GetFocused(wiz) == Ctl(wiz, sf::Button1); }, 3000));
  EXPECT_TRUE(Shown(wiz, sf::P2));

  // The close box's question once more (posted, as above), and quitting
  // ends the program.
  ASSERT_TRUE(uiauto::SendKey(wiz, VK_ESCAPE));
  quit = WaitForm("TFrmInfo");
  Press(quit, infofrm::BitBtn2);
  ExpectEnded(6);
}

// The maintenance window, the upgrade wizard and its question have a fixed
// size and the product's caption; Esc on the maintenance window asks too.
TEST_F(WizardKeys, WindowsOfAFixedSizeWithTheProductsCaption) {
  e2e::CreateProductKey(kInstallDir, "V1.0");
  e2e::MakeProduct(folder_);
  process_ = folder_.Start();
  HWND check = WaitForm("Tsyscheck", e2e::kStartMs);
  ExpectFixedWindow(check, e2e::kProductCaption);
  PressKey(e2e::kProductCaption, "Escape");
  HWND quit = WaitForm("Tfrminfo2");
  ExpectFixedWindow(quit, "提示");
  RECT client;
  GetClientRect(quit, &client);
  EXPECT_EQ(client.right, 331);
  EXPECT_EQ(client.bottom, 109);
  Press(quit, infofrm2::BitBtn1);
  ASSERT_TRUE(uiauto::WaitWindowGone(quit, e2e::kWaitMs));

  Press(check, sc::SpeedButton2);
  HWND wiz = WaitForm("Tfrmmodify");
  ExpectFixedWindow(wiz, e2e::kProductCaption);
  GetClientRect(wiz, &client);
  EXPECT_EQ(client.right, 534);
  EXPECT_EQ(client.bottom, 352);
  Press(wiz, mf::SpeedButton1);
  quit = WaitForm("Tfrminfo2");
  Press(quit, infofrm2::BitBtn2);
  ExpectEnded(6);
}

// [System] install=auto: a double-click on a machine without the product
// opens the install wizard (the normal start without it says that it
// cannot upgrade, see the start-up tests).
TEST_F(WizardKeys, InstallOnStartOpensTheInstallWizard) {
  e2e::MakeProduct(folder_, 0, "TestProd", "install=auto\r\n");
  process_ = folder_.Start();
  HWND wiz = WaitForm("TFrmSet", e2e::kStartMs);
  WaitShown(wiz, sf::P1);
  ExpectFixedWindow(wiz, std::string("安装 ") + e2e::kProductCaption);
  EXPECT_EQ(uiauto::FindMessageBox(process_.id()), nullptr) << "no refusal";
  Press(wiz, sf::SpeedButton1);
  HWND quit = WaitForm("TFrmInfo");
  Press(quit, infofrm::BitBtn2);
  ExpectEnded(6);
}

// The whole run's bar goes by bytes: with the large package first (many
// files) it starts below half, where a bar over the package count would
// stand at half at once, and it moves while that package is written.
TEST_F(WizardKeys, TheWholeRunsBarMovesWithTheBytesOfALargePackage) {
  e2e::MakeProduct(folder_, 3000);
  process_ = folder_.Start("/install");
  HWND wiz = WaitForm("TFrmSet", e2e::kStartMs);
  WaitShown(wiz, sf::P1);
  for (int page : {sf::P2, sf::P3}) {
    Press(wiz, sf::SpeedButton2);
    WaitShown(wiz, page);
  }
  Press(wiz, sf::SpeedButton2);
  HWND file = Ctl(wiz, wizard::LbFileName), bar = Ctl(wiz, wizard::ProgressBar2);
  // Samples from the start of the work until the second package's entry is
  // on the label: the first package's time.
  std::vector<uiauto::Progress> during;
  const ULONGLONG until = GetTickCount64() + e2e::kWaitMs;
  while (GetTickCount64() < until && !Shown(wiz, sf::P5)) {
    const std::string name = uiauto::GetText(file);
    if (name.find("手册") != std::string::npos) break;
    const auto progress = uiauto::GetProgress(bar);
    if (progress && progress->high > 0) during.push_back(*progress);
    Sleep(20);
  }
  ASSERT_GE(during.size(), 2u) << "the first package ran too fast to be watched";
  EXPECT_LT(during.front().pos * 2, during.front().high) << "at half or more as the first package began";
  std::set<int> positions;
  for (const uiauto::Progress& p : during) positions.insert(p.pos);
  EXPECT_GE(positions.size(), 2u) << "the bar stood still while the large package was written";
  WaitShown(wiz, sf::P5, 60000);
  const auto end = uiauto::GetProgress(bar);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->pos, end->high) << "full at the end";
  Press(wiz, sf::SpeedButton2);
  ExpectEnded(0);
}

}  // namespace
