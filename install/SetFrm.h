// Unit SetFrm: the install wizard. P1 welcomes, P2 shows the install
// directory with Browse (the directory chooser), the size and the free
// space, P3 is ready, P4 runs the install worker, P5 is the end. Finish, or
// quitting in the quit question, ends the program.
#pragma once
#include "install/Dirfrm.h"
#include "wizard/QuitQuestion.h"
#include "wizard/Wizard.h"

#include <string>

namespace SetFrm {

using namespace wizard;  // Image1, the button bar, P4 and its controls, Timer1
enum Control {
  P1 = kUnitControls,
  LBFirst,
  Label1,
  Label2,
  Label3,
  Label5,
  P2,
  LbDirSetup,
  Label12,
  Label11,
  GroupBox1,
  LBDir,
  Button1,
  Label7,
  LBSize,
  Label8,
  LbLeft,
  P3,
  LbThird,
  Label6,
  P5,
  LbFive,
  Label10,
};

class TFrmSet : public wizard::WizardForm {
 public:
  TFrmSet();
  void Create();
  // The session, the quit question of Cancel and the close box, and the
  // directory chooser of Browse. Set once by the entry.
  void Connect(const setupwork::Session& session, wizard::QuitQuestion& question, Dirfrm::TFDir& chooser) {
    WizardForm::Connect(session, question);
    chooser_ = &chooser;
  }

 protected:
  void FormShow() override;
  void OwnClick(int id) override;
  setupwork::SetupParams WorkerParams() const override;

 private:
  void Button1Click();

  Dirfrm::TFDir* chooser_ = nullptr;
  // The session's directory when shown; Browse changes it.
  std::string installDir_;
};

}  // namespace SetFrm
