// Unit SetFrm: the window TFrmSet (its controls and handlers grow with the work that
// shows it).
#pragma once
#include "ui/form.h"

namespace SetFrm {

class TFrmSet : public ui::Form {
 public:
  void Create();
};

extern TFrmSet* FrmSet;

}  // namespace SetFrm
