/*
 * Runs a top-level window built from tables. Create makes the window and then its controls,
 * WndProc ties the window to its object, and Dispatch turns messages into calls of the virtual
 * handlers. items_ and controls_ keep each control's window and table entry by id; layout, DPI
 * changes and the helpers work from them. ShowModal pumps messages until modalResult_ is set and
 * the close query agrees. Progress values gather in progress_ and reach the bars through a posted
 * message.
 */
#include "ui/form.h"
#include "ui/app.h"
#include "ui/widgets.h"
#include "win/dpi.h"
#include "win/process.h"
#include "win/text.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

namespace ui {

namespace {

// The negative height asks for the character height without the internal leading. The caller owns
// the font and must keep it alive while a control uses it.
HFONT MakeFont(int height, bool bold, bool italic) {
  return CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE, GB2312_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"宋体");
}

// Each form's class is registered once, with the forms' procedure, so
// WM_NCCREATE already reaches it.
void EnsureFormClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &wc)) return;
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// Only windows that are enabled now are collected. One that an outer modal form has already
// disabled is left out, so the inner form does not enable it again when it ends.
BOOL CALLBACK CollectEnabledWindow(HWND h, LPARAM lp) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(lp);
  if (IsWindowVisible(h) && IsWindowEnabled(h)) list->push_back(h);
  return TRUE;
}

// Carries the form's address to WM_NCCREATE. It can live on Create's stack because CreateWindowExW
// sends that message before it returns.
struct CreateParams {
  Form* form;
};

// The system's own with older headers.
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED

// A drop-down list's window height is that of its open list.
int WindowHeight(const ControlSpec& c) { return c.kind == Kind::ComboBox ? c.height + 200 : c.height; }

}  // namespace

Form::~Form() {
  if (hwnd_) {
    // The derived part of the object is already gone here. With the pointer cleared, the messages
    // DestroyWindow sends go to DefWindowProcW instead of to the form. The fonts are members, so
    // they outlive the controls that use them.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK Form::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    Form* f = static_cast<CreateParams*>(cs->lpCreateParams)->form;
    // Set here and not from CreateWindowExW's result, so handlers that run during creation already
    // have the window.
    f->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(f));
  }
  Form* f = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE, when no form is attached yet.
  if (!f) return DefWindowProcW(hwnd, msg, wp, lp);
  // No exception crosses the window procedure: an unexpected one is shown
  // the way a window framework shows an unhandled error, and the loop goes on.
  try {
    return f->Dispatch(msg, wp, lp);
  } catch (const std::exception& e) {
    win::ShowMessage(hwnd, e.what(), Application::Get().Title(), MB_OK | MB_ICONERROR);
  }
  return 0;
}

