#include "maintenance/setCheck.h"

namespace setCheck {

Tsyscheck* syscheck = nullptr;

void Tsyscheck::Create() {
  ui::Form::Create({.className = "Tsyscheck", .caption = "", .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME, .width = 534, .height = 352, .background = COLOR_BTNFACE},
                   {});
}

}  // namespace setCheck
