// Internals shared by the form and the framework's own control classes.
#pragma once
#include "win/handles.h"

#include <ocidl.h>
#include <windows.h>

#include <memory>
#include <string>

namespace ui {

inline constexpr const wchar_t* kLabelClass = L"TLabel";
inline constexpr const wchar_t* kPictureClass = L"TImage";
inline constexpr const wchar_t* kPanelClass = L"TPanel";
inline constexpr const wchar_t* kRuleClass = L"TSplitter";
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
  bool pathEllipsis = false;
  HWND tip = nullptr;  // the whole text of a path label that is cut, made when first needed
};

struct PictureData {
  win::ComPtr<IPicture> picture;
  bool stretch = false;
  bool cover = false;
  // The picture as last drawn at another size than its own: smoothing is
  // dear, and the pictures are painted again beneath every label.
  win::UniqueGdiObject scaled;
  SIZE scaledSize{};
};

// Data that a control keeps in its user data: attached at creation, taken
// back (and so deleted) when the window is destroyed.
template <typename T>
void AttachData(HWND h, std::unique_ptr<T> data) {
  SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data.release()));
}
template <typename T>
std::unique_ptr<T> TakeData(HWND h) {
  auto* data = reinterpret_cast<T*>(SetWindowLongPtrW(h, GWLP_USERDATA, 0));
  return std::unique_ptr<T>(data);
}

// The DPI that the form of a control lays it out at (96 outside a form).
int DpiOf(HWND control);
int ScaleFor(HWND control, int px);

// A window's text, as long as it is (UTF-8).
std::string WindowText(HWND h);
// Draws UTF-8 text with DrawTextW.
int DrawUtf8(HDC dc, const std::string& text, RECT* rect, UINT format);

// The flat look of push buttons: one line of frame, no bevel.
void DrawFlatButton(const DRAWITEMSTRUCT& dis);
void PaintBackgroundFor(HWND parent, HDC dc, HWND child);
bool LoadPicture(HWND pic, int resource);

}  // namespace ui