LRESULT Form::Dispatch(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // The default handling would destroy the window; Close hides it, ends the modal run or ends
    // the program instead.
    case WM_CLOSE:
      Close();
      return 0;
    case WM_COMMAND: {
      int id = LOWORD(wp);
      int code = HIWORD(wp);
      // lp is zero for menus and accelerators. Notifications that a control sends while it is
      // being created are dropped too, since its id enters items_ only afterwards. BN_CLICKED is
      // 0, so a zero code counts as a click.
      if (lp && items_.count(id)) {
        if (code == BN_CLICKED) Click(id);
        else Notify(id, code);
      }
      return 0;
    }
    case WM_TIMER:
      Timer(static_cast<int>(wp));
      return 0;
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(hwnd_, &rc);
      FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(form_.background));
      return 1;
    }
    case WM_UI_BACKGROUNDCOLOR:
      return form_.background;
    case WM_UI_APPLYPROGRESS:
      ApplyProgress();
      return 0;
    case WM_UI_PAINTBACKGROUND:
      PaintBackgroundFor(hwnd_, reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
      return 1;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      // Radio buttons and read-only edits take the colour of their parent.
      HWND child = reinterpret_cast<HWND>(lp);
      HWND parent = GetParent(child);
      int bg = form_.background;
      wchar_t cls[32] = {};
      GetClassNameW(parent, cls, 32);
      // Panels and group boxes keep a system colour index in their user data, put there by
      // CreateControl. Children of other parents get the form's background.
      if (lstrcmpW(cls, kPanelClass) == 0) bg = static_cast<int>(GetWindowLongPtrW(parent, GWLP_USERDATA));
      SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(bg));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(bg));
    }
    case WM_SIZE:
      // The form comes first, because its layout sets the size of the panels whose children are
      // laid out next.
      LayoutAligned(hwnd_);
      for (const auto& [id, decl] : controls_)
        if (decl.kind == Kind::Panel) LayoutAligned(items_[id]);
      return 0;
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (dis->CtlType == ODT_BUTTON) {
        DrawFlatButton(*dis);
        return TRUE;
      }
      DrawItem(static_cast<int>(dis->CtlID), *dis);
      return TRUE;
    }
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      // This arrives while the control is still being created, so ItemHeight can go by the id but
      // not by the control's window. Its answer is in 96-DPI pixels: 16 becomes 24 at 144 DPI.
      mis->itemHeight = static_cast<UINT>(Scale(ItemHeight(static_cast<int>(mis->CtlID))));
      return TRUE;
    }
    case kDpiChanged: {
      const int dpi = HIWORD(wp);
      // This has to come before the sizes below, since Scale reads dpi_. A form 400 wide in its
      // table becomes 600 at 144 DPI.
      if (dpi != dpi_) ApplyDpi(dpi);
      if (form_.maximized) {
        FillScreen();
      } else {
        // The system's place, and the size the tables give at the new DPI.
        const auto* suggested = reinterpret_cast<const RECT*>(lp);
        RECT r{0, 0, Scale(form_.width), Scale(form_.height)};
        if (!form_.outerSize) r = win::WindowRectForClient(r, form_.style, form_.exStyle, dpi_);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_DISPLAYCHANGE:
      // A window that covers the screen follows its new size.
      if (form_.maximized) FillScreen();
      return 0;
    case WM_UI_GETDPI:
      return dpi_;
    case WM_UI_ENTERKEY:
      EnterKey(static_cast<int>(wp));
      return 0;
    case WM_ACTIVATE:
      Activated(wp);
      return 0;
    case WM_UI_SAVEFOCUS:
      Activated(WA_INACTIVE);
      return 1;
    case WM_UI_RESTOREFOCUS:
      Activated(WA_ACTIVE);
      return 1;
    case WM_UI_DEFAULTKEY:
      return PressDefaultButton() ? 1 : 0;
    case WM_UI_CANCELKEY:
      // Esc asks what the close box asks; a window without one ignores it.
      if (!(form_.style & WS_SYSMENU)) return 0;
      Close();
      return 1;
    case WM_SETFONT:
      return 0;  // the form's font is its own, made from its table
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(Font());
  }
  // Messages answered above do not reach the virtual Message; a derived form gets timers, clicks
  // and drawing through their own handlers.
  return Message(msg, wp, lp);
}

LRESULT Form::Message(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd_, msg, wp, lp); }

