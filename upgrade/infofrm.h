// Unit infofrm: the window TFrmInfo (its controls and handlers grow with the work that
// shows it).
#pragma once
#include "ui/form.h"

namespace infofrm {

class TFrmInfo : public ui::Form {
 public:
  void Create();
};

extern TFrmInfo* FrmInfo;

}  // namespace infofrm
