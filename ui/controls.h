// Control tables: each window declares its controls, places and texts as
// data, in pixels at 96 DPI. The framework creates them from the table,
// scaled to the window's DPI, and lays them out again when that changes.
#pragma once
#include <windows.h>
#include <cstdint>

namespace ui {

enum class Kind {
  Label,
  Picture,
  Panel,
  Button,
  RadioButton,
  GroupBox,
  Edit,
  ProgressBar,
  Animation,
  ComboBox,
  ListBox,
  Rule
};

enum Flags : uint32_t {
  kHidden = 1u << 0,
  kDisabled = 1u << 1,
  kWrap = 1u << 2,      // label: wraps within its width
  kAutoSize = 1u << 3,  // label: width follows its text
  kChecked = 1u << 4,
  kBold = 1u << 5,
  kItalic = 1u << 6,
  kStretch = 1u << 7,      // picture: stretched over its rectangle
  kAlignClient = 1u << 8,  // fills the parent's client area (follows resizing)
  kReadOnly = 1u << 9,
  kTabStop = 1u << 10,
  kFaceColor = 1u << 11,  // panel: dialog face colour instead of window colour
  kAlignBottom = 1u << 12,
  kAlignLeft = 1u << 13,
  kOwnerDraw = 1u << 14,  // combo box or list box drawn by the form
  kCover = 1u << 15,      // picture: fills its rectangle, cut to its shape (never distorted)
  // label: one line; a path too long for it loses its middle to an ellipsis
  // and is shown whole in a tooltip
  kPathEllipsis = 1u << 16,
};

// One control of a window's table. parent 0 means the form itself.
struct ControlSpec {
  int id = 0;
  Kind kind = Kind::Label;
  int parent = 0;
  int left = 0, top = 0, width = 0, height = 0;
  const char* text = "";
  uint32_t flags = 0;
  int fontHeight = 0;            // 0: the form's font
  COLORREF color = CLR_INVALID;  // text colour; CLR_INVALID: the system's
  int resource = 0;              // picture: JPEG resource; animation: the system's stock clip
  int ownClip = 0;               // animation: the program's clip, where the stock one is a placeholder
};

// Messages of the framework's own controls.
enum : UINT {
  // Sent by a transparent child to its parent: paint what lies beneath the
  // child into wParam (HDC), the child's handle in lParam.
  WM_UI_PAINTBACKGROUND = WM_APP + 0x100,
  // Sent to a form when Enter is pressed on its focused list box (wParam: id).
  WM_UI_ENTERKEY = WM_APP + 0x102,
  // Sent to a window by the message loop for Enter on a control that is no
  // button, and for Esc; a form answers 1 when it acted on the key.
  WM_UI_DEFAULTKEY = WM_APP + 0x103,
  WM_UI_CANCELKEY = WM_APP + 0x104,
  // Asks a form for the DPI its controls are laid out at.
  WM_UI_GETDPI = WM_APP + 0x105,
  // Sent to a form before a modal window disables it (which takes the
  // focus away before any deactivation), and after that window closed.
  WM_UI_SAVEFOCUS = WM_APP + 0x106,
  WM_UI_RESTOREFOCUS = WM_APP + 0x107,
  // Posted by a form to itself: its progress bars take the values set since.
  WM_UI_APPLYPROGRESS = WM_APP + 0x108,
};

}  // namespace ui