void Form::Create(const FormSpec& form, std::span<const ControlSpec> controls) {
  RegisterControlClasses();
  form_ = form;
  const std::wstring className = win::ToWide(form.className);
  EnsureFormClass(className.c_str(), &Form::WndProc);
  // The DPI and the font are settled before the window exists, because the window's size and its
  // controls depend on them.
  dpi_ = win::SystemDpi();
  font_.reset(MakeFont(Scale(form.fontHeight), false, false));

  RECT r{0, 0, Scale(form.width), Scale(form.height)};
  if (!form.outerSize) r = win::WindowRectForClient(r, form.style, form.exStyle, dpi_);
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (form.maximized) {
    // A window without a frame covers the whole screen itself.
    x = 0;
    y = 0;
    w = GetSystemMetrics(SM_CXSCREEN);
    h = GetSystemMetrics(SM_CYSCREEN);
  } else if (form.position != Position::Default) {
    // Centres on the primary screen: a window 600 wide on a screen of 1920 starts at 660.
    x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  }
  HWND owner = nullptr;
  // An owned window stays above its owner and is hidden when the owner is minimized. The main form
  // itself gets no owner.
  if (Form* main = Application::Get().MainForm(); main && main != this) owner = main->hwnd();
  CreateParams params{this};
  CreateWindowExW(form.exStyle, className.c_str(), win::ToWide(form.caption).c_str(), form.style | WS_CLIPCHILDREN, x,
                  y, w, h, owner, nullptr, GetModuleHandleW(nullptr), &params);
  // WndProc filled hwnd_ during the call above; it is still null when no window came into being.
  if (!hwnd_) return;
  // A window on another screen than the primary one is of that screen's
  // scale from the start.
  if (int dpi = win::WindowDpi(hwnd_); dpi != dpi_) {
    // No control exists yet, so a new font and a new size are enough here and ApplyDpi is not
    // needed. The controls made below use the new scale at once.
    dpi_ = dpi;
    font_.reset(MakeFont(Scale(form.fontHeight), false, false));
    if (form.maximized) {
      FillScreen();
    } else {
      RECT s{0, 0, Scale(form.width), Scale(form.height)};
      if (!form.outerSize) s = win::WindowRectForClient(s, form.style, form.exStyle, dpi_);
      SetWindowPos(hwnd_, nullptr, 0, 0, s.right - s.left, s.bottom - s.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  // The table's order matters: a parent has to stand before its children, which look it up by id.
  for (const ControlSpec& c : controls) CreateControl(c);
  // The WM_SIZE sent during creation found no controls, so the alignment is worked out here,
  // before FormCreate sees the form.
  LayoutAligned(hwnd_);
  for (const ControlSpec& c : controls)
    if (c.kind == Kind::Panel) LayoutAligned(Item(c.id));
  FormCreate();
}

// Works in three steps: the kind picks the window class and styles, the window is made and
// recorded under its id, and then the kind's own data and the font are set. Positions in the table
// are 96-DPI pixels relative to the parent.
void Form::CreateControl(const ControlSpec& c) {
  HWND parent = c.parent ? Item(c.parent) : hwnd_;
  DWORD style = WS_CHILD | ((c.flags & kHidden) ? 0 : WS_VISIBLE) | ((c.flags & kDisabled) ? WS_DISABLED : 0);
  DWORD ex = 0;
  const wchar_t* cls = nullptr;
  switch (c.kind) {
    case Kind::Label:
      cls = kLabelClass;
      break;
    case Kind::Picture:
      cls = kPictureClass;
      break;
    case Kind::Panel:
      cls = kPanelClass;
      style |= WS_CLIPCHILDREN;
      // Lets the Tab key's search go into the panel and reach the controls on it.
      ex |= WS_EX_CONTROLPARENT;
      break;
    case Kind::GroupBox:
      cls = kPanelClass;
      style |= WS_CLIPCHILDREN | SS_GROUPBOX_FRAME;
      ex |= WS_EX_CONTROLPARENT;
      break;
    case Kind::Rule:
      cls = kRuleClass;
      break;
    case Kind::Button:
      cls = L"BUTTON";
      // Owner-drawn, so the button is painted through WM_DRAWITEM by DrawFlatButton.
      style |= BS_OWNERDRAW | WS_TABSTOP;
      break;
    case Kind::RadioButton:
      cls = L"BUTTON";
      style |= BS_AUTORADIOBUTTON | WS_TABSTOP;
      break;
    case Kind::Edit:
      cls = L"EDIT";
      style |= ES_AUTOHSCROLL | WS_TABSTOP | ((c.flags & kReadOnly) ? ES_READONLY : 0);
      ex |= WS_EX_CLIENTEDGE;
      break;
    case Kind::ProgressBar:
      cls = PROGRESS_CLASSW;
      break;
    case Kind::Animation:
      cls = ANIMATE_CLASSW;
      style |= ACS_TRANSPARENT;
      break;
    case Kind::ComboBox:
      cls = L"COMBOBOX";
      style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
      // The control keeps the strings itself, which is what lets DriveList read its rows back.
      // There is no sort style, so rows stay in the order they were added.
      if (c.flags & kOwnerDraw) style |= CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
      break;
    case Kind::ListBox:
      cls = L"LISTBOX";
      // Keeps the height from the table; otherwise the list would shrink to a whole number of
      // rows. DirectoryList relies on the rows being unsorted.
      style |= LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT;
      if (c.flags & kOwnerDraw) style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS;
      ex |= WS_EX_CLIENTEDGE;
      break;
  }
  if (c.flags & kTabStop) style |= WS_TABSTOP;
  // A label gets its text only after its LabelData is attached, so that the font and wrapping
  // flags are there when the text arrives.
  bool ownText = c.kind == Kind::Label;
  HWND h = CreateWindowExW(ex, cls, ownText ? L"" : win::ToWide(c.text).c_str(), style, Scale(c.left), Scale(c.top),
                           Scale(c.width), Scale(WindowHeight(c)), parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), GetModuleHandleW(nullptr), nullptr);
  // A control that could not be made enters neither map, and Item then gives null for its id.
  if (!h) return;
  items_[c.id] = h;
  controls_[c.id] = c;
  HFONT font = MakeControlFont(c);
  switch (c.kind) {
    case Kind::Label: {
      AttachData(h, std::make_unique<LabelData>(LabelData{.font = font,
                                                          .color = c.color,
                                                          .wrap = (c.flags & kWrap) != 0,
                                                          .autoSize = (c.flags & kAutoSize) != 0,
                                                          .pathEllipsis = (c.flags & kPathEllipsis) != 0}));
      SetWindowTextW(h, win::ToWide(c.text).c_str());
      break;
    }
    case Kind::Picture: {
      auto d = std::make_unique<PictureData>();
      d->stretch = (c.flags & kStretch) != 0;
      d->cover = (c.flags & kCover) != 0;
      AttachData(h, std::move(d));
      if (c.resource) LoadPicture(h, c.resource);
      // Pictures lie beneath the controls that share their place.
      SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      break;
    }
    case Kind::Panel:
    case Kind::GroupBox:
      // Dispatch reads this index back when it colours the panel's children.
      SetWindowLongPtrW(h, GWLP_USERDATA, (c.flags & kFaceColor) ? COLOR_BTNFACE : COLOR_WINDOW);
      break;
    case Kind::RadioButton:
      if (c.flags & kChecked) SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
      break;
    case Kind::ProgressBar:
      // The range until SetProgressRange is called; Progress reads it back as its starting value.
      SendMessageW(h, PBM_SETRANGE32, 0, 100);
      break;
    case Kind::Animation: {
      // The system's stock clips live in the shell's resources; the module
      // stays loaded for the life of the program. Wine's stock clips are
      // placeholders (a word, no motion): there the program's own clip plays.
      static const win::UniqueModule shell(LoadLibraryW(L"shell32.dll"));
      static const bool placeholders = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
      HMODULE from = shell.get();
      int clip = c.resource;
      if (placeholders && c.ownClip) {
        from = GetModuleHandleW(nullptr);
        clip = c.ownClip;
      }
      if (clip && from)
        SendMessageW(h, ACM_OPENW, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(clip)));
      break;
    }
    default:
      break;
  }
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

int Form::Scale(int px) const { return win::ScaleToDpi(px, dpi_); }

// A height of 0 means the form's own font, and bold and italic are then ignored. Otherwise
// ownFonts_ owns the new font, and storing it deletes the one held before under that id.
HFONT Form::MakeControlFont(const ControlSpec& c) {
  if (!c.fontHeight) {
    ownFonts_.erase(c.id);
    return Font();
  }
  HFONT made = MakeFont(Scale(c.fontHeight), c.flags & kBold, c.flags & kItalic);
  ownFonts_[c.id].reset(made);
  return made;
}

void Form::ApplyDpi(int dpi) {
  dpi_ = dpi;
  // The old fonts go only once no control holds them any more.
  win::UniqueGdiObject oldFont = std::move(font_);
  std::map<int, win::UniqueGdiObject> oldOwn = std::move(ownFonts_);
  // A moved-from map has no guaranteed content, so it is emptied explicitly. The old fonts are
  // deleted when this method returns, after each control has been given its new one.
  ownFonts_.clear();
  font_.reset(MakeFont(Scale(form_.fontHeight), false, false));
  for (const auto& [id, c] : controls_) {
    HWND h = items_[id];
    // Places come from the table again, so a position set by Move is lost until DpiChanged sets it
    // anew. Nothing is repainted here; the single RedrawWindow at the end does that.
    MoveWindow(h, Scale(c.left), Scale(c.top), Scale(c.width), Scale(WindowHeight(c)), FALSE);
    if (c.flags & kOwnerDraw) {
      const auto rowHeight = static_cast<LPARAM>(Scale(ItemHeight(id)));
      // The system asks for a fixed row height only at creation, so the new one has to be sent.
      // For a combo box, index -1 below stands for the closed field.
      SendMessageW(h, c.kind == Kind::ComboBox ? CB_SETITEMHEIGHT : LB_SETITEMHEIGHT, 0, rowHeight);
      if (c.kind == Kind::ComboBox) SendMessageW(h, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), rowHeight);
    }
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(MakeControlFont(c)), FALSE);
  }
  LayoutAligned(hwnd_);
  for (const auto& [id, c] : controls_)
    if (c.kind == Kind::Panel) LayoutAligned(items_[id]);
  DpiChanged();
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void Form::FillScreen() {
  // A window without a frame covers the whole screen itself.
  MoveWindow(hwnd_, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), TRUE);
}

