/*
 * Lays out the wizard's quit question as a picture, a text and two buttons, under the control ids
 * that wizard::QuitQuestion supplies; what a click does is not decided here.
 */
#include "install/infofrm.h"
#include "resources/resource.h"

namespace infofrm {

namespace {
// The control tables keep one control a row or two, as laid out.
// clang-format off
const ui::ControlSpec kControls[] = {
    {.id = Image1, .kind = ui::Kind::Picture, .left = 10, .top = 11, .width = 33, .height = 36, .resource = IDR_QUESTION},
    {.id = Label3, .kind = ui::Kind::Label, .left = 52, .top = 19, .width = 277, .height = 30,
     .text = "    安装还没有完成! 继续安装，请单击“继续”；退出安装，请单击“退出安装”。", .flags = ui::kWrap},
    {.id = BitBtn1, .kind = ui::Kind::Button, .left = 70, .top = 70, .width = 68, .height = 25, .text = "继续(&R)"},
    {.id = BitBtn2, .kind = ui::Kind::Button, .left = 180, .top = 70, .width = 71, .height = 25, .text = "退出安装(&X)"},
};
// clang-format on
}  // namespace

void TFrmInfo::Create() {
  // The continue button has the focus and is the default, so pressing Enter as soon as the
  // question appears goes on with the installation instead of quitting it.
  ui::Form::Create({.className = "TFrmInfo",
                    .caption = "提示",
                    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME,
                    .width = 331,
                    .height = 109,
                    .focus = BitBtn1,
                    .defaultButton = BitBtn1},
                   kControls);
}

}  // namespace infofrm
