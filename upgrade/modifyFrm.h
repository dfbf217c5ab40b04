// Unit modifyFrm: the window Tfrmmodify (its controls and handlers grow with the work that
// shows it).
#pragma once
#include "ui/form.h"

namespace modifyFrm {

class Tfrmmodify : public ui::Form {
 public:
  void Create();
};

extern Tfrmmodify* frmmodify;

}  // namespace modifyFrm
