// Unit infofrm2: the window Tfrminfo2 (its controls and handlers grow with the work that
// shows it).
#pragma once
#include "ui/form.h"

namespace infofrm2 {

class Tfrminfo2 : public ui::Form {
 public:
  void Create();
};

extern Tfrminfo2* frminfo2;

}  // namespace infofrm2
