#include "upgrade/modifyFrm.h"

namespace modifyFrm {

Tfrmmodify* frmmodify = nullptr;

void Tfrmmodify::Create() {
  ui::Form::Create({.className = "Tfrmmodify", .style = WS_OVERLAPPEDWINDOW, .width = 542, .height = 386,
                    .outerSize = true, .background = COLOR_WINDOW},
                   {});
}

}  // namespace modifyFrm
