#include "install/Dirfrm.h"
#include "app/Main.h"
#include "pack/paths.h"
#include "win/system.h"

#include <shellapi.h>

#include <algorithm>
#include <cctype>

namespace Dirfrm {

TFDir* FDir = nullptr;
bool FirstShow = true;

namespace {
using ui::Kind;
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

std::string Root(char letter) { return std::string(1, letter) + ":\\"; }

// A folder whose name ends in a double-byte character with second byte 0x5C
// must keep that byte: the last character is tested, not the last byte.
bool EndsWithBackslash(const std::string& path) { return pack::EndsWithBackslash(path, win::IsAnsiLeadByte); }

// The directory as the list keeps it: full, without a trailing backslash
// except at a drive's root.
std::string Normalize(const std::string& dir) {
  char buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(dir.c_str(), sizeof(buf), buf, nullptr);
  std::string full = (n && n < sizeof(buf)) ? std::string(buf, n) : dir;
  while (full.size() > 3 && EndsWithBackslash(full)) full.pop_back();
  return full;
}

HICON FolderIcon(bool open) {
  SHFILEINFOA info{};
  UINT flags = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | (open ? SHGFI_OPENICON : 0);
  SHGetFileInfoA("folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info), flags);
  return info.hIcon;
}

HICON DriveIcon(char letter) {
  SHFILEINFOA info{};
  SHGetFileInfoA(Root(letter).c_str(), 0, &info, sizeof(info), SHGFI_ICON | SHGFI_SMALLICON);
  return info.hIcon;
}
}  // namespace

void TFDir::Create() {
  ui::Form::Create({.className = "TFDir", .caption = "选择安装路径", .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    .exStyle = WS_EX_DLGMODALFRAME, .width = 282, .height = 320, .focus = DriveCom},
                   kControls);
}

void TFDir::FormCreate() {
  FirstShow = true;
  FillDrives();
}

void TFDir::FillDrives() {
  HWND combo = Item(DriveCom);
  DWORD mask = GetLogicalDrives();
  for (char d = 'A'; d <= 'Z'; ++d) {
    if (!(mask & (1u << (d - 'A')))) continue;
    std::string text(1, static_cast<char>(std::tolower(static_cast<unsigned char>(d))));
    text += ":";
    UINT type = GetDriveTypeA(Root(d).c_str());
    if (type == DRIVE_FIXED || type == DRIVE_RAMDISK) {
      char label[MAX_PATH] = {};
      if (GetVolumeInformationA(Root(d).c_str(), label, sizeof(label), nullptr, nullptr, nullptr, nullptr, 0) && label[0])
        text += std::string(" [") + label + "]";
    }
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
}

std::vector<std::string> TFDir::Drives() const {
  HWND combo = Item(DriveCom);
  std::vector<std::string> out;
  int n = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char buf[MAX_PATH] = {};
    SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
    out.emplace_back(buf);
  }
  return out;
}

void TFDir::FormShow() {
  SetText(Edit1, Main::SetupState.InstallDir);
  if (!FirstShow) return;
  // Note the removable and CD-ROM drives, then remove them in ascending
  // order; each removal shifts the later entries up by one.
  std::vector<int> noted;
  std::vector<std::string> drives = Drives();
  for (int i = 0; i < static_cast<int>(drives.size()); ++i) {
    UINT type = GetDriveTypeA(Root(drives[i][0]).c_str());
    if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) noted.push_back(i);
  }
  for (int k = 0; k < static_cast<int>(noted.size()); ++k)
    SendMessageA(Item(DriveCom), CB_DELETESTRING, noted[k] - k, 0);
  FirstShow = false;
}

void TFDir::SetDrive(char letter) {
  HWND combo = Item(DriveCom);
  std::vector<std::string> drives = Drives();
  for (int i = 0; i < static_cast<int>(drives.size()); ++i) {
    if (std::toupper(static_cast<unsigned char>(drives[i][0])) == std::toupper(static_cast<unsigned char>(letter))) {
      SendMessageA(combo, CB_SETCURSEL, i, 0);
      DriveComChange();  // selecting by program reports the change too
      return;
    }
  }
}

void TFDir::DriveComChange() {
  HWND combo = Item(DriveCom);
  int sel = static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
  if (sel < 0) return;
  char buf[MAX_PATH] = {};
  SendMessageA(combo, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(buf));
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[0])));
  if (!directory_.empty() && std::toupper(static_cast<unsigned char>(directory_[0])) == letter) return;
  // The drive's current directory: where the list last was on it, else the
  // process's own idea of it.
  auto it = driveDirs_.find(letter);
  SetDirectory(it != driveDirs_.end() ? it->second : Normalize(std::string(1, letter) + ":"));
}