// In a client area of 600 by 400, a bottom control 50 high leaves 600 by 350; a left one 150 wide
// then takes 150 by 350, and a filling one gets 450 by 350 at x 150. Within a pass the controls go
// in order of id, so the lowest id lies at the outer edge. Filling controls all get the same
// rectangle and overlap.
void Form::LayoutAligned(HWND parent) {
  // Bottom-aligned controls take their place first, then left-aligned ones;
  // the filling ones share what remains.
  RECT rest;
  GetClientRect(parent, &rest);
  auto height = [](HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return static_cast<int>(r.bottom - r.top);
  };
  auto width = [](HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return static_cast<int>(r.right - r.left);
  };
  for (uint32_t pass : {uint32_t(kAlignBottom), uint32_t(kAlignLeft), uint32_t(kAlignClient)}) {
    for (const auto& [id, decl] : controls_) {
      HWND h = items_[id];
      // Only direct children count; those on a panel wait for the call made for that panel. Hidden
      // controls take up their space as well.
      if (GetParent(h) != parent || !(decl.flags & pass)) continue;
      if (pass == kAlignBottom) {
        int hh = height(h);
        MoveWindow(h, rest.left, rest.bottom - hh, rest.right - rest.left, hh, TRUE);
        rest.bottom -= hh;
      } else if (pass == kAlignLeft) {
        int ww = width(h);
        MoveWindow(h, rest.left, rest.top, ww, rest.bottom - rest.top, TRUE);
        rest.left += ww;
      } else {
        MoveWindow(h, rest.left, rest.top, rest.right - rest.left, rest.bottom - rest.top, TRUE);
      }
    }
  }
}

