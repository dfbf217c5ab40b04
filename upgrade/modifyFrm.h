// Unit modifyFrm: the upgrade wizard. P2 shows the recorded install
// directory, the size and the free space; P3 is ready; P4 runs the upgrade
// worker and shows its progress; P5 is the end. Finish, or quitting in the
// quit question, ends the program.
#pragma once
#include "setupwork/QuitQuestion.h"
#include "setupwork/Wizard.h"
#include "upgrade/modifyThread.h"

#include <memory>
#include <string>

namespace modifyFrm {

using namespace wizard;  // Image1, the button bar, P4 and its controls, Timer1
enum Control {
  P2 = kUnitControls,
  LbDirSetup,
  Label12,
  Label11,
  GroupBox1,
  LBDir,
  Label7,
  LBSize,
  Label8,
  LbLeft,
  P3,
  LbThird,
  Label6,
  Label1,
  P5,
  LbFive,
  Label10,
};

// The upgrade worker, created on entering P4 and destroyed on Finish.
extern std::unique_ptr<MyThread> UpgradeWorker;

class Tfrmmodify : public wizard::WizardForm {
 public:
  Tfrmmodify();
  void Create();
  // The quit question of Cancel and the close box. Set once by the entry.
  void Connect(setupwork::QuitQuestion& question) { question_ = &question; }

 protected:
  void FormShow() override;
  void FormCloseQuery(bool& canClose) override;
  void StartWorker() override;
  void EndWorker() override;

 private:
  setupwork::QuitQuestion* question_ = nullptr;
};

extern Tfrmmodify* frmmodify;

}  // namespace modifyFrm