void TFDir::SetDirectory(const std::string& dir) {
  std::string full = Normalize(dir);
  if (full == directory_ && !entries_.empty()) return;
  directory_ = full;
  if (!directory_.empty()) driveDirs_[static_cast<char>(std::toupper(static_cast<unsigned char>(directory_[0])))] = directory_;
  FillDirectories();
  DirLsbChange();
}

void TFDir::FillDirectories() {
  entries_.clear();
  // The path as a tree: the root, each parent, the current directory, then
  // its subfolders one level deeper.
  std::string root = directory_.substr(0, 3);
  entries_.push_back({root, std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(root[0])))) + ":\\", 0, true});
  int level = 1;
  size_t pos = 3;
  while (pos < directory_.size()) {
    size_t next = pos;
    // Separators found with double-byte characters taken whole.
    while (next < directory_.size() && directory_[next] != '\\') {
      if (win::IsAnsiLeadByte(static_cast<unsigned char>(directory_[next])) && next + 1 < directory_.size()) ++next;
      ++next;
    }
    entries_.push_back({directory_.substr(0, next), directory_.substr(pos, next - pos), level++, true});
    pos = next + 1;
  }
  std::vector<std::string> subdirs;
  WIN32_FIND_DATAA fd;
  std::string pattern = directory_ + (EndsWithBackslash(directory_) ? "*" : "\\*");
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..") subdirs.push_back(name);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  std::sort(subdirs.begin(), subdirs.end(), [](const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_LESS_THAN;
  });
  for (const auto& s : subdirs)
    entries_.push_back({directory_ + (EndsWithBackslash(directory_) ? "" : "\\") + s, s, level, false});

  HWND list = Item(DirLsb);
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  int current = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entries_[i].name.c_str()));
    if (entries_[i].open) current = static_cast<int>(i);
  }
  SendMessageA(list, LB_SETCURSEL, current, 0);
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void TFDir::Propose() {
  const std::string& d = directory_;
  const std::string& folder = Main::SetupState.ProductFolder;
  SetText(Edit1, EndsWithBackslash(d) ? d + folder + "\\" : d + "\\" + folder + "\\");
}

void TFDir::DirLsbChange() { Propose(); }

void TFDir::DirLsbDblClick() {
  Propose();
  OpenEntry(static_cast<int>(SendMessageA(Item(DirLsb), LB_GETCURSEL, 0, 0)));
}

void TFDir::OpenEntry(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  SetDirectory(entries_[static_cast<size_t>(index)].path);
}

void TFDir::Notify(int id, int code) {
  if (id == DriveCom && code == CBN_SELCHANGE) DriveComChange();
  else if (id == DirLsb && code == LBN_DBLCLK) DirLsbDblClick();
}

void TFDir::EnterKey(int id) {
  if (id == DirLsb) OpenEntry(static_cast<int>(SendMessageA(Item(DirLsb), LB_GETCURSEL, 0, 0)));
}

void TFDir::Click(int id) {
  if (id == BitBtn1) SetModalResult(ui::ModalResult::OK);
  else if (id == BitBtn2) Close();
}

void TFDir::DrawItem(int id, const DRAWITEMSTRUCT& dis) {
  if (dis.itemID == static_cast<UINT>(-1)) return;
  HDC dc = dis.hDC;
  RECT rc = dis.rcItem;
  bool selected = dis.itemState & ODS_SELECTED;
  FillRect(dc, &rc, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  char text[MAX_PATH * 2] = {};
  HICON icon = nullptr;
  int indent = 0;
  if (id == DriveCom) {
    SendMessageA(dis.hwndItem, CB_GETLBTEXT, dis.itemID, reinterpret_cast<LPARAM>(text));
    icon = DriveIcon(static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
  } else if (dis.itemID < entries_.size()) {
    const Entry& e = entries_[dis.itemID];
    lstrcpynA(text, e.name.c_str(), sizeof(text));
    indent = e.level * 10;
    icon = FolderIcon(e.open);
  }
  if (icon) {
    DrawIconEx(dc, rc.left + 2 + indent, rc.top + (rc.bottom - rc.top - 16) / 2, icon, 16, 16, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
  }
  RECT tr = rc;
  tr.left += 22 + indent;
  DrawTextA(dc, text, -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (dis.itemState & ODS_FOCUS) DrawFocusRect(dc, &rc);
}

}  // namespace Dirfrm
