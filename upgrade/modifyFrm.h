// Unit modifyFrm: the upgrade wizard. P2 shows the recorded install
// directory, the size and the free space; P3 is ready; P4 runs the upgrade
// worker and shows its progress; P5 is the end. Finish, or quitting in the
// quit question, ends the program.
#pragma once
#include "ui/form.h"
#include "upgrade/ProgressPage.h"
#include "upgrade/modifyThread.h"

#include <memory>
#include <string>

namespace modifyFrm {

enum Control {
  Image1 = 100, Panel1, SpeedButton3, SpeedButton2, SpeedButton1,
  P2, LbDirSetup, Label12, Label11, GroupBox1, LBDir, Label7, LBSize, Label8, LbLeft,
  P3, LbThird, Label6, Label1,
  P4, Animate1, LbFileName, ProgressBar1, Label13, ProgressBar2,
  P5, LbFive, Label10,
};
enum TimerId { Timer1 = 1 };

// The free-space text of dir's drive: total free bytes in MB, two decimals
// at most, then "  MB"; "0  MB" when the space cannot be read.
std::string FreeSpaceText(const std::string& dir);

// The upgrade worker, created on entering P4 and destroyed on Finish.
extern std::unique_ptr<MyThread> UpgradeWorker;

class Tfrmmodify : public ui::Form, public setupwork::ProgressPage {
 public:
  void Create();
  int PageNo() const { return PageNo_; }

  // The progress page, written by the worker through its hand-off.
  void SetFileName(const std::string& text) override;
  void SetPackageMax(int64_t max) override;
  void SetPackagePosition(int64_t pos) override;
  void SetPackagesMax(int64_t max) override;
  void StepPackages() override;

 protected:
  void FormShow() override;
  void FormCloseQuery(bool& canClose) override;
  void Click(int id) override;
  void Timer(int id) override;

 private:
  void ShowPage(int page);
  void SpeedButton2Click();
  void SpeedButton3Click();
  void SpeedButton1Click();
  void Timer1Timer();

  int32_t PageNo_ = 1;
  int64_t packagesPosition_ = 0;
};

extern Tfrmmodify* frmmodify;

}  // namespace modifyFrm
