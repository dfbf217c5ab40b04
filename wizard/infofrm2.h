// Unit infofrm2: the quit question of the upgrade wizard and the
// maintenance window. Its modal result is OK when the user chose to quit,
// which also closes the maintenance window and the background window.
#pragma once
#include "wizard/QuitQuestion.h"

namespace infofrm2 {

enum Control {
  Image1 = wizard::QuitImage1,
  Label3 = wizard::QuitLabel3,
  BitBtn1 = wizard::QuitBitBtn1,
  BitBtn2 = wizard::QuitBitBtn2,
};

class Tfrminfo2 : public wizard::QuitQuestion {
 public:
  void Create();
};

}  // namespace infofrm2
