#include "wizard/infofrm2.h"
#include "resources/resource.h"

namespace infofrm2 {

namespace {
// The control tables keep one control a row or two, as laid out.
// clang-format off
const ui::ControlSpec kControls[] = {
    {.id = Image1, .kind = ui::Kind::Picture, .left = 10, .top = 11, .width = 33, .height = 36, .resource = IDR_QUESTION},
    {.id = Label3, .kind = ui::Kind::Label, .left = 52, .top = 19, .width = 277, .height = 30,
     .text = "    要结束操作吗？继续操作，点击“继续”；否则请点击“退出”。", .flags = ui::kWrap},
    {.id = BitBtn1, .kind = ui::Kind::Button, .left = 70, .top = 70, .width = 68, .height = 25, .text = "继续(&R)"},
    {.id = BitBtn2, .kind = ui::Kind::Button, .left = 180, .top = 70, .width = 71, .height = 25, .text = "退出(&X)"},
};
// clang-format on
}  // namespace

void Tfrminfo2::Create() {
  ui::Form::Create({.className = "Tfrminfo2",
                    .caption = "提示",
                    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME,
                    .width = 331,
                    .height = 109,
                    .position = ui::Position::DesktopCenter,
                    .focus = BitBtn1,
                    .defaultButton = BitBtn1},
                   kControls);
}

}  // namespace infofrm2
