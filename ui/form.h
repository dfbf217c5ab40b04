// A form: a top-level window made from a control table, with the handlers
// of a window framework (create, show, close query, close, clicks, timers).
// Close requests follow one rule: on a modal form the request ends the modal
// run, whose loop then asks the close query; on the main form it ends the
// program; otherwise the form hides. No exception leaves a window procedure.
#pragma once
#include "ui/controls.h"
#include "win/handles.h"

#include <map>
#include <span>
#include <string>

namespace ui {

enum class ModalResult { None = 0, OK = 1, Cancel = 2 };
enum class Position { Default, ScreenCenter, DesktopCenter };

struct FormSpec {
  const char* className = "";  // the window class: the form's class name
  const char* caption = "";
  DWORD style = WS_POPUP;
  DWORD exStyle = 0;
  int width = 0, height = 0;  // client size at 96 DPI, or outer size when outerSize
  bool outerSize = false;
  Position position = Position::ScreenCenter;
  bool maximized = false;
  int background = COLOR_BTNFACE;  // system colour index
  int fontHeight = 12;  // pixels at 96 DPI
  int focus = 0;          // the control that holds the focus when shown
  int defaultButton = 0;  // the button that Enter presses (on a control that is no button)
};

class Form {
 public:
  Form() = default;
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Creates the window hidden, then its controls, then runs FormCreate.
  void Create(const FormSpec& form, std::span<const ControlSpec> controls);

  void Show();  // becomes visible; FormShow runs first
  void Hide();
  ModalResult ShowModal();
  void Close();  // a close request
  void SetModalResult(ModalResult r) { modalResult_ = r; }
  bool IsModal() const { return modal_; }
  bool Visible() const { return hwnd_ && IsWindowVisible(hwnd_); }

  // The DPI the form is laid out at, and a length of its tables at that DPI.
  int Dpi() const { return dpi_; }
  int Scale(int px) const;

  void SetCaption(const std::string& text);
  // A message box owned by this form; the button the user chose.
  int ShowMessage(const std::string& text, const std::string& caption, UINT flags) const;
  // The whole form is painted again.
  void Invalidate();
  void StartTimer(int id, UINT ms);
  void StopTimer(int id);

  // Control helpers for handlers.
  void SetText(int id, const std::string& text);
  std::string Text(int id) const;
  void SetVisible(int id, bool visible);
  void SetEnabled(int id, bool enabled);
  bool Enabled(int id) const;
  bool Checked(int id) const;
  void SetChecked(int id, bool checked);
  void Focus(int id);
  RECT Bounds(int id) const;  // in the parent's client coordinates
  void Move(int id, int left, int top);
  void BringToFront(int id);  // top of its siblings, filling alignment kept
  void Repaint(int id);       // paints at once
  // Plays frames from..to of the control's clip, repeated, until stopped.
  void PlayAnimation(int id, int fromFrame, int toFrame);
  void StopAnimation(int id);
  // A bar takes the values once the calls of the moment are done (a message
  // posted to the form): the control repaints at each change, and a worker's
  // hand-off may carry a step for each of many small files.
  void SetProgressRange(int id, int64_t max);
  void SetProgressPosition(int id, int64_t pos);

 protected:
  // The framework's own: the window and its controls' windows. The lists
  // of the directory chooser work on their controls through them.
  friend class DriveList;
  friend class DirectoryList;
  HWND hwnd() const { return hwnd_; }
  HWND Item(int id) const;

  virtual void FormCreate() {}
  virtual void FormShow() {}
  virtual void FormCloseQuery(bool& canClose) { (void)canClose; }
  virtual void FormClose() {}
  virtual void Click(int id) { (void)id; }
  virtual void Timer(int id) { (void)id; }
  virtual void Notify(int id, int code) {
    (void)id;
    (void)code;
  }
  virtual void EnterKey(int id) { (void)id; }
  // Owner-drawn combo and list boxes.
  virtual void DrawItem(int id, const DRAWITEMSTRUCT& dis) {
    (void)id;
    (void)dis;
  }
  virtual int ItemHeight(int id) {
    (void)id;
    return 16;
  }
  virtual LRESULT Message(UINT msg, WPARAM wp, LPARAM lp);
  // After the controls were laid out again at a new DPI (at the tables'
  // places): what a handler placed itself is placed again here.
  virtual void DpiChanged() {}

  HFONT Font() const { return reinterpret_cast<HFONT>(font_.get()); }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Dispatch(UINT msg, WPARAM wp, LPARAM lp);
  void CreateControl(const ControlSpec& c);
  HFONT MakeControlFont(const ControlSpec& c);
  void ApplyDpi(int dpi);
  void FillScreen();
  void CloseModal();
  void LayoutAligned(HWND parent);
  void Activated(WPARAM state);
  bool PressDefaultButton();
  struct ProgressState;
  ProgressState& Progress(int id);
  void ProgressChanged();
  void ApplyProgress();

  HWND hwnd_ = nullptr;
  FormSpec form_{};
  bool modal_ = false;
  ModalResult modalResult_ = ModalResult::None;
  int dpi_ = 96;
  std::map<int, HWND> items_;
  std::map<int, ControlSpec> controls_;
  // What each progress bar would hold after every call so far (the
  // control's own clamping included), and what it was last sent.
  struct ProgressState {
    int64_t scale = 1;  // the control counts in int; larger ranges are scaled down
    int max = 0, pos = 0, sentMax = 0, sentPos = 0;
  };
  std::map<int, ProgressState> progress_;
  bool progressPosted_ = false;
  HWND savedFocus_ = nullptr;  // the control that had the focus when the form was last deactivated
  win::UniqueGdiObject font_;
  std::map<int, win::UniqueGdiObject> ownFonts_;
};

// Registers the framework's own control classes once per process.
void RegisterControlClasses();
// Paints the background of parent (colour and pictures) for child's rectangle
// into hdc, whose origin is the child's client origin.
void PaintParentBackground(HWND child, HDC hdc);

}  // namespace ui
