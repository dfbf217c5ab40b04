// Unit setCheck, the removal worker: MyDelThread removes the product's
// registry entries (the maker key above ProductKey), takes the control
// CellCtrl5.ocx out of the registry when it was registered from the install
// directory (or drops its class key when the registered file is gone), and
// deletes the Start-menu and desktop shortcuts that UnInstall.ini lists. It
// removes no installed file. RemovalFinished is its very last action; an
// error ends the body before it, kept by ui::Thread and never shown.
#pragma once
#include "ui/thread.h"

#include <atomic>
#include <string>

namespace setCheck {

// Set once, as the worker's last action; the maintenance window polls it.
extern std::atomic<bool> RemovalFinished;

class MyDelThread : public ui::Thread {
 public:
  ~MyDelThread() override { WaitFor(); }

  // User-interface thread: the shortcuts and the group folder (when empty)
  // listed in installDir + "UnInstall.ini". Raises when installDir is empty
  // or [Program] or [Desktop] lists no name.
  static void RemoveShortcuts(const std::string& installDir);

  // LDIR as the product key held it (with its trailing backslash), empty
  // when it could not be read. The worker's own; read it after the worker
  // has ended.
  const std::string& removalDir() const { return removalDir_; }

 protected:
  void Execute() override;

 private:
  std::string removalDir_;
};

}  // namespace setCheck
