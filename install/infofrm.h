// Unit infofrm: the quit question of the install wizard. Its modal result
// is OK when the user chose to quit, which also closes the install wizard
// and the background window.
#pragma once
#include "wizard/QuitQuestion.h"

namespace infofrm {

enum Control {
  Image1 = wizard::QuitImage1,
  Label3 = wizard::QuitLabel3,
  BitBtn1 = wizard::QuitBitBtn1,
  BitBtn2 = wizard::QuitBitBtn2,
};

class TFrmInfo : public wizard::QuitQuestion {
 public:
  void Create();
};

}  // namespace infofrm
