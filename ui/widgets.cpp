// The framework's own controls: transparent labels that keep their text
// with DefWindowProc (so any process can read it with WM_GETTEXT), pictures
// decoded by the system, panels and group boxes that pass their children's
// notifications up to the form, and a one-pixel rule.
#include "ui/form.h"
#include "ui/widgets.h"

#include <commctrl.h>
#include <ocidl.h>
#include <olectl.h>

#include "win/dpi.h"
#include "win/text.h"

#include <string>

namespace ui {

namespace {

// Panels, group boxes, pictures and rules keep the font they are given in a
// window property, so WM_GETFONT answers what WM_SETFONT set.
constexpr const wchar_t* kFontProp = L"ui.font";
bool KeepFont(HWND h, UINT msg, WPARAM wp, LRESULT& result) {
  switch (msg) {
    case WM_SETFONT:
      SetPropW(h, kFontProp, reinterpret_cast<HANDLE>(wp));
      InvalidateRect(h, nullptr, TRUE);
      result = 0;
      return true;
    case WM_GETFONT:
      result = reinterpret_cast<LRESULT>(GetPropW(h, kFontProp));
      return true;
    case WM_NCDESTROY:
      RemovePropW(h, kFontProp);
      return false;
  }
  return false;
}

// Null before AttachData has run and again after WM_NCDESTROY, so callers test the result before
// using it.
LabelData* LabelOf(HWND h) { return reinterpret_cast<LabelData*>(GetWindowLongPtrW(h, GWLP_USERDATA)); }
PictureData* PictureOf(HWND h) { return reinterpret_cast<PictureData*>(GetWindowLongPtrW(h, GWLP_USERDATA)); }

// A label whose width follows its text keeps its height and left edge.
void AutoSizeLabel(HWND h) {
  // Measures the text as a single line in the label's font and resizes the window to fit. Only
  // labels marked autoSize take part; the others keep the size they were given.
  LabelData* d = LabelOf(h);
  if (!d || !d->autoSize) return;
  std::string text = WindowText(h);
  SIZE sz{};
  TEXTMETRICW tm{};
  {
    // The inner block selects the font out and gives the DC back before the window is resized.
    win::WindowDC dc(h);
    win::SelectedObject font(dc.get(), d->font);
    const std::wstring wide = win::ToWide(text);
    GetTextExtentPoint32W(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &sz);
    GetTextMetricsW(dc.get(), &tm);
  }
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  // The height comes from the font, not the text, so an empty label shrinks to width 0 but keeps
  // its line height.
  int height = tm.tmHeight;
  // A label 80 wide whose new text measures 50 has its old 80-wide area invalidated in the parent
  // first, then shrinks. An unchanged size costs no move and no parent repaint.
  if (r.right - r.left != sz.cx || r.bottom - r.top != height) {
    InvalidateRect(GetParent(h), &r, TRUE);  // the part that the label no longer covers
    SetWindowPos(h, nullptr, 0, 0, sz.cx, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The tooltip of a path label carries its whole text while the label
// cannot show it, and nothing otherwise (a tip without text stays hidden).
void UpdatePathTip(HWND h) {
  LabelData* d = LabelOf(h);
  if (!d || !d->pathEllipsis) return;
  const std::wstring text = win::ToWide(WindowText(h));
  SIZE sz{};
  {
    win::WindowDC dc(h);
    win::SelectedObject font(dc.get(), d->font ? d->font : GetStockObject(DEFAULT_GUI_FONT));
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &sz);
  }
  RECT rc;
  GetClientRect(h, &rc);
  const bool cut = sz.cx > rc.right;
  if (!cut && !d->tip) return;
  // The size every version of the common controls takes.
  constexpr UINT kToolInfoSize = offsetof(TTTOOLINFOW, lParam) + sizeof(LPARAM);
  TTTOOLINFOW ti{};
  ti.cbSize = kToolInfoSize;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = GetParent(h);
  ti.uId = reinterpret_cast<UINT_PTR>(h);
  std::wstring shown = cut ? text : std::wstring();
  ti.lpszText = shown.data();
  if (!d->tip) {
    d->tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0,
                             0, GetAncestor(h, GA_ROOT), nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!d->tip) return;
    SendMessageW(d->tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    // Long paths break into lines instead of running off the screen.
    SendMessageW(d->tip, TTM_SETMAXTIPWIDTH, 0, ScaleFor(h, 600));
    return;
  }
  SendMessageW(d->tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
}

LRESULT CALLBACK LabelProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCDESTROY:
      if (LabelData* d = LabelOf(h); d && d->tip) DestroyWindow(d->tip);
      TakeData<LabelData>(h);
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(h, msg, wp, lp);
      AutoSizeLabel(h);
      UpdatePathTip(h);
      InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_SETFONT:
      if (LabelData* d = LabelOf(h)) d->font = reinterpret_cast<HFONT>(wp);
      AutoSizeLabel(h);
      UpdatePathTip(h);
      return 0;
    case WM_SIZE:
      UpdatePathTip(h);
      break;
    case WM_GETFONT:
      if (LabelData* d = LabelOf(h)) return reinterpret_cast<LRESULT>(d->font);
      return 0;
    case WM_NCHITTEST:
      // A path label takes the mouse, so that its tooltip sees it come.
      if (LabelData* d = LabelOf(h); d && d->pathEllipsis && d->tip) return HTCLIENT;
      return HTTRANSPARENT;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT rc;
      GetClientRect(h, &rc);
      // Double-buffered: background of the parent, then the text.
      {
        win::UniqueDC mem(CreateCompatibleDC(dc));
        win::UniqueGdiObject bmp(CreateCompatibleBitmap(dc, rc.right, rc.bottom));
        win::SelectedObject selectedBmp(mem.get(), bmp.get());
        PaintParentBackground(h, mem.get());
        LabelData* d = LabelOf(h);
        {
          win::SelectedObject font(mem.get(), d ? d->font : GetStockObject(DEFAULT_GUI_FONT));
          SetBkMode(mem.get(), TRANSPARENT);
          bool enabled = IsWindowEnabled(h);
          SetTextColor(mem.get(), !enabled                         ? GetSysColor(COLOR_GRAYTEXT)
                                  : (d && d->color != CLR_INVALID) ? d->color
                                                                   : GetSysColor(COLOR_WINDOWTEXT));
          std::string text = WindowText(h);
          UINT fmt = DT_NOPREFIX | DT_LEFT | DT_TOP;
          fmt |= (d && d->wrap) ? DT_WORDBREAK : DT_SINGLELINE;
          if (d && d->pathEllipsis) fmt |= DT_PATH_ELLIPSIS;
          DrawUtf8(mem.get(), text, &rc, fmt);
        }
        BitBlt(dc, 0, 0, rc.right, rc.bottom, mem.get(), 0, 0, SRCCOPY);
      }  // the bitmap is selected out before it and the memory DC go
      EndPaint(h, &ps);
      return 0;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// The picture at w x h, smoothed (HALFTONE), from the part src of its
// bitmap; kept for the next paint at the same size.
HBITMAP ScaledPicture(PictureData& d, HDC dc, HBITMAP source, const RECT& src, int w, int h) {
  if (d.scaled && d.scaledSize.cx == w && d.scaledSize.cy == h) return static_cast<HBITMAP>(d.scaled.get());
  win::UniqueGdiObject made(CreateCompatibleBitmap(dc, w, h));
  if (!made) return nullptr;
  {
    win::UniqueDC from(CreateCompatibleDC(dc));
    win::UniqueDC to(CreateCompatibleDC(dc));
    win::SelectedObject fromBmp(from.get(), source);
    win::SelectedObject toBmp(to.get(), made.get());
    SetStretchBltMode(to.get(), HALFTONE);
    SetBrushOrgEx(to.get(), 0, 0, nullptr);
    StretchBlt(to.get(), 0, 0, w, h, from.get(), src.left, src.top, src.right - src.left, src.bottom - src.top,
               SRCCOPY);
  }
  d.scaled = std::move(made);
  d.scaledSize = {w, h};
  return static_cast<HBITMAP>(d.scaled.get());
}

void DrawPicture(HWND pic, HDC dc, const RECT& dest) {
  PictureData* d = PictureOf(pic);
  if (!d || !d->picture) return;
  OLE_XSIZE_HIMETRIC w = 0;
  OLE_YSIZE_HIMETRIC hgt = 0;
  d->picture->get_Width(&w);
  d->picture->get_Height(&hgt);
  OLE_HANDLE handle = 0;
  SHORT type = PICTYPE_UNINITIALIZED;
  d->picture->get_Type(&type);
  d->picture->get_Handle(&handle);
  BITMAP bm{};
  const auto bitmap = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
  const bool isBitmap = type == PICTYPE_BITMAP && bitmap && GetObjectW(bitmap, sizeof(bm), &bm);
  RECT r = dest;
  if (!d->stretch && !d->cover) {
    // From its top-left corner, its own pixels at the form's scale (the
    // picture was given its size in the screen's DPI).
    int px = bm.bmWidth, py = bm.bmHeight;
    if (!isBitmap) {
      win::WindowDC screen(nullptr);
      px = MulDiv(w, GetDeviceCaps(screen.get(), LOGPIXELSX), 2540);
      py = MulDiv(hgt, GetDeviceCaps(screen.get(), LOGPIXELSY), 2540);
    }
    r.right = r.left + ScaleFor(pic, px);
    r.bottom = r.top + ScaleFor(pic, py);
  }
  const int dw = r.right - r.left, dh = r.bottom - r.top;
  if (!isBitmap || dw <= 0 || dh <= 0 || (dw == bm.bmWidth && dh == bm.bmHeight)) {
    // At its own size (or not a bitmap): as the system draws it.
    d->picture->Render(dc, r.left, r.top, dw, dh, 0, hgt, w, -hgt, nullptr);
    return;
  }
  RECT src{0, 0, bm.bmWidth, bm.bmHeight};
  if (d->cover) {
    // The middle of the picture in the shape of the rectangle.
    if (int64_t{bm.bmWidth} * dh > int64_t{dw} * bm.bmHeight) {
      const int cut = static_cast<int>(int64_t{dw} * bm.bmHeight / dh);
      src.left = (bm.bmWidth - cut) / 2;
      src.right = src.left + cut;
    } else {
      const int cut = static_cast<int>(int64_t{dh} * bm.bmWidth / dw);
      src.top = (bm.bmHeight - cut) / 2;
      src.bottom = src.top + cut;
    }
  }
  HBITMAP scaled = ScaledPicture(*d, dc, bitmap, src, dw, dh);
  if (!scaled) return;
  win::UniqueDC mem(CreateCompatibleDC(dc));
  win::SelectedObject selected(mem.get(), scaled);
  BitBlt(dc, r.left, r.top, dw, dh, mem.get(), 0, 0, SRCCOPY);
}

LRESULT CALLBACK PictureProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (LRESULT r = 0; KeepFont(h, msg, wp, r)) return r;
  switch (msg) {
    case WM_NCDESTROY:
      TakeData<PictureData>(h);
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT rc;
      GetClientRect(h, &rc);
      PaintParentBackground(h, dc);
      DrawPicture(h, dc, rc);
      EndPaint(h, &ps);
      return 0;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Panels and group boxes contain controls: their notifications belong to the form.
LRESULT ForwardToForm(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Goes straight to the top-level window, however deeply panels are nested. The answer is handed
  // back because the WM_CTLCOLOR messages return a brush.
  return SendMessageW(GetAncestor(h, GA_ROOT), msg, wp, lp);
}

LRESULT CALLBACK PanelProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (LRESULT r = 0; KeepFont(h, msg, wp, r)) return r;
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      return ForwardToForm(h, msg, wp, lp);
    case WM_UI_PAINTBACKGROUND:
      PaintBackgroundFor(h, reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
      return 1;
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(h, &rc);
      FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(static_cast<int>(GetWindowLongPtrW(h, GWLP_USERDATA))));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (GetWindowLongPtrW(h, GWL_STYLE) & SS_GROUPBOX_FRAME) {
        RECT rc;
        GetClientRect(h, &rc);
        win::SelectedObject font(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        RECT frame = rc;
        frame.top += tm.tmHeight / 2;
        // A flat frame: one line in the shadow colour.
        HBRUSH br = GetSysColorBrush(COLOR_BTNSHADOW);
        FrameRect(dc, &frame, br);
        const std::wstring title = win::ToWide(WindowText(h));
        if (!title.empty()) {
          SIZE sz{};
          GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &sz);
          const int gap = ScaleFor(h, 8), pad = ScaleFor(h, 2);
          RECT tr{gap, 0, gap + sz.cx + 2 * pad, tm.tmHeight};
          FillRect(dc, &tr, GetSysColorBrush(static_cast<int>(GetWindowLongPtrW(h, GWLP_USERDATA))));
          SetBkMode(dc, TRANSPARENT);
          SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
          TextOutW(dc, gap + pad, 0, title.c_str(), static_cast<int>(title.size()));
        }
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(h, msg, wp, lp);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK RuleProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (LRESULT r = 0; KeepFont(h, msg, wp, r)) return r;
  if (msg == WM_ERASEBKGND) {
    RECT rc;
    GetClientRect(h, &rc);
    FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_ACTIVEBORDER));
    return 1;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void Register(const wchar_t* name, WNDPROC proc, HBRUSH bg) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // A change of size repaints the whole control, which the frame of a group box needs as its edges
  // move.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  wc.hbrBackground = bg;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace

int DpiOf(HWND control) {
  HWND root = control ? GetAncestor(control, GA_ROOT) : nullptr;
  const auto dpi = root ? static_cast<int>(SendMessageW(root, WM_UI_GETDPI, 0, 0)) : 0;
  return dpi > 0 ? dpi : win::kBaseDpi;
}

int ScaleFor(HWND control, int px) { return win::ScaleToDpi(px, DpiOf(control)); }

std::string WindowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  // One extra place for the terminator. The length reported beforehand may exceed the real one, so
  // the string is cut to what GetWindowTextW copied.
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(n > 0 ? n : 0));
  return win::ToUtf8(s);
}

int DrawUtf8(HDC dc, const std::string& text, RECT* rect, UINT format) {
  const std::wstring wide = win::ToWide(text);
  return DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), rect, format);
}

// Must run before the first control of these classes is created; later calls return at once.
void RegisterControlClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  Register(kLabelClass, LabelProc, nullptr);
  Register(kPictureClass, PictureProc, nullptr);
  Register(kPanelClass, PanelProc, nullptr);
  Register(kRuleClass, RuleProc, nullptr);
}

void PaintBackgroundFor(HWND parent, HDC dc, HWND child) {
  // The parent's colour, then every visible picture under the child.
  RECT cr;
  GetWindowRect(child, &cr);
  // From here cr is the child's rectangle in the parent's client coordinates, the same system the
  // sibling pictures are mapped to below.
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&cr), 2);
  int bg = static_cast<int>(GetWindowLongPtrW(parent, GWLP_USERDATA));
  wchar_t cls[32] = {};
  GetClassNameW(parent, cls, 32);
  // Only a panel keeps its colour index in its user data; any other parent is asked by message.
  if (lstrcmpW(cls, kPanelClass) != 0) bg = static_cast<int>(SendMessageW(parent, WM_UI_BACKGROUNDCOLOR, 0, 0));
  RECT local{0, 0, cr.right - cr.left, cr.bottom - cr.top};
  FillRect(dc, &local, GetSysColorBrush(bg));
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    // The child is skipped because it may be a picture itself, asking only for what lies behind
    // it.
    if (c == child || !IsWindowVisible(c)) continue;
    GetClassNameW(c, cls, 32);
    if (lstrcmpW(cls, kPictureClass) != 0) continue;
    RECT pr;
    GetWindowRect(c, &pr);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&pr), 2);
    RECT isect;
    if (!IntersectRect(&isect, &pr, &cr)) continue;
    // Shifts the picture to the child's origin: a picture at (100, 50) under a child at (120, 60)
    // is drawn from (-20, -10), and the clip region cuts off what falls outside the child.
    OffsetRect(&pr, -cr.left, -cr.top);
    win::UniqueGdiObject clip(CreateRectRgn(0, 0, local.right, local.bottom));
    SelectClipRgn(dc, static_cast<HRGN>(clip.get()));  // the region is copied
    DrawPicture(c, dc, pr);
    // Removes the clip again so that the caller can go on drawing in the same DC.
    SelectClipRgn(dc, nullptr);
  }
}

