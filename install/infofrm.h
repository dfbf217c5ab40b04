// Unit infofrm: the quit question of the install wizard. Its modal result
// is OK when the user chose to quit, which also closes the install wizard
// and the background window.
#pragma once
#include "setupwork/QuitQuestion.h"

namespace infofrm {

enum Control {
  Image1 = setupwork::QuitImage1,
  Label3 = setupwork::QuitLabel3,
  BitBtn1 = setupwork::QuitBitBtn1,
  BitBtn2 = setupwork::QuitBitBtn2,
};

class TFrmInfo : public setupwork::QuitQuestion {
 public:
  void Create();
};

}  // namespace infofrm
