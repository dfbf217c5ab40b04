#include "install/Dirfrm.h"
#include "setupwork/UnInstall.h"
#include "win/drives.h"
#include "win/path.h"

#include <cctype>

namespace Dirfrm {

namespace {
using ui::Kind;
// The control tables keep one control a row or two, as laid out.
// clang-format off
const ui::ControlSpec kControls[] = {
    {.id = DriveCom, .kind = Kind::ComboBox, .left = 7, .top = 6, .width = 266, .height = 18, .flags = ui::kOwnerDraw},
    {.id = DirLsb, .kind = Kind::ListBox, .left = 7, .top = 30, .width = 266, .height = 203, .flags = ui::kOwnerDraw},
    {.id = Label1, .kind = Kind::Label, .left = 7, .top = 236, .text = "安装路径", .flags = ui::kAutoSize},
    {.id = Edit1, .kind = Kind::Edit, .left = 6, .top = 250, .width = 266, .height = 20, .flags = ui::kReadOnly},
    {.id = Panel1, .kind = Kind::Panel, .width = 282, .height = 41, .flags = ui::kAlignBottom | ui::kFaceColor},
    // Tab order: 取消 comes before 确定.
    {.id = BitBtn2, .kind = Kind::Button, .parent = Panel1, .left = 197, .top = 10, .width = 75, .height = 25,
     .text = "取消"},
    {.id = BitBtn1, .kind = Kind::Button, .parent = Panel1, .left = 103, .top = 10, .width = 75, .height = 25,
     .text = "确定"},
};
// clang-format on

// The directory as the list keeps it: full, without a trailing backslash
// except at a drive's root.
std::string Normalize(const std::string& dir) {
  std::string full = win::FullPath(dir);
  while (full.size() > 3 && win::EndsWithBackslash(full)) full.pop_back();
  return full;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
}  // namespace

void TFDir::Create() {
  ui::Form::Create({.className = "TFDir",
                    .caption = "选择安装路径",
                    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME,
                    .width = 282,
                    .height = 320,
                    .focus = DriveCom,
                    .defaultButton = BitBtn1},
                   kControls);
}

void TFDir::FormCreate() {
  firstShow_ = true;
  drives_.Fill();
}

void TFDir::FormShow() {
  SetText(Edit1, shownDir_);
  if (!firstShow_) return;
  // Note the removable and CD-ROM drives, then remove them in ascending
  // order; each removal shifts the later entries up by one.
  std::vector<int> noted;
  for (int i = 0, n = drives_.Count(); i < n; ++i) {
    UINT type = win::DriveType(std::string(1, drives_.LetterAt(i)) + ":\\");
    if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) noted.push_back(i);
  }
  for (int k = 0; k < static_cast<int>(noted.size()); ++k) drives_.RemoveAt(noted[k] - k);
  firstShow_ = false;
}

void TFDir::SetDrive(char letter) {
  if (drives_.Select(letter)) DriveComChange();  // selecting by program reports the change too
}

void TFDir::DriveComChange() {
  const std::optional<char> letter = drives_.Selected();
  if (!letter) return;
  const std::string& current = dirs_.Directory();
  if (!current.empty() && Upper(current[0]) == *letter) return;
  // The drive's current directory: where the list last was on it, else the
  // process's own idea of it.
  auto it = driveDirs_.find(*letter);
  SetDirectory(it != driveDirs_.end() ? it->second : Normalize(std::string(1, *letter) + ":"));
}

void TFDir::SetDirectory(const std::string& dir) {
  std::string full = Normalize(dir);
  if (full == dirs_.Directory() && !dirs_.Empty()) return;
  if (!full.empty()) driveDirs_[Upper(full[0])] = full;
  dirs_.Show(full);
  DirLsbChange();
}

void TFDir::Propose() {
  const std::string& d = dirs_.Directory();
  const std::string& folder = session_->productFolder;
  SetText(Edit1, win::EndsWithBackslash(d) ? d + folder + "\\" : d + "\\" + folder + "\\");
}

void TFDir::DirLsbChange() { Propose(); }

void TFDir::DirLsbDblClick() {
  Propose();
  OpenSelected();
}

void TFDir::OpenSelected() {
  if (std::optional<std::string> path = dirs_.SelectedPath()) SetDirectory(*path);
}

void TFDir::Notify(int id, int code) {
  if (id == DriveCom && code == CBN_SELCHANGE) DriveComChange();
  else if (id == DirLsb && code == LBN_DBLCLK) DirLsbDblClick();
}

void TFDir::EnterKey(int id) {
  if (id == DirLsb) OpenSelected();
}

void TFDir::Click(int id) {
  if (id == BitBtn1) {
    // UnInstall.ini could not name what an install there puts on the machine.
    if (!setupwork::RecordCanHold(Text(Edit1))) {
      ShowMessage(setupwork::kDirOutsideGbkText, "信息", MB_OK | MB_ICONINFORMATION);
      return;
    }
    SetModalResult(ui::ModalResult::OK);
  } else if (id == BitBtn2) Close();
}

void TFDir::DrawItem(int id, const DRAWITEMSTRUCT& dis) {
  if (id == DriveCom) drives_.Draw(dis);
  else if (id == DirLsb) dirs_.Draw(dis);
}

}  // namespace Dirfrm
