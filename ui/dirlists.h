// The directory chooser's two controls over owner-drawn Win32 lists: a drive
// list (a drop-down of drive letters with their labels and icons) and a
// directory list (the current directory as a tree: the root, each parent,
// the directory itself, then its subfolders one level deeper, with folder
// icons). Each works on a control of its form, named by id in the form's
// table (a kOwnerDraw combo box or list box); the form passes its DrawItem
// calls on.
#pragma once
#include "ui/form.h"

#include <optional>
#include <string>
#include <vector>

namespace ui {

class DriveList {
 public:
  DriveList(Form& form, int id) : form_(form), id_(id) {}

  // Lists every drive the system reports: "c:", with " [label]" where the
  // drive has a label.
  void Fill();
  int Count() const;
  char LetterAt(int index) const;  // upper case
  std::string TextAt(int index) const;
  void RemoveAt(int index);
  // Selects the drive's entry; false when the list has none.
  bool Select(char letter);
  std::optional<char> Selected() const;
  void Draw(const DRAWITEMSTRUCT& dis) const;

 private:
  HWND Handle() const { return form_.Item(id_); }
  Form& form_;
  int id_;
};

class DirectoryList {
 public:
  DirectoryList(Form& form, int id) : form_(form), id_(id) {}

  // Shows dir (full, without a final backslash except at a drive's root).
  void Show(const std::string& dir);
  const std::string& Directory() const { return directory_; }
  bool Empty() const { return entries_.empty(); }
  // The full path of the selected entry; nothing when none is selected.
  std::optional<std::string> SelectedPath() const;
  void Draw(const DRAWITEMSTRUCT& dis) const;

 private:
  struct Entry {
    std::string path;   // full path of the directory
    std::string name;   // what the list shows
    int level = 0;      // indentation
    bool open = false;  // the current directory and its parents
  };
  HWND Handle() const { return form_.Item(id_); }
  Form& form_;
  int id_;
  std::string directory_;
  std::vector<Entry> entries_;
};

}  // namespace ui
