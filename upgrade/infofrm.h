// Unit infofrm: the quit question of the install wizard. Its modal result
// is OK when the user chose to quit, which also closes the install wizard
// and the background window.
#pragma once
#include "ui/form.h"

namespace infofrm {

enum Control { Image1 = 100, Label3, BitBtn1, BitBtn2 };

class TFrmInfo : public ui::Form {
 public:
  void Create();
 protected:
  void Click(int id) override;
 private:
  void BitBtn1Click();
  void BitBtn2Click();
};

extern TFrmInfo* FrmInfo;

}  // namespace infofrm
