#include "upgrade/modifyFrm.h"

namespace modifyFrm {

namespace {
using ui::Kind;
constexpr uint32_t kPage = ui::kAlignClient;
// The control tables keep one control a row or two, as laid out.
// clang-format off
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
     .text = "LBDir", .flags = ui::kPathEllipsis},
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
// clang-format on

}  // namespace

// P2 (the directory) and P3 (ready) come before the work.
Tfrmmodify::Tfrmmodify()
    : WizardForm({{.panel = P2, .backEnabled = false, .focusNext = true},
                  {.panel = P3, .backEnabled = true, .focusNext = true}},
                 P5) {}

void Tfrmmodify::Create() {
  ui::Form::Create({.className = "Tfrmmodify",
                    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME,
                    .width = 534,
                    .height = 352,
                    .background = COLOR_BTNFACE,
                    .focus = SpeedButton2,
                    .defaultButton = SpeedButton2},
                   Layout(kPages));
}

// Table texts that merely repeat a control's name, such as LBDir or LbFive, are placeholders, and
// each is overwritten here. A new label of that sort needs its own SetText in this method.
void Tfrmmodify::FormShow() {
  // The session's directory is LDIR, chosen at the start.
  const setupwork::Session& s = Session();
  EnterFirstPage();
  SetText(LbDirSetup, s.caption);
  SetText(LbThird, s.caption);
  SetText(LbFive, "“" + s.caption + "”已经完成。");
  SetText(LBDir, s.installDir);
  SetText(LBSize, s.size);
  SetCaption(s.caption);
  // Replaces the table's “目标目录”: the directory is already settled and stands in a label, not in a
  // field to edit.
  SetText(GroupBox1, "程序目录");
  // The free space is asked for as the form is shown, for the place where installDir lies.
  SetText(LbLeft, FreeSpaceText(s.installDir));
}

setupwork::SetupParams Tfrmmodify::WorkerParams() const { return Session().ParamsFor(setupwork::Mode::Upgrade); }

}  // namespace modifyFrm
