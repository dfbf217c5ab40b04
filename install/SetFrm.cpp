#include "install/SetFrm.h"

namespace SetFrm {

TFrmSet* FrmSet = nullptr;

void TFrmSet::Create() {
  ui::Form::Create({.className = "TFrmSet", .style = WS_POPUP | WS_CAPTION | WS_SYSMENU, .exStyle = WS_EX_DLGMODALFRAME,
                    .width = 534, .height = 352, .background = COLOR_WINDOW},
                   {});
}

}  // namespace SetFrm
