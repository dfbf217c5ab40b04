// Unit modifyFrm: the upgrade wizard. P2 shows the recorded install
// directory, the size and the free space; P3 is ready; P4 runs the upgrade
// worker and shows its progress; P5 is the end. Finish, or quitting in the
// quit question, ends the program.
#pragma once
#include "wizard/Wizard.h"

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

class Tfrmmodify : public wizard::WizardForm {
 public:
  Tfrmmodify();
  void Create();

 protected:
  void FormShow() override;
  setupwork::SetupParams WorkerParams() const override;
};

}  // namespace modifyFrm
