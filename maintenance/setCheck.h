// Unit setCheck: the window Tsyscheck (its controls and handlers grow with the work that
// shows it).
#pragma once
#include "ui/form.h"

namespace setCheck {

class Tsyscheck : public ui::Form {
 public:
  void Create();
};

extern Tsyscheck* syscheck;

}  // namespace setCheck
