/*
 * Sets up the quit question's window, centred on the desktop, with 339 by 143 as outer size.
 */
#include "upgrade/infofrm2.h"

namespace infofrm2 {

Tfrminfo2* frminfo2 = nullptr;

void Tfrminfo2::Create() {
  ui::Form::Create({.className = "Tfrminfo2", .caption = "提示", .style = WS_OVERLAPPEDWINDOW, .width = 339,
                    .height = 143, .outerSize = true, .position = ui::Position::DesktopCenter},
                   {});
}

}  // namespace infofrm2
