/*
 * Sets up the quit question's window: a popup with a dialog frame, caption and system menu.
 */
#include "upgrade/infofrm.h"

namespace infofrm {

TFrmInfo* FrmInfo = nullptr;

void TFrmInfo::Create() {
  ui::Form::Create({.className = "TFrmInfo", .caption = "提示", .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME, .width = 331, .height = 109},
                   {});
}

}  // namespace infofrm
