#include "upgrade/modifyFrm.h"
#include "app/forms.h"
#include "pack/number.h"
#include "resources/resource.h"
#include "ui/app.h"
#include "win/registry.h"
#include "win/system.h"

namespace modifyFrm {

Tfrmmodify* frmmodify = nullptr;
std::unique_ptr<MyThread> UpgradeWorker;

namespace {
using ui::Kind;
constexpr uint32_t kPage = ui::kAlignClient;
const ui::ControlSpec kControls[] = {
    {.id = Image1, .kind = Kind::Picture, .width = 161, .height = 311, .flags = ui::kAlignLeft, .resource = IDR_SIDE162},
    {.id = Panel1, .kind = Kind::Panel, .width = 534, .height = 41, .flags = ui::kAlignBottom | ui::kFaceColor},
    {.id = SpeedButton3, .kind = Kind::Button, .parent = Panel1, .left = 256, .top = 8, .width = 81, .height = 25,
     .text = "<  上一步(&B)", .flags = ui::kDisabled},
    {.id = SpeedButton2, .kind = Kind::Button, .parent = Panel1, .left = 344, .top = 8, .width = 81, .height = 25,
     .text = "下一步(&N) >"},
    {.id = SpeedButton1, .kind = Kind::Button, .parent = Panel1, .left = 432, .top = 8, .width = 81, .height = 25,
     .text = "取消(&C)"},

    {.id = P2, .kind = Kind::Panel, .flags = kPage},
    {.id = LbDirSetup, .kind = Kind::Label, .parent = P2, .left = 16, .top = 33, .width = 337, .height = 37,
     .text = "LbDirSetup", .flags = ui::kWrap},
    {.id = Label12, .kind = Kind::Label, .parent = P2, .left = 16, .top = 112, .text = "单击“下一步”继续。。。",
     .flags = ui::kAutoSize},
    {.id = Label11, .kind = Kind::Label, .parent = P2, .left = 18, .top = 137, .text = "单击“取消”退出",
     .flags = ui::kAutoSize},
    {.id = GroupBox1, .kind = Kind::GroupBox, .parent = P2, .left = 16, .top = 182, .width = 353, .height = 49,
     .text = "目标目录"},
    {.id = LBDir, .kind = Kind::Label, .parent = GroupBox1, .left = 16, .top = 24, .width = 257, .height = 14,
     .text = "LBDir"},
    {.id = Label7, .kind = Kind::Label, .parent = P2, .left = 16, .top = 245, .text = "文件大小：",
     .flags = ui::kAutoSize},
    {.id = LBSize, .kind = Kind::Label, .parent = P2, .left = 112, .top = 243, .text = "LBSize", .flags = ui::kAutoSize},
    {.id = Label8, .kind = Kind::Label, .parent = P2, .left = 16, .top = 264, .text = "剩余空间：",
     .flags = ui::kAutoSize},
    {.id = LbLeft, .kind = Kind::Label, .parent = P2, .left = 112, .top = 264, .text = "LbLeft", .flags = ui::kAutoSize},

    {.id = P3, .kind = Kind::Panel, .flags = kPage | ui::kHidden},
    {.id = LbThird, .kind = Kind::Label, .parent = P3, .left = 16, .top = 32, .width = 337, .height = 31,
     .text = "LbThird", .flags = ui::kWrap},
    {.id = Label6, .kind = Kind::Label, .parent = P3, .left = 16, .top = 111, .width = 185, .height = 18,
     .text = "单击“下一步”开始升级。。。", .flags = ui::kWrap},
    {.id = Label1, .kind = Kind::Label, .parent = P3, .left = 18, .top = 137, .text = "单击“取消”退出",
     .flags = ui::kAutoSize},

    {.id = P4, .kind = Kind::Panel, .flags = kPage | ui::kHidden | ui::kFaceColor},
    {.id = Animate1, .kind = Kind::Animation, .parent = P4, .left = 45, .top = 42, .width = 272, .height = 60,
     .resource = 160},
    {.id = LbFileName, .kind = Kind::Label, .parent = P4, .left = 23, .top = 128, .flags = ui::kAutoSize},
    {.id = ProgressBar1, .kind = Kind::ProgressBar, .parent = P4, .left = 23, .top = 156, .width = 322, .height = 13},
    {.id = Label13, .kind = Kind::Label, .parent = P4, .left = 23, .top = 208, .text = "进度：", .flags = ui::kAutoSize},
    {.id = ProgressBar2, .kind = Kind::ProgressBar, .parent = P4, .left = 23, .top = 228, .width = 321, .height = 13},

    {.id = P5, .kind = Kind::Panel, .flags = kPage | ui::kHidden},
    {.id = LbFive, .kind = Kind::Label, .parent = P5, .left = 16, .top = 31, .width = 337, .height = 31,
     .text = "LbFive", .flags = ui::kWrap},
    {.id = Label10, .kind = Kind::Label, .parent = P5, .left = 16, .top = 110, .width = 337, .height = 31,
     .text = "单击“完成”退出。", .flags = ui::kWrap},
};

char DecimalSeparator() {
  char buf[8] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof(buf)) > 1) return buf[0];
  return '.';
}
}  // namespace