void PaintParentBackground(HWND child, HDC dc) {
  // Sent, not posted: the background is in the DC when this returns, and the caller draws over it.
  SendMessageW(GetParent(child), WM_UI_PAINTBACKGROUND, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(child));
}

void DrawFlatButton(const DRAWITEMSTRUCT& dis) {
  HDC dc = dis.hDC;
  RECT rc = dis.rcItem;
  bool pressed = dis.itemState & ODS_SELECTED;
  bool focused = dis.itemState & ODS_FOCUS;
  bool disabled = dis.itemState & ODS_DISABLED;
  FillRect(dc, &rc, GetSysColorBrush(pressed ? COLOR_3DLIGHT : COLOR_BTNFACE));
  FrameRect(dc, &rc, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW));
  // A second line inside the first makes the focus frame two pixels thick.
  if (focused) {
    RECT inner = rc;
    InflateRect(&inner, -1, -1);
    FrameRect(dc, &inner, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  const std::string text = WindowText(dis.hwndItem);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  // Done after the fill and the frames, so only the text moves when the button is pressed.
  if (pressed) OffsetRect(&rc, 1, 1);
  UINT fmt = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  // The ampersand is still taken out of the text; just the underline is hidden while the system
  // asks for no accelerator cues.
  if (dis.itemState & ODS_NOACCEL) fmt |= DT_HIDEPREFIX;
  DrawUtf8(dc, text, &rc, fmt);
}

bool LoadPicture(HWND pic, int resource) {
  HMODULE mod = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceW(mod, MAKEINTRESOURCEW(resource), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!res) return false;
  DWORD size = SizeofResource(mod, res);
  const void* data = LockResource(LoadResource(mod, res));
  if (!data || !size) return false;
  // The stream needs memory allocated as movable, and the resource itself is read-only data, hence
  // the copy.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!mem) return false;
  CopyMemory(GlobalLock(mem), data, size);
  GlobalUnlock(mem);
  win::ComPtr<IStream> stream;
  // TRUE hands the memory to the stream, which frees it on its last release; only when creation
  // fails must it be freed here.
  if (FAILED(CreateStreamOnHGlobal(mem, TRUE, stream.put()))) {
    GlobalFree(mem);
    return false;
  }
  // The control's data must already be attached, or loading reports false. A failed load is no
  // obstacle to painting: DrawPicture then draws nothing.
  PictureData* d = PictureOf(pic);
  if (!d) return false;
  return SUCCEEDED(OleLoadPicture(stream.get(), static_cast<LONG>(size), FALSE, IID_IPicture, d->picture.put_void()));
}

}  // namespace ui
