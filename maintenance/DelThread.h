// Unit setCheck, the removal worker: MyDelThread takes the control
// CellCtrl5.ocx out of the registry when it was registered from the install
// directory (RegSvr32 /u, waited for; or drops its class key when the
// registered file is gone), deletes the Start-menu and desktop shortcuts
// that UnInstall.ini lists by plain names, and last deletes ProductKey (and
// the maker key above it when nothing else is left there). It removes no
// installed file. Setting its done flag is its very last action; an error
// ends the body before it, kept by ui::Thread, and StoppedAt() then says
// where.
#pragma once
#include "ui/thread.h"

#include <atomic>
#include <string>

namespace setCheck {

// What the removal worker is told when it starts; built on the
// user-interface thread. The worker reads LDIR itself: a removal without it
// still takes the product key away.
struct RemovalParams {
  std::string systemDir;  // where RegSvr32 is
};
RemovalParams RemovalParamsOfThisMachine();

class MyDelThread : public ui::Thread {
 public:
  // finished: set once, as the worker's last action; the maintenance window polls it.
  MyDelThread(RemovalParams params, std::atomic<bool>& finished) : params_(std::move(params)), finished_(finished) {}
  ~MyDelThread() override { WaitFor(); }

  // User-interface thread: the shortcuts and the group folder (when empty)
  // listed in installDir + "UnInstall.ini"; a name that is not plain is
  // skipped. Raises when installDir is empty or [Program] or [Desktop] lists
  // no name.
  static void RemoveShortcuts(const std::string& installDir);

  // What the body was doing when it ended; read only once Finished().
  const std::string& StoppedAt() const { return where_; }
  // LDIR as the product key held it (with its final backslash), empty when
  // it could not be read; read only once Finished().
  const std::string& removalDir() const { return removalDir_; }

 protected:
  void Execute() override;

 private:
  void Remove();

  const RemovalParams params_;
  std::atomic<bool>& finished_;
  std::string where_;
  std::string removalDir_;
};

}  // namespace setCheck
