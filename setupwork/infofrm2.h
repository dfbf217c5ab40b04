// Unit infofrm2: the quit question of the upgrade wizard and the
// maintenance window. Its modal result is OK when the user chose to quit,
// which also closes the maintenance window and the background window.
#pragma once
#include "setupwork/QuitQuestion.h"

namespace infofrm2 {

enum Control {
  Image1 = setupwork::QuitImage1,
  Label3 = setupwork::QuitLabel3,
  BitBtn1 = setupwork::QuitBitBtn1,
  BitBtn2 = setupwork::QuitBitBtn2,
};

class Tfrminfo2 : public setupwork::QuitQuestion {
 public:
  void Create();
};

}  // namespace infofrm2
