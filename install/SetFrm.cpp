/*
 * Builds the install wizard's pages, fills them from the session and carries the chosen directory
 * from Browse to the install worker. The constructor hands the base WizardForm the three pages
 * before the work and the one after it; P4 is not laid out here. The one piece of state is
 * installDir_: FormShow sets it, Button1Click may replace it and WorkerParams passes it on.
 * Connect has to come before the form is shown or Browse is clicked, because chooser_ is null
 * until then.
 */
#include "install/SetFrm.h"
#include "win/files.h"
#include "win/path.h"

namespace SetFrm {

namespace {
using ui::Kind;
// Every page panel fills the same client area, so the pages lie on top of each other. All but P1
// therefore start hidden.
constexpr uint32_t kPage = ui::kAlignClient;
// The control tables keep one control a row or two, as laid out.
// clang-format off
const ui::ControlSpec kPages[] = {
    {.id = P1, .kind = Kind::Panel, .flags = kPage},
    {.id = LBFirst, .kind = Kind::Label, .parent = P1, .left = 16, .top = 35, .width = 329, .height = 57,
     .text = "LBFirst", .flags = ui::kWrap},
    {.id = Label1, .kind = Kind::Label, .parent = P1, .left = 16, .top = 112, .width = 337, .height = 25,
     .text = "建议您在运行本安装程序之前退出所有其他运行中的程序。", .flags = ui::kWrap},
    {.id = Label2, .kind = Kind::Label, .parent = P1, .left = 16, .top = 136, .text = "单击“取消”退出程序安装。",
     .flags = ui::kAutoSize},
    {.id = Label3, .kind = Kind::Label, .parent = P1, .left = 16, .top = 160, .text = "单击“下一步”继续安装程序。",
     .flags = ui::kAutoSize},
    {.id = Label5, .kind = Kind::Label, .parent = P1, .left = 14, .top = 246, .width = 332, .height = 32,
     .flags = ui::kWrap},

    {.id = P2, .kind = Kind::Panel, .flags = kPage | ui::kHidden},
    {.id = LbDirSetup, .kind = Kind::Label, .parent = P2, .left = 16, .top = 33, .width = 337, .height = 37,
     .text = "LbDirSetup", .flags = ui::kWrap},
    {.id = Label12, .kind = Kind::Label, .parent = P2, .left = 16, .top = 112,
     .text = "安装到不同的目录，请单击“浏览”，选择目录。", .flags = ui::kAutoSize},
    {.id = Label11, .kind = Kind::Label, .parent = P2, .left = 16, .top = 137, .text = "单击“取消”退出程序安装。",
     .flags = ui::kAutoSize},
    {.id = GroupBox1, .kind = Kind::GroupBox, .parent = P2, .left = 16, .top = 182, .width = 353, .height = 49,
     .text = "目标目录"},
    {.id = LBDir, .kind = Kind::Label, .parent = GroupBox1, .left = 16, .top = 24, .width = 257, .height = 14,
     .text = "LBDir", .flags = ui::kPathEllipsis},
    {.id = Button1, .kind = Kind::Button, .parent = GroupBox1, .left = 286, .top = 16, .width = 57, .height = 25,
     .text = "浏览(&R)"},
    {.id = Label7, .kind = Kind::Label, .parent = P2, .left = 16, .top = 245, .text = "软件大小：",
     .flags = ui::kAutoSize},
    {.id = LBSize, .kind = Kind::Label, .parent = P2, .left = 112, .top = 243, .text = "LBSize", .flags = ui::kAutoSize},
    {.id = Label8, .kind = Kind::Label, .parent = P2, .left = 16, .top = 264, .text = "剩余空间：",
     .flags = ui::kAutoSize},
    {.id = LbLeft, .kind = Kind::Label, .parent = P2, .left = 112, .top = 264, .text = "LbLeft", .flags = ui::kAutoSize},

    {.id = P3, .kind = Kind::Panel, .flags = kPage | ui::kHidden},
    {.id = LbThird, .kind = Kind::Label, .parent = P3, .left = 16, .top = 32, .width = 337, .height = 31,
     .text = "LbThird", .flags = ui::kWrap},
    {.id = Label6, .kind = Kind::Label, .parent = P3, .left = 16, .top = 111, .width = 321, .height = 38,
     .text = "单击“下一步”开始安装，单击“上一步”修改安装信息。", .flags = ui::kWrap},

    {.id = P5, .kind = Kind::Panel, .flags = kPage | ui::kHidden},
    {.id = LbFive, .kind = Kind::Label, .parent = P5, .left = 16, .top = 31, .width = 337, .height = 31,
     .text = "LbFive", .flags = ui::kWrap},
    {.id = Label10, .kind = Kind::Label, .parent = P5, .left = 16, .top = 110, .width = 337, .height = 31,
     .text = "单击“完成”退出安装系统。", .flags = ui::kWrap},
};
// clang-format on
}  // namespace

// P1 (welcome), P2 (the directory) and P3 (ready) come before the work.
TFrmSet::TFrmSet()
    : WizardForm({{.panel = P1, .backEnabled = false, .focusNext = true},
                  {.panel = P2, .backEnabled = true, .focusNext = false},
                  {.panel = P3, .backEnabled = true, .focusNext = false}},
                 P5) {}

void TFrmSet::Create() {
  // No caption is given, as it contains the product's name and FormShow sets it. The table goes
  // through Layout because it lacks the shared wizard controls, such as SpeedButton2, which takes
  // the focus here.
  ui::Form::Create({.className = "TFrmSet",
                    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME,
                    .width = 534,
                    .height = 352,
                    .background = COLOR_BTNFACE,
                    .focus = SpeedButton2,
                    .defaultButton = SpeedButton2},
                   Layout(kPages));
}

void TFrmSet::FormShow() {
  const setupwork::Session& s = Session();
  // A copy, so Browse never alters the session; a new showing starts again from the session's
  // directory.
  installDir_ = s.installDir;
  EnterFirstPage();
  // Two carriage returns and no line feed: a blank line between the sentences.
  SetText(LBFirst, "欢迎使用“" + s.caption + "”安装程序\r\r本程序将安装“" + s.caption + "”到您的计算机中。");
  SetText(LbDirSetup, "安装程序将安装“" + s.caption + "”到下面的目录。");
  SetText(LbThird, "现在准备安装“" + s.caption + "”");
  SetText(LbFive, "“" + s.caption + "”已经安装到您的系统中。");
  SetText(LBDir, installDir_);
  SetText(LBSize, s.size);
  SetCaption("安装 " + s.caption);
  SetText(LbLeft, FreeSpaceText(installDir_));
}

void TFrmSet::OwnClick(int id) {
  if (id == Button1) Button1Click();
}

void TFrmSet::Button1Click() {
  Dirfrm::TFDir& chooser = *chooser_;
  // The first character serves as the drive letter: "D:\App\" selects D. The chooser's
  // SetDirectory does not touch the drive box, so the drive is selected separately.
  if (!installDir_.empty()) chooser.SetDrive(installDir_[0]);
  // A directory not yet created cannot be opened; the list then stays where the drive selection
  // left it.
  if (win::DirectoryExists(installDir_)) chooser.SetDirectory(installDir_);
  // Opening "D:\App\" with product folder "App" makes the chooser propose "D:\App\App\". Its
  // FormShow puts this text back, so OK without a new pick keeps the directory.
  chooser.SetShownDir(installDir_);
  if (chooser.ShowModal() != ui::ModalResult::OK) return;
  std::string dir = chooser.EditText();
  // The chooser's own proposals end with a backslash; only the directory passed in and left
  // unchanged can lack it.
  if (!win::EndsWithBackslash(dir)) {
    dir += "\\";
    chooser.SetEditText(dir);
  }
  installDir_ = dir;
  SetText(LBDir, dir);
  // The new directory may be on another drive, so the free space is worked out again; the software
  // size does not depend on it.
  SetText(LbLeft, FreeSpaceText(dir));
}

setupwork::SetupParams TFrmSet::WorkerParams() const {
  return Session().ParamsFor(setupwork::Mode::Install, installDir_);
}

}  // namespace SetFrm
