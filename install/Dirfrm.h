// Unit Dirfrm: the install directory chooser behind the install wizard's
// Browse. The user picks a drive and a parent folder; the dialog proposes
// that folder + ProductFolder + "\" in a read-only field. Removable and
// CD-ROM drives are not offered (filtered once, at the first showing).
#pragma once
#include "setupwork/Session.h"
#include "ui/dirlists.h"
#include "ui/form.h"

#include <map>
#include <string>

namespace Dirfrm {

enum Control { DriveCom = 100, DirLsb, Label1, Edit1, Panel1, BitBtn1, BitBtn2 };

class TFDir : public ui::Form {
 public:
  void Create();
  // The session, whose product folder the dialog proposes. Set once by the entry.
  void Connect(const setupwork::Session& session) { session_ = &session; }

  // What the install wizard uses before and after showing the dialog.
  void SetDrive(char letter);                                    // selects the drive, as a user would
  void SetDirectory(const std::string& dir);                     // opens the directory
  std::string Directory() const { return dirs_.Directory(); }    // no trailing "\" except at a root
  void SetShownDir(const std::string& dir) { shownDir_ = dir; }  // the field's text when shown
  std::string EditText() const { return Text(Edit1); }
  void SetEditText(const std::string& text) { SetText(Edit1, text); }

 protected:
  void FormCreate() override;
  void FormShow() override;
  void Click(int id) override;
  void Notify(int id, int code) override;
  void EnterKey(int id) override;
  void DrawItem(int id, const DRAWITEMSTRUCT& dis) override;

 private:
  void DriveComChange();
  void DirLsbChange();
  void DirLsbDblClick();
  void OpenSelected();
  void Propose();

  ui::DriveList drives_{*this, DriveCom};
  ui::DirectoryList dirs_{*this, DirLsb};
  std::map<char, std::string> driveDirs_;  // last directory per drive
  const setupwork::Session* session_ = nullptr;
  std::string shownDir_;
  bool firstShow_ = true;  // until the first showing has filtered the drives
};

}  // namespace Dirfrm
