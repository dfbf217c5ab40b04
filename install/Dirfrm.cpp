#include "install/Dirfrm.h"

namespace Dirfrm {

TFDir* FDir = nullptr;

void TFDir::Create() {
  ui::Form::Create({.className = "TFDir", .caption = "选择安装路径", .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME, .width = 282, .height = 320},
                   {});
}

}  // namespace Dirfrm
