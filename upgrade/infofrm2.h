// Unit infofrm2: the quit question of the upgrade wizard and the
// maintenance window. Its modal result is OK when the user chose to quit,
// which also closes the maintenance window and the background window.
#pragma once
#include "ui/form.h"

namespace infofrm2 {

enum Control { Image1 = 100, Label3, BitBtn1, BitBtn2 };

class Tfrminfo2 : public ui::Form {
 public:
  void Create();
 protected:
  void Click(int id) override;
 private:
  void BitBtn1Click();
  void BitBtn2Click();
};

extern Tfrminfo2* frminfo2;

}  // namespace infofrm2