namespace {
// IsWindowVisible looks at the parents too, but IsWindowEnabled looks only at the window itself.
bool Usable(HWND h) { return h && IsWindowVisible(h) && IsWindowEnabled(h); }
}  // namespace

void Form::Activated(WPARAM state) {
  if (LOWORD(state) == WA_INACTIVE) {
    // Kept while another window (a dialog, a message box, another program)
    // is active, so the user comes back to where they were.
    HWND focus = GetFocus();
    if (focus && IsChild(hwnd_, focus)) savedFocus_ = focus;
    return;
  }
  if (HIWORD(state)) return;  // minimized
  HWND target = nullptr;
  // The saved control may have been hidden or disabled in the meantime, so it is tested again.
  // After it come the table's focus control and the default button; if none can be used, the focus
  // stays where it is.
  if (savedFocus_ && IsChild(hwnd_, savedFocus_) && Usable(savedFocus_)) target = savedFocus_;
  else if (Usable(Item(form_.focus))) target = Item(form_.focus);
  else if (Usable(Item(form_.defaultButton))) target = Item(form_.defaultButton);
  if (target) SetFocus(target);
}

bool Form::PressDefaultButton() {
  HWND button = Item(form_.defaultButton);
  // A button on a disabled panel still counts as enabled itself, so the parent is tested as well.
  if (!Usable(button) || !Usable(GetParent(button))) return false;
  // Sent and not posted, so the click has been handled by the time this returns.
  SendMessageW(button, BM_CLICK, 0, 0);
  return true;
}

