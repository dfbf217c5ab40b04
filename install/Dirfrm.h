// Unit Dirfrm: the window TFDir (its controls and handlers grow with the work that
// shows it).
#pragma once
#include "ui/form.h"

namespace Dirfrm {

class TFDir : public ui::Form {
 public:
  void Create();
};

extern TFDir* FDir;

}  // namespace Dirfrm