std::string FreeSpaceText(const std::string& dir) {
  // The drive letter and a colon, without a backslash.
  std::string root = dir.empty() ? std::string() : dir.substr(0, 1) + ":";
  uint64_t bytes = win::DiskFreeBytes(root).value_or(0);
  return pack::FreeSpaceText(bytes, DecimalSeparator());
}

void Tfrmmodify::Create() {
  ui::Form::Create({.className = "Tfrmmodify", .style = WS_OVERLAPPEDWINDOW, .width = 542, .height = 386,
                    .outerSize = true, .background = COLOR_BTNFACE, .focus = SpeedButton2},
                   kControls);
}

void Tfrmmodify::ShowPage(int page) {
  for (int p : {P2, P3, P4, P5}) SetVisible(p, p == page);
  BringToFront(page);
}

void Tfrmmodify::FormShow() {
  auto& s = Main::SetupState;
  if (win::KeyExists(HKEY_LOCAL_MACHINE, Main::ProductKey)) {
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, Main::ProductKey, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
      std::string ldir;
      if (key.ReadString("LDIR", ldir) == ERROR_SUCCESS && !ldir.empty()) s.InstallDir = ldir;
    }
  }
  CurrentFileText.clear();
  PageNo_ = 1;
  ShowPage(P2);
  SetText(LbDirSetup, s.SysCaption);
  SetText(LbThird, s.SysCaption);
  SetText(LbFive, "“" + s.SysCaption + "”已经完成。");
  SetText(LBDir, s.InstallDir);
  SetText(LBSize, s.SoftSize);
  SetCaption(s.SysCaption);
  SetText(GroupBox1, "程序目录");
  SetText(LbLeft, FreeSpaceText(s.InstallDir));
}

void Tfrmmodify::Click(int id) {
  switch (id) {
    case SpeedButton2: SpeedButton2Click(); break;
    case SpeedButton3: SpeedButton3Click(); break;
    case SpeedButton1: SpeedButton1Click(); break;
  }
}

void Tfrmmodify::SpeedButton2Click() {
  ++PageNo_;
  if (PageNo_ == 2) {
    ShowPage(P3);
    SetEnabled(SpeedButton3, true);
    Focus(SpeedButton2);
  } else if (PageNo_ == 3) {
    PlayAnimation(Animate1, 0, 30);
    ShowPage(P4);
    Focus(SpeedButton1);
    SetEnabled(SpeedButton3, false);
    SetEnabled(SpeedButton2, false);
    Repaint(P4);  // the progress page is on screen before the work begins
    packagesPosition_ = 0;
    UpgradeWorker = std::make_unique<MyThread>(*this);
    UpgradeWorker->Start();
    StartTimer(Timer1, 500);
  } else {
    UpgradeWorker.reset();  // waits for the thread if it has not ended yet
    Close();
  }
}

void Tfrmmodify::SpeedButton3Click() {
  --PageNo_;
  if (PageNo_ == 1) {
    ShowPage(P2);
    SetEnabled(SpeedButton3, false);
    Focus(SpeedButton2);
  }
}

void Tfrmmodify::SpeedButton1Click() {
  if (Main::SetupState.SetupFinished) return;
  Close();
}

void Tfrmmodify::Timer(int id) {
  if (id == Timer1) Timer1Timer();
}

void Tfrmmodify::Timer1Timer() {
  if (!Main::SetupState.SetupFinished) return;
  ShowPage(P5);
  SetEnabled(SpeedButton3, false);
  SetEnabled(SpeedButton1, false);
  SetEnabled(SpeedButton2, true);
  Focus(SpeedButton2);
  SetText(SpeedButton2, "完成(&F)");
  StopTimer(Timer1);
  StopAnimation(Animate1);
}

void Tfrmmodify::FormCloseQuery(bool& canClose) {
  if (Main::SetupState.SetupFinished) {
    canClose = true;
    Main::FrmMain->Close();
    return;
  }
  const bool working = PageNo_ == 3 && UpgradeWorker;
  if (working) UpgradeWorker->Hold();
  if (infofrm2::frminfo2->ShowModal() == ui::ModalResult::OK) {
    canClose = true;
    return;
  }
  if (working) UpgradeWorker->Release();
  canClose = false;
}

void Tfrmmodify::SetFileName(const std::string& text) { SetText(LbFileName, text); }
void Tfrmmodify::SetPackageMax(int64_t max) { SetProgressRange(ProgressBar1, max); }
void Tfrmmodify::SetPackagePosition(int64_t pos) { SetProgressPosition(ProgressBar1, pos); }
void Tfrmmodify::SetPackagesMax(int64_t max) {
  SetProgressRange(ProgressBar2, max);
}
void Tfrmmodify::StepPackages() { SetProgressPosition(ProgressBar2, ++packagesPosition_); }

}  // namespace modifyFrm
