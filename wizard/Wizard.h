// What the upgrade and install wizards share: the side picture, the button
// bar with Back, Next and Cancel, the progress page P4 that the worker
// writes through its hand-off, the finished page's buttons, and the quit
// question that holds the worker while it is open. The frame owns the setup
// worker of its progress page, the done flag that worker sets and the status
// text it shows. Each wizard keeps its own pages, page numbers, handlers and
// the parameters its worker is started with.
#pragma once
#include "setupwork/ProgressPage.h"
#include "wizard/QuitQuestion.h"
#include "setupwork/Session.h"
#include "setupwork/SetupPass.h"
#include "ui/form.h"

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wizard {

enum Shared : int {
  Image1 = 100,
  Panel1,
  SpeedButton3,
  SpeedButton2,
  SpeedButton1,
  P4,
  Animate1,
  LbFileName,
  ProgressBar1,
  Label13,
  ProgressBar2,
  LbOutcome,            // what became of a run that stopped: our own line under the package bar
  kUnitControls = 120,  // the wizards' own controls are numbered from here
};
enum TimerId { Timer1 = 1, kRollbackTimer };
// The bar's buttons by role, beside the names the layouts use.
inline constexpr int kBackButton = SpeedButton3;
inline constexpr int kNextButton = SpeedButton2;
inline constexpr int kCancelButton = SpeedButton1;

// One page before the work: the panel shown, whether Back is enabled there,
// and whether entering it puts the focus on Next.
struct Page {
  int panel;
  bool backEnabled;
  bool focusNext;
};

// The free-space text of dir's drive, as both wizards show it: total free
// bytes in MB, two decimals at most, then "  MB"; "0  MB" when the space
// cannot be read.
std::string FreeSpaceText(const std::string& dir);

// Shows the panel shown among panels, on top, and hides the others: how a
// window of pages (the wizards, the maintenance window) turns a page.
void ShowOnly(ui::Form& form, std::span<const int> panels, int shown);

// The shared rows, then the wizard's own.
std::vector<ui::ControlSpec> Layout(std::span<const ui::ControlSpec> own);

class WizardForm : public ui::Form, public setupwork::ProgressPage {
 public:
  // The session and the quit question of Cancel and the close box. Set
  // once by the entry.
  void Connect(const setupwork::Session& session, QuitQuestion& question) {
    session_ = &session;
    question_ = &question;
  }

  void SetFileName(const std::string& text) override;
  void SetPackageMax(int64_t max) override;
  void SetPackagePosition(int64_t pos) override;
  void SetPackagesMax(int64_t max) override;
  void SetPackagesPosition(int64_t pos) override;
  void SetOutcome(const std::string& text) override;

  // How the wizard's run ended (the worker's outcome, kept once the worker
  // is gone): nothing before a run, nor while one runs.
  std::optional<setupwork::ExitCode> Outcome() const { return worker_ ? worker_->Outcome() : outcome_; }

 protected:
  // pages: the pages before the work, in order; the progress page P4 and
  // the finished page p5 follow them.
  WizardForm(std::vector<Page> pages, int p5);
  const setupwork::Session& Session() const { return *session_; }
  // Page number 1 (the first page) and an empty status text, as every
  // showing of the wizard starts.
  void EnterFirstPage();
  int PageNo() const { return PageNo_; }
  // The bar's buttons; the wizard's own controls go to OwnClick.
  void Click(int id) final;
  virtual void OwnClick(int) {}
  void Timer(int id) override;
  // What the progress page's worker is started with. The worker is
  // created and started on entering P4, and destroyed (waiting for its
  // thread) by Next on the finished page.
  virtual setupwork::SetupParams WorkerParams() const = 0;
  // Shows page, hides the others.
  void ShowPage(int page);
  // Enters the progress page: animation, buttons, P4 on screen at once.
  void EnterProgressPage();
  // The 500 ms poll: once the worker has set its done flag, P5 with Finish
  // focused and the timer stopped.
  void PollFinished();
  // Cancel: a close request, unless the work is already done.
  void CancelClick();
  // The close query. After the work the close is granted and the program
  // ends; before, the quit question decides, and a running worker (only on
  // the progress page) is held while it is open and goes on unless the user
  // quits. Quitting while it runs first stops it and waits while it undoes
  // the run, the page saying so; a rollback that leaves something behind is
  // reported in a message box.
  void FormCloseQuery(bool& canClose) override;

 private:
  void NextClick();
  void BackClick();
  void EnterPage(const Page& page);
  void StartWorker();
  void UndoOnQuit(win::Thread& worker);

  const std::vector<Page> table_;
  const int p5_;
  std::vector<int> pages_;  // every page panel, P4 and P5 included
  const setupwork::Session* session_ = nullptr;
  QuitQuestion* question_ = nullptr;
  int32_t PageNo_ = 1;
  // The worker's: it writes the status text (ShowCurrentFile) and sets the
  // done flag as its very last action; the 500 ms poll reads the flag.
  std::string currentFileText_;
  std::atomic<bool> finished_{false};
  std::unique_ptr<setupwork::SetupWorker> worker_;
  std::optional<setupwork::ExitCode> outcome_;  // the last worker's, once it is destroyed
};

}  // namespace wizard
