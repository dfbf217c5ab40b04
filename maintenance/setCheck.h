// Unit setCheck: the maintenance window, the first dialog of an installed
// product, a window of pages like the wizards: the choice, then (for a
// removal) the confirmation and its progress, then the done page. Upgrade
// opens the upgrade wizard; removal (shown for a product made with
// uninstall=1, hidden otherwise; the upgrade stays checked) asks for
// confirmation, runs the removal worker and reports its end. Setup.exe
// /uninstall opens it on the confirmation page. Every way out goes through
// the quit question.
#pragma once
#include "maintenance/DelThread.h"
#include "setupwork/Session.h"
#include "ui/form.h"

#include <atomic>
#include <memory>

namespace setCheck {

enum Control {
  Image1 = 100,
  Panel2,
  Label3,
  Splitter2,
  radio_modify,
  Label6,
  radio_del,
  Label4,
  Image3,
  Image4,
  Splitter3,
  Panel3,
  Label1,
  Label2,
  Animate1,
  Panel4,
  Label5,
  Panel1,
  SpeedButton2,
  SpeedButton1,
};
enum TimerId { Timer1 = 1 };

// Label2's text after a removal that ended on an error, before where it stopped.
inline constexpr const char* kRemovalStoppedText = "卸载未完成，出错位置：";
// Label3's text when a newer version than this setup's is installed.
std::string NewerInstalledText(const std::string& installed, const std::string& ours);

class Tsyscheck : public ui::Form {
 public:
  void Create();
  // The session, the upgrade wizard that Next opens, and the quit question.
  // Set once by the entry.
  void Connect(const setupwork::Session& session, ui::Form& upgradeWizard, ui::Form& question) {
    session_ = &session;
    upgradeWizard_ = &upgradeWizard;
    question_ = &question;
  }

  // How the removal ended (the worker's outcome, kept once the worker is
  // gone): nothing before a removal, nor while one runs. NewerInstalled
  // when the user would not put the older version over the newer one.
  std::optional<setupwork::ExitCode> Outcome() const {
    if (downgradeDeclined_) return setupwork::ExitCode::NewerInstalled;
    return removalWorker_ ? removalWorker_->Outcome() : removalOutcome_;
  }

 protected:
  void FormShow() override;
  void FormCloseQuery(bool& canClose) override;
  void Click(int id) override;
  void Timer(int id) override;

 private:
  void SpeedButton2Click();
  void Timer1Timer();
  void RemovalStopped();

  void RemovalDone();

  const setupwork::Session* session_ = nullptr;
  ui::Form* upgradeWizard_ = nullptr;
  ui::Form* question_ = nullptr;
  int pageNo_ = 1;  // 1 + the presses of Next accepted since shown
  std::atomic<bool> removalFinished_{false};
  bool removalEnded_ = false;  // the removal worker is gone: 完成 ends the program
  std::unique_ptr<MyDelThread> removalWorker_;
  std::optional<setupwork::ExitCode> removalOutcome_;  // the worker's, once it is destroyed
  // The installed version when it is later than this setup's (asked about
  // before the upgrade), and the user's No to that question.
  std::optional<std::string> newerInstalled_;
  bool downgradeDeclined_ = false;
};

}  // namespace setCheck
