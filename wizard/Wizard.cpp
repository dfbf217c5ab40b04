#include "wizard/Wizard.h"
#include "setupwork/Journal.h"
#include "setupwork/RunFailure.h"
#include "pack/number.h"
#include "ui/app.h"
#include "resources/resource.h"
#include "win/drives.h"
#include "win/text.h"

namespace wizard {

namespace {
constexpr const char* kQuitNotRestoredText = "未能完全恢复原来的版本，下次运行安装程序时将继续恢复：\n";
using ui::Kind;
// The control tables keep one control a row or two, as laid out.
// clang-format off
const ui::ControlSpec kShared[] = {
    {.id = Image1, .kind = Kind::Picture, .width = 161, .height = 311, .flags = ui::kAlignLeft, .resource = IDR_SIDE162},
    {.id = Panel1, .kind = Kind::Panel, .width = 534, .height = 41, .flags = ui::kAlignBottom | ui::kFaceColor},
    {.id = SpeedButton3, .kind = Kind::Button, .parent = Panel1, .left = 256, .top = 8, .width = 81, .height = 25,
     .text = "<  上一步(&B)", .flags = ui::kDisabled},
    {.id = SpeedButton2, .kind = Kind::Button, .parent = Panel1, .left = 344, .top = 8, .width = 81, .height = 25,
     .text = "下一步(&N) >"},
    {.id = SpeedButton1, .kind = Kind::Button, .parent = Panel1, .left = 432, .top = 8, .width = 81, .height = 25,
     .text = "取消(&C)"},
    {.id = P4, .kind = Kind::Panel, .flags = ui::kAlignClient | ui::kHidden | ui::kFaceColor},
    {.id = Animate1, .kind = Kind::Animation, .parent = P4, .left = 45, .top = 42, .width = 272, .height = 60,
     .resource = 160, .ownClip = IDR_CLIP_COPY},
    {.id = LbFileName, .kind = Kind::Label, .parent = P4, .left = 23, .top = 128, .width = 322, .height = 16,
     .flags = ui::kPathEllipsis},
    {.id = ProgressBar1, .kind = Kind::ProgressBar, .parent = P4, .left = 23, .top = 156, .width = 322, .height = 13},
    {.id = Label13, .kind = Kind::Label, .parent = P4, .left = 23, .top = 208, .text = "进度：", .flags = ui::kAutoSize},
    {.id = ProgressBar2, .kind = Kind::ProgressBar, .parent = P4, .left = 23, .top = 228, .width = 321, .height = 13},
    {.id = LbOutcome, .kind = Kind::Label, .parent = P4, .left = 23, .top = 182, .flags = ui::kAutoSize},
};
// clang-format on
}  // namespace

std::string FreeSpaceText(const std::string& dir) {
  // The drive letter and a colon, without a backslash.
  std::string root = dir.empty() ? std::string() : dir.substr(0, 1) + ":";
  uint64_t bytes = win::DiskFreeBytes(root).value_or(0);
  return pack::FreeSpaceText(bytes, win::DecimalSeparator());
}

std::vector<ui::ControlSpec> Layout(std::span<const ui::ControlSpec> own) {
  std::vector<ui::ControlSpec> all(std::begin(kShared), std::end(kShared));
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

WizardForm::WizardForm(std::vector<Page> pages, int p5) : table_(std::move(pages)), p5_(p5) {
  for (const Page& p : table_) pages_.push_back(p.panel);
  pages_.push_back(P4);
  pages_.push_back(p5_);
}

void WizardForm::EnterFirstPage() {
  currentFileText_.clear();
  PageNo_ = 1;
  ShowPage(table_.front().panel);
}

void WizardForm::Click(int id) {
  switch (id) {
    case kNextButton:
      NextClick();
      break;
    case kBackButton:
      BackClick();
      break;
    case kCancelButton:
      CancelClick();
      break;
    default:
      OwnClick(id);
  }
}

void WizardForm::Timer(int id) {
  if (id == Timer1) PollFinished();
}

void WizardForm::EnterPage(const Page& page) {
  ShowPage(page.panel);
  SetEnabled(kBackButton, page.backEnabled);
  if (page.focusNext) Focus(kNextButton);
}

// Next: the following page; after the last, the progress page and the
// worker; on the finished page, the end.
void WizardForm::NextClick() {
  const int pages = static_cast<int>(table_.size());
  ++PageNo_;
  if (PageNo_ <= pages) {
    EnterPage(table_[PageNo_ - 1]);
  } else if (PageNo_ == pages + 1) {
    EnterProgressPage();
    StartWorker();
    StartTimer(Timer1, 500);
  } else {
    outcome_ = worker_->Outcome();  // the finished page: the journal is committed
    worker_.reset();                 // waits for the thread if it has not ended yet
    Close();
  }
}

void WizardForm::StartWorker() {
  worker_ = std::make_unique<setupwork::SetupWorker>(WorkerParams(), *this, currentFileText_, finished_);
  worker_->Start();
}

// Back is enabled only on pages before the work.
void WizardForm::BackClick() {
  --PageNo_;
  if (PageNo_ >= 1 && PageNo_ <= static_cast<int>(table_.size())) EnterPage(table_[PageNo_ - 1]);
}

void ShowOnly(ui::Form& form, std::span<const int> panels, int shown) {
  for (int p : panels) form.SetVisible(p, p == shown);
  form.BringToFront(shown);
}

void WizardForm::ShowPage(int page) { ShowOnly(*this, pages_, page); }

void WizardForm::EnterProgressPage() {
  PlayAnimation(Animate1, 0, 30);  // the copy clip's frames 1 to 31
  Focus(SpeedButton1);
  ShowPage(P4);
  SetEnabled(SpeedButton3, false);
  SetEnabled(SpeedButton2, false);
  Repaint(P4);  // the progress page is on screen before the work begins
  SetText(LbOutcome, "");
}

void WizardForm::PollFinished() {
  if (!finished_) return;
  ShowPage(p5_);
  StopAnimation(Animate1);
  SetEnabled(SpeedButton3, false);
  SetEnabled(SpeedButton1, false);
  SetEnabled(SpeedButton2, true);
  SetText(SpeedButton2, "完成(&F)");
  Focus(SpeedButton2);
  StopTimer(Timer1);
}

void WizardForm::CancelClick() {
  if (!finished_) Close();
}

void WizardForm::FormCloseQuery(bool& canClose) {
  QuitQuestion& question = *question_;
  // The worker runs, and is held, only on the progress page.
  win::Thread* worker = PageNo_ == static_cast<int>(table_.size()) + 1 ? worker_.get() : nullptr;
  if (finished_) {
    ui::Application::Get().MainForm()->Close();
    canClose = true;
    return;
  }
  if (worker) worker->Hold();
  // A worker that ended on an error has undone its run already.
  if (worker && !worker->Finished()) question.SetBeforeQuit([this, worker] { UndoOnQuit(*worker); });
  const bool quit = question.ShowModal() == ui::ModalResult::OK;
  question.SetBeforeQuit(nullptr);
  canClose = quit;
  if (!quit && worker) worker->Release();
}

void WizardForm::UndoOnQuit(win::Thread& worker) {
  SetFileName(setupwork::kRestoringText);
  worker.Stop();
  // The loop serves the worker's hand-offs; the timer wakes it to see the
  // worker's end, which posts nothing.
  StartTimer(kRollbackTimer, 50);
  ui::Application& app = ui::Application::Get();
  while (!worker.Finished() && !app.Terminated()) app.HandleMessage();
  StopTimer(kRollbackTimer);
  try {
    if (std::exception_ptr e = worker.FatalError()) std::rethrow_exception(e);
  } catch (const setupwork::RollbackIncomplete& e) {
    ShowMessage(std::string(kQuitNotRestoredText) + e.what(), Session().Title(app.Title()), MB_OK | MB_ICONERROR);
  } catch (...) {
    // Stopped and undone, as asked.
  }
}

void WizardForm::SetFileName(const std::string& text) { SetText(LbFileName, text); }
void WizardForm::SetPackageMax(int64_t max) { SetProgressRange(ProgressBar1, max); }
void WizardForm::SetPackagePosition(int64_t pos) { SetProgressPosition(ProgressBar1, pos); }
void WizardForm::SetPackagesMax(int64_t max) { SetProgressRange(ProgressBar2, max); }
void WizardForm::SetOutcome(const std::string& text) { SetText(LbOutcome, text); }
void WizardForm::SetPackagesPosition(int64_t pos) { SetProgressPosition(ProgressBar2, pos); }

}  // namespace wizard
