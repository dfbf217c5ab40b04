#include "upgrade/modifyFrm.h"
#include "app/forms.h"
#include "pack/number.h"
#include "pack/paths.h"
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
const ui::ControlSpec kPages[] = {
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
                   Layout(kPages));
}

void Tfrmmodify::FormShow() {
  auto& s = Main::SetupState;
  if (win::KeyExists(HKEY_LOCAL_MACHINE, Main::ProductKey)) {
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, Main::ProductKey, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
      std::string ldir;
      // A value edited by hand may lack the final backslash that every path
      // built on InstallDir relies on.
      if (key.ReadString("LDIR", ldir) == ERROR_SUCCESS && !ldir.empty())
        s.InstallDir = pack::WithFinalBackslash(ldir, win::IsAnsiLeadByte);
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
    case SpeedButton1: CancelClick(); break;
  }
}

void Tfrmmodify::SpeedButton2Click() {
  ++PageNo_;
  if (PageNo_ == 2) {
    ShowPage(P3);
    SetEnabled(SpeedButton3, true);
    Focus(SpeedButton2);
  } else if (PageNo_ == 3) {
    EnterProgressPage();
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

void Tfrmmodify::Timer(int id) {
  if (id == Timer1) PollFinished(P5);
}

void Tfrmmodify::FormCloseQuery(bool& canClose) {
  canClose = QueryClose(*infofrm2::frminfo2, PageNo_ == 3 ? UpgradeWorker.get() : nullptr);
}

}  // namespace modifyFrm