HWND Form::Item(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

void Form::Show() {
  savedFocus_ = nullptr;  // a new showing starts at the table's focus
  FormShow();
  ShowWindow(hwnd_, form_.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
  // The control is looked up first because SetFocus with null would take the keyboard focus away
  // altogether.
  if (form_.focus && Item(form_.focus)) SetFocus(Item(form_.focus));
  UpdateWindow(hwnd_);
}

void Form::Hide() { ShowWindow(hwnd_, SW_HIDE); }

ModalResult Form::ShowModal() {
  Application& app = Application::Get();
  // The window the user was in gets its focus back when this one closes.
  HWND before = GetActiveWindow();
  if (before == hwnd_) before = nullptr;
  // This has to come before the windows are disabled, because a disabled window loses the focus
  // and there would be nothing left to save.
  if (before) SendMessageW(before, WM_UI_SAVEFOCUS, 0, 0);
  // Every other window of this thread waits while the form is modal.
  std::vector<HWND> disabled;
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow, reinterpret_cast<LPARAM>(&disabled));
  disabled.erase(std::remove(disabled.begin(), disabled.end(), hwnd_), disabled.end());
  for (HWND h : disabled) EnableWindow(h, FALSE);

  modal_ = true;
  // Cleared before Show, so a result that FormShow sets survives and ends the loop on its first
  // pass.
  modalResult_ = ModalResult::None;
  Show();
  SetForegroundWindow(hwnd_);
  SetActiveWindow(hwnd_);
  for (;;) {
    if (modalResult_ != ModalResult::None) {
      // A result set by a handler stands, even when the program is ending.
      if (app.Terminated()) break;
      CloseModal();
      // A refused close query puts the result back to None and the loop goes on. If a handler sets
      // OK and the query refuses, the form stays open until a result is set again.
      if (modalResult_ != ModalResult::None) break;
      continue;
    }
    if (app.Terminated()) {
      // The program is ending and no handler gave a result. Neither the close query nor FormClose
      // runs on this path.
      modalResult_ = ModalResult::Cancel;
      break;
    }
    app.HandleMessage();
  }
  // The other windows are enabled before this one is hidden; otherwise the system would find none
  // of them fit to activate and could bring another program to the front.
  for (HWND h : disabled) EnableWindow(h, TRUE);
  Hide();
  modal_ = false;
  if (before && IsWindowVisible(before) && !app.Terminated()) {
    SetForegroundWindow(before);
    SendMessageW(before, WM_UI_RESTOREFOCUS, 0, 0);
    // Once more after what the switch of windows queued (the window
    // system's focus events under Wine come later and move the focus).
    PostMessageW(before, WM_UI_RESTOREFOCUS, 0, 0);
  }
  return modalResult_;
}

// Runs on the modal loop, not inside the handler that set the result. FormClose follows only when
// the query leaves canClose true.
void Form::CloseModal() {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    modalResult_ = ModalResult::None;
    return;
  }
  FormClose();
}

void Form::Close() {
  if (modal_) {
    // The modal loop asks the close query when control returns to it.
    modalResult_ = ModalResult::Cancel;
    return;
  }
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) return;
  // Beyond this point a form other than the main one is only hidden, so its window and its
  // controls' contents are still there at the next Show.
  FormClose();
  if (Application::Get().MainForm() == this) Application::Get().Terminate();
  else Hide();
}

void Form::SetCaption(const std::string& text) { SetWindowTextW(hwnd_, win::ToWide(text).c_str()); }
int Form::ShowMessage(const std::string& text, const std::string& caption, UINT flags) const {
  // The box disables the form, which loses its focus before it is deactivated.
  SendMessageW(hwnd_, WM_UI_SAVEFOCUS, 0, 0);
  const int answer = win::ShowMessage(hwnd_, text, caption, flags);
  // Messages are still handled while the box is open, so a handler may have hidden the form by
  // now.
  if (IsWindowVisible(hwnd_)) SendMessageW(hwnd_, WM_UI_RESTOREFOCUS, 0, 0);
  return answer;
}
void Form::Invalidate() { InvalidateRect(hwnd_, nullptr, TRUE); }
// Starting an id that is already running replaces its interval. With no callback given, the ticks
// arrive as WM_TIMER and go to Timer.
void Form::StartTimer(int id, UINT ms) { SetTimer(hwnd_, static_cast<UINT_PTR>(id), ms, nullptr); }
void Form::StopTimer(int id) { KillTimer(hwnd_, static_cast<UINT_PTR>(id)); }

