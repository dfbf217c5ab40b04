#include "maintenance/setCheck.h"
#include "resources/resource.h"
#include "wizard/Wizard.h"
#include "ui/app.h"

namespace setCheck {

namespace {
using ui::Kind;
// The control tables keep one control a row or two, as laid out.
// clang-format off
const ui::ControlSpec kControls[] = {
    {.id = Image1, .kind = Kind::Picture, .width = 161, .height = 311, .flags = ui::kAlignLeft, .resource = IDR_SIDE161},
    {.id = Panel1, .kind = Kind::Panel, .width = 534, .height = 41, .flags = ui::kAlignBottom | ui::kFaceColor},
    {.id = SpeedButton2, .kind = Kind::Button, .parent = Panel1, .left = 344, .top = 8, .width = 81, .height = 25,
     .text = "下一步(&N) >"},
    {.id = SpeedButton1, .kind = Kind::Button, .parent = Panel1, .left = 432, .top = 8, .width = 81, .height = 25,
     .text = "取消(&C)"},
    // Panel4, the done page, lies beneath the others until the removal ends.
    {.id = Panel4, .kind = Kind::Panel, .flags = ui::kAlignClient | ui::kHidden},
    // Wrapped: the removal's summary (what stays and why) runs to lines.
    {.id = Label5, .kind = Kind::Label, .parent = Panel4, .left = 35, .top = 72, .width = 318, .height = 190,
     .text = "程序“”已经成功卸载！请点击完成结束操作。", .flags = ui::kWrap},
    {.id = Panel3, .kind = Kind::Panel, .flags = ui::kAlignClient | ui::kHidden},
    {.id = Label1, .kind = Kind::Label, .parent = Panel3, .left = 32, .top = 41, .text = "卸载\\删除程序",
     .flags = ui::kAutoSize},
    {.id = Label2, .kind = Kind::Label, .parent = Panel3, .left = 32, .top = 74,
     .text = "确认执行操作，请按“下一步”继续...", .flags = ui::kAutoSize},
    {.id = Animate1, .kind = Kind::Animation, .parent = Panel3, .left = 32, .top = 144, .width = 304, .height = 60,
     .resource = 164, .ownClip = IDR_CLIP_DELETE},
    {.id = Panel2, .kind = Kind::Panel, .flags = ui::kAlignClient},
    {.id = Label4, .kind = Kind::Label, .parent = Panel2, .left = 96, .top = 11,
     .text = "若程序存在不能启动的问题，请选择以下操作进行。", .flags = ui::kAutoSize | ui::kHidden},
    {.id = Image3, .kind = Kind::Picture, .parent = Panel2, .left = 40, .top = 2, .width = 16, .height = 16,
     .flags = ui::kHidden, .resource = IDR_SMALL},
    {.id = Image4, .kind = Kind::Picture, .parent = Panel2, .left = 8, .top = 3, .width = 16, .height = 16,
     .flags = ui::kHidden, .resource = IDR_SMALL},
    {.id = radio_del, .kind = Kind::RadioButton, .parent = Panel2, .left = 96, .top = 24, .width = 217, .height = 17,
     .text = "卸载\\删除程序(请从开始\\程序卸载)", .flags = ui::kHidden | ui::kDisabled},
    {.id = Label3, .kind = Kind::Label, .parent = Panel2, .left = 33, .top = 55,
     .text = "您的电脑中已经安装了此应用程序,可以进行升级.", .flags = ui::kAutoSize},
    {.id = Splitter2, .kind = Kind::Rule, .parent = Panel2, .left = 34, .top = 86, .width = 335, .height = 1},
    {.id = radio_modify, .kind = Kind::RadioButton, .parent = Panel2, .left = 33, .top = 100, .width = 270,
     .height = 17, .text = "系统升级(要升级程序请点击下一步，否则退出)", .flags = ui::kChecked},
    {.id = Splitter3, .kind = Kind::Rule, .parent = Panel2, .left = 35, .top = 134, .width = 335, .height = 1,
     .flags = ui::kHidden},
    {.id = Label6, .kind = Kind::Label, .parent = Panel2, .left = 35, .top = 150,
     .text = "请在升级之前关闭已经打开的系统....否则升级将不成功!", .flags = ui::kAutoSize},
};
// clang-format on

// The pages that Next leads through, in the wizards' page table (this window
// has no Back button), and every page panel, the done page Panel4 that
// follows the removal included.
const wizard::Page kPageTable[] = {{.panel = Panel2, .backEnabled = false, .focusNext = false},
                                   {.panel = Panel3, .backEnabled = false, .focusNext = false}};
const int kPagePanels[] = {Panel2, Panel3, Panel4};
}  // namespace

std::string NewerInstalledText(const std::string& installed, const std::string& ours) {
  return "已安装的版本：" + installed + "，本安装程序的版本：" + ours + "。";
}

void Tsyscheck::Create() {
  ui::Form::Create({.className = "Tsyscheck",
                    .caption = "",
                    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME,
                    .width = 534,
                    .height = 352,
                    .focus = SpeedButton2,
                    .defaultButton = SpeedButton2},
                   kControls);
}

void Tsyscheck::FormShow() {
  pageNo_ = 1;
  removalFinished_ = false;
  removalEnded_ = false;
  downgradeDeclined_ = false;
  if (!session_) return;
  SetCaption(session_->caption);
  newerInstalled_ = setupwork::NewerVersionInstalled(*session_);
  if (newerInstalled_) SetText(Label3, NewerInstalledText(*newerInstalled_, session_->version));
  if (!session_->uninstall) return;
  SetVisible(radio_del, true);
  SetEnabled(radio_del, true);
  if (session_->Uninstalling()) {
    // Setup.exe /uninstall: the removal chosen, its confirmation shown.
    SetChecked(radio_modify, false);
    SetChecked(radio_del, true);
    wizard::ShowOnly(*this, kPagePanels, kPageTable[1].panel);
    pageNo_ = 2;
  }
}

void Tsyscheck::Click(int id) {
  if (id == SpeedButton2) SpeedButton2Click();
  else if (id == SpeedButton1) Close();
}

void Tsyscheck::SpeedButton2Click() {
  const int page = pageNo_++;
  if (page == 1) {
    // The choice page: the upgrade leaves through its wizard; a removal
    // turns to its confirmation page.
    if (Checked(radio_modify) && newerInstalled_ &&
        ShowMessage(setupwork::DowngradeQuestion(*newerInstalled_, session_->version), session_->caption,
                    MB_YESNO | MB_ICONQUESTION) != IDYES) {
      // No: the newer version stays, and the program ends saying so.
      downgradeDeclined_ = true;
      Close();
      return;
    }
    if (Checked(radio_modify)) upgradeWizard_->ShowModal();
    if (Checked(radio_del)) wizard::ShowOnly(*this, kPagePanels, kPageTable[1].panel);
  } else if (page == 2) {
    if (ShowMessage("您确定要卸载程序吗？", "提示", MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
      SetEnabled(SpeedButton1, true);
      SetEnabled(SpeedButton2, false);
      SetText(Label2, "正在删除程序,请稍候...");
      PlayAnimation(Animate1, 0, 23);
      removalWorker_ = std::make_unique<MyDelThread>(
          session_ ? RemovalParamsFor(*session_) : RemovalParamsOfThisMachine(), removalFinished_);
      removalWorker_->Start();
      StartTimer(Timer1, 500);
    } else {
      --pageNo_;  // the next press asks again
    }
  }
}

void Tsyscheck::Timer(int id) {
  if (id == Timer1) Timer1Timer();
}

void Tsyscheck::Timer1Timer() {
  if (!removalFinished_) {
    if (removalWorker_ && removalWorker_->Finished()) RemovalStopped();
    return;
  }
  wizard::ShowOnly(*this, kPagePanels, Panel4);
  StopAnimation(Animate1);
  StopTimer(Timer1);
  RemovalDone();
  removalOutcome_ = removalWorker_->Outcome();  // set before its done flag
  removalWorker_.reset();                       // waits for the thread's last moment
  removalEnded_ = true;
  SetText(SpeedButton1, "完成(&F)");
  Focus(SpeedButton1);
}

void Tsyscheck::RemovalDone() {
  if (!session_ || !session_->uninstall) return;
  // What stays, and why; a file in use by name.
  const RemovalReport& report = removalWorker_->report();
  const std::string head = report.inUse.empty() ? "程序“" + session_->caption + "”已经卸载。"
                                                : "程序“" + session_->caption + "”未能完全卸载。";
  const std::string summary = report.Summary();
  SetText(Label5, head + (summary.empty() ? "" : "\n" + summary) + "\n请点击完成结束操作。");
}

void Tsyscheck::FormCloseQuery(bool& canClose) {
  if (removalEnded_ || downgradeDeclined_) {
    // Finish after the removal, or after No to the older version: the work
    // is over, there is nothing to ask.
    ui::Application::Get().MainForm()->Close();
    canClose = true;
    return;
  }
  canClose = question_->ShowModal() == ui::ModalResult::OK;
}

void Tsyscheck::RemovalStopped() {
  // The body ended on an error: the page says so and where, instead of
  // asking the user to wait for ever. 完成 then leads out as after a removal.
  StopAnimation(Animate1);
  StopTimer(Timer1);
  SetText(Label2, kRemovalStoppedText + removalWorker_->StoppedAt());
  removalOutcome_ = removalWorker_->Outcome();  // the worker has finished
  removalWorker_.reset();
  removalEnded_ = true;
  SetText(SpeedButton1, "完成(&F)");
  Focus(SpeedButton1);
}

}  // namespace setCheck
