// Internals shared by the form and the framework's own control classes.
#pragma once
#include "win/handles.h"

#include <ocidl.h>
#include <windows.h>

namespace ui {

inline constexpr const char* kLabelClass = "TLabel";
inline constexpr const char* kPictureClass = "TImage";
inline constexpr const char* kPanelClass = "TPanel";
inline constexpr const char* kRuleClass = "TSplitter";
// Style bit of a panel that draws a group box's frame and title.
inline constexpr LONG SS_GROUPBOX_FRAME = 0x0001;

enum : UINT {
  // Asks a form for its background colour index.
  WM_UI_BACKGROUNDCOLOR = WM_APP + 0x101,
};

struct LabelData {
  HFONT font = nullptr;
  COLORREF color = CLR_INVALID;
  bool wrap = false;
  bool autoSize = false;
};

struct PictureData {
  win::ComPtr<IPicture> picture;
  bool stretch = false;
};

// The flat look of push buttons: one line of frame, no bevel.
void DrawFlatButton(const DRAWITEMSTRUCT& dis);
void PaintBackgroundFor(HWND parent, HDC dc, HWND child);
bool LoadPicture(HWND pic, int resource);

}  // namespace ui