void Form::SetText(int id, const std::string& text) { SetWindowTextW(Item(id), win::ToWide(text).c_str()); }
std::string Form::Text(int id) const { return WindowText(Item(id)); }
void Form::SetVisible(int id, bool visible) { ShowWindow(Item(id), visible ? SW_SHOWNA : SW_HIDE); }
void Form::SetEnabled(int id, bool enabled) { EnableWindow(Item(id), enabled); }
bool Form::Enabled(int id) const { return IsWindowEnabled(Item(id)); }
bool Form::Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
void Form::SetChecked(int id, bool checked) {
  SendMessageW(Item(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}
void Form::Focus(int id) { SetFocus(Item(id)); }

// The result is in real pixels, not in the table's 96-DPI units. Passing two points makes
// MapWindowPoints convert the whole rectangle.
RECT Form::Bounds(int id) const {
  HWND h = Item(id);
  RECT r{};
  GetWindowRect(h, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// left and top are real pixels in the parent's client area, so table values must go through Scale
// first. The old place is read and invalidated before the move, so the background is painted there
// again.
void Form::Move(int id, int left, int top) {
  HWND h = Item(id);
  RECT old = Bounds(id);
  InvalidateRect(GetParent(h), &old, TRUE);
  SetWindowPos(h, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::BringToFront(int id) {
  HWND h = Item(id);
  SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  LayoutAligned(GetParent(h));
}

void Form::Repaint(int id) {
  HWND h = Item(id);
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// A repeat count of -1 plays until StopAnimation. ACM_PLAY gives zero when it refuses the frames,
// and an end of 0xFFFF means the clip's last frame.
void Form::PlayAnimation(int id, int fromFrame, int toFrame) {
  // A system whose stock clip is shorter plays it to its last frame.
  if (!SendMessageW(Item(id), ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(fromFrame, toFrame)))
    SendMessageW(Item(id), ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(fromFrame, 0xFFFF));
}

void Form::StopAnimation(int id) { SendMessageW(Item(id), ACM_STOP, 0, 0); }

// The first use of an id reads the bar's real range and position, so later comparisons with the
// sent values are right from the start. The reference stays valid as more bars are added, since
// map elements do not move.
Form::ProgressState& Form::Progress(int id) {
  auto [it, added] = progress_.try_emplace(id);
  if (added) {
    HWND bar = Item(id);
    it->second.max = it->second.sentMax = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    it->second.pos = it->second.sentPos = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  }
  return it->second;
}

// The scale doubles until the range fits an int: 5,000,000,000 needs a scale of 4 and gives a
// maximum of 1,250,000,000. The position is only clamped and not converted to the new scale, so
// set the range first and the position after it.
void Form::SetProgressRange(int id, int64_t max) {
  ProgressState& p = Progress(id);
  p.scale = 1;
  while (max / p.scale > INT_MAX) p.scale *= 2;
  p.max = static_cast<int>(max / p.scale);
  p.pos = std::clamp(p.pos, 0, std::max(p.max, 0));
  ProgressChanged();
}

void Form::SetProgressPosition(int id, int64_t pos) {
  ProgressState& p = Progress(id);
  // Divided and clamped as 64-bit before it is narrowed: with a scale of 4, 3,000,000,000 becomes
  // 750,000,000. The inner max keeps the upper bound from falling below the lower one, which clamp
  // requires.
  p.pos = static_cast<int>(std::clamp<int64_t>(pos / p.scale, 0, std::max(p.max, 0)));
  ProgressChanged();
}

// While one message is waiting, further calls only update progress_, so a thousand steps in one
// handler cost a single update with the last values. The flag and the map have no lock, so calls
// belong on the form's thread.
void Form::ProgressChanged() {
  if (progressPosted_) return;
  progressPosted_ = PostMessageW(hwnd_, WM_UI_APPLYPROGRESS, 0, 0) != 0;
  if (!progressPosted_) ApplyProgress();  // a full queue: at once, as before
}

void Form::ApplyProgress() {
  // Cleared first, so a change made while the bars are being updated posts a new message.
  progressPosted_ = false;
  for (auto& [id, p] : progress_) {
    // The range goes before the position, because the bar clamps a position to the range it has:
    // 500 sent to a bar still ending at 100 would stop at 100. Unchanged values are not sent,
    // which saves a repaint.
    if (p.max != p.sentMax) SendMessageW(Item(id), PBM_SETRANGE32, 0, p.max);
    if (p.pos != p.sentPos) SendMessageW(Item(id), PBM_SETPOS, static_cast<WPARAM>(p.pos), 0);
    p.sentMax = p.max;
    p.sentPos = p.pos;
  }
}

}  // namespace ui
