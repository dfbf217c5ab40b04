/*
 * Fills, reads and paints two owner-drawn list controls that sit on a form. The drive list keeps
 * no copy of its rows: letters and icons are worked out again from the combo box's strings, so
 * Fill, LetterAt and Draw depend on one text format. The directory list keeps entries_ beside its
 * list box, row i matching element i; Show rebuilds both together, and SelectedPath and Draw index
 * into entries_. Both lists paint through DrawRow.
 */
#include "ui/dirlists.h"
#include "ui/widgets.h"
#include "win/drives.h"
#include "win/path.h"
#include "win/text.h"

#include <algorithm>
#include <cctype>

namespace ui {

namespace {

std::string Root(char letter) { return std::string(1, letter) + ":\\"; }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// One row: the selection colours, an icon indented by level, the text, and
// the focus frame.
void DrawRow(const DRAWITEMSTRUCT& dis, HICON icon, int indent, const std::string& text) {
  HDC dc = dis.hDC;
  RECT rc = dis.rcItem;
  bool selected = dis.itemState & ODS_SELECTED;
  FillRect(dc, &rc, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  // The icon and its margins grow with the form's scale.
  const int size = ScaleFor(dis.hwndItem, 16);
  indent = ScaleFor(dis.hwndItem, indent);
  if (icon)
    DrawIconEx(dc, rc.left + ScaleFor(dis.hwndItem, 2) + indent, rc.top + (rc.bottom - rc.top - size) / 2, icon, size,
               size, 0, nullptr, DI_NORMAL);
  RECT tr = rc;
  // At 96 DPI the 16-pixel icon starts at 2 and the text at 22, leaving 4 pixels between them; an
  // indent of 20 moves them to 22 and 42. A row without an icon keeps its text in the same place.
  tr.left += ScaleFor(dis.hwndItem, 22) + indent;
  DrawUtf8(dc, text, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (dis.itemState & ODS_FOCUS) DrawFocusRect(dc, &rc);
}

}  // namespace

void DriveList::Fill() {
  for (const win::DriveInfo& d : win::Drives()) {
    // Drive C labelled Data becomes "c: [Data]". The letter has to come first, because LetterAt
    // and Draw take it from there.
    std::string text = std::string(1, Lower(d.letter)) + ":";
    if (!d.label.empty()) text += " [" + d.label + "]";
    SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win::ToWide(text).c_str()));
  }
}

int DriveList::Count() const { return static_cast<int>(SendMessageW(Handle(), CB_GETCOUNT, 0, 0)); }

std::string DriveList::TextAt(int index) const {
  const LRESULT n = SendMessageW(Handle(), CB_GETLBTEXTLEN, index, 0);
  if (n == CB_ERR) return {};
  // The reported length leaves out the terminator that CB_GETLBTEXT writes, so the buffer is one
  // longer and is cut back afterwards.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  SendMessageW(Handle(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return win::ToUtf8(text);
}

char DriveList::LetterAt(int index) const {
  const std::string text = TextAt(index);
  return text.empty() ? '\0' : Upper(text[0]);
}

void DriveList::RemoveAt(int index) { SendMessageW(Handle(), CB_DELETESTRING, index, 0); }

bool DriveList::Select(char letter) {
  for (int i = 0, n = Count(); i < n; ++i) {
    if (LetterAt(i) == Upper(letter)) {
      SendMessageW(Handle(), CB_SETCURSEL, i, 0);
      return true;
    }
  }
  return false;
}

std::optional<char> DriveList::Selected() const {
  const int sel = static_cast<int>(SendMessageW(Handle(), CB_GETCURSEL, 0, 0));
  if (sel < 0) return std::nullopt;
  return LetterAt(sel);
}

void DriveList::Draw(const DRAWITEMSTRUCT& dis) const {
  if (dis.itemID == static_cast<UINT>(-1)) return;
  const std::string text = TextAt(static_cast<int>(dis.itemID));
  win::UniqueIcon icon = text.empty() ? win::UniqueIcon() : win::SmallDriveIcon(Root(Upper(text[0])));
  DrawRow(dis, icon.get(), 0, text);
}

void DirectoryList::Show(const std::string& dir) {
  directory_ = dir;
  entries_.clear();
  const std::string root = directory_.substr(0, 3);
  entries_.push_back({root, std::string(1, Lower(root[0])) + ":\\", 0, true});
  int level = 1;
  size_t pos = 3;
  while (pos < directory_.size()) {
    size_t next = pos;
    while (next < directory_.size() && directory_[next] != '\\') ++next;
    entries_.push_back({directory_.substr(0, next), directory_.substr(pos, next - pos), level++, true});
    pos = next + 1;
  }
  std::vector<std::string> subdirs = win::Subdirectories(directory_);
  std::sort(subdirs.begin(), subdirs.end(), win::NameLess);
  const bool atRoot = win::EndsWithBackslash(directory_);
  for (const auto& s : subdirs) entries_.push_back({directory_ + (atRoot ? "" : "\\") + s, s, level, false});

  HWND list = Handle();
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  int current = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win::ToWide(entries_[i].name).c_str()));
    // Open entries precede the subfolders, so the last one found is the directory itself.
    if (entries_[i].open) current = static_cast<int>(i);
  }
  SendMessageW(list, LB_SETCURSEL, current, 0);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

std::optional<std::string> DirectoryList::SelectedPath() const {
  const int index = static_cast<int>(SendMessageW(Handle(), LB_GETCURSEL, 0, 0));
  // LB_GETCURSEL gives -1 when no row is selected.
  if (index < 0 || index >= static_cast<int>(entries_.size())) return std::nullopt;
  return entries_[static_cast<size_t>(index)].path;
}

void DirectoryList::Draw(const DRAWITEMSTRUCT& dis) const {
  if (dis.itemID == static_cast<UINT>(-1) || dis.itemID >= entries_.size()) return;
  const Entry& e = entries_[dis.itemID];
  win::UniqueIcon icon = win::SmallFolderIcon(e.open);
  // DrawRow scales the indent: level 3 gives 30 pixels at 96 DPI and 45 at 144.
  DrawRow(dis, icon.get(), e.level * 10, e.name);
}

}  // namespace ui
