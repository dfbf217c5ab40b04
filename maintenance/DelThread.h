// Unit setCheck, the removal worker: MyDelThread takes the control
// CellCtrl5.ocx out of the registry when it was registered from the install
// directory (RegSvr32 /u, waited for; or drops its class key when the
// registered file is gone), deletes the Start-menu and desktop shortcuts
// that UnInstall.ini lists by plain names, and last deletes the product key
// (and the maker key above it when nothing else is left there).
// A product made with uninstall=1 goes further, before the keys: the files
// that UnInstall.ini [files] lists (only inside LDIR, by plain names, never
// through a reparse point; [datafile] files stay), the uninstaller copy, the
// folders left empty (bottom-up, inside LDIR), UnInstall.ini and the
// Programs-and-Features entry. A file that cannot be deleted is reported by
// name and keeps the record, the copy and the keys, so that the removal can
// be run again. Without uninstall=1 it removes no installed file.
// Setting its done flag is its very last action; an error ends the body
// before it, kept by win::Thread, and StoppedAt() then says where.
#pragma once
#include "setupwork/ExitCode.h"
#include "setupwork/ProductKey.h"
#include "win/thread.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace setupwork {
struct Session;
}

namespace setCheck {

// What the removal worker is told when it starts; built on the
// user-interface thread. The worker reads LDIR itself: a removal without it
// still takes the product key away.
struct RemovalParams {
  std::string systemDir;  // where RegSvr32 is
  setupwork::ProductIdentity product;
  bool wide = false;    // uninstall=1: the installed files, the copy, the record and the entry too
  std::string program;   // this Setup.exe: when it is the uninstaller copy, it goes at the next restart
  std::string stateDir = {};  // the state folder (setupwork/StateFolder.h): the uninstaller copy's
};
// The default product's removal as shipped (no installed file removed).
RemovalParams RemovalParamsOfThisMachine();
// The removal of the session's product.
RemovalParams RemovalParamsFor(const setupwork::Session& session);

// What a wide removal did, for the final page and the log.
struct RemovalReport {
  int removed = 0;                     // installed files deleted
  std::vector<std::string> inUse;      // installed files that could not be deleted, "path: reason"
  std::vector<std::string> refused;    // records not followed: "name: why"
  std::vector<std::string> scheduled;  // deleted at the next restart (the running uninstaller)
  std::string remains;                 // the install directory when it is still there
  std::vector<std::string> left;       // what it still holds, by name (a few)
  // The final page's text: what was not removed, and why.
  std::string Summary() const;
};

// Test seam, for a system that cannot make a directory link (Wine 8): a
// folder for which the seam returns true counts as a reparse point too.
// Process-wide; null (the default): only the folder's attributes count.
using ReparsePointSeam = bool (*)(const std::string& folder);
void SetReparsePointSeamForTests(ReparsePointSeam seam);

// Exit code 7's reason: files in use.
inline constexpr const char* kFilesInUseText = "以下文件正在使用，未能删除：";

class MyDelThread : public win::Thread {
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
  // What the wide removal did; read only once Finished().
  const RemovalReport& report() const { return report_; }
  // How the removal ended, for the exit code: Ok, or RollbackIncomplete
  // when it stopped part-way or left a file in use; nothing while it runs.
  std::optional<setupwork::ExitCode> Outcome() const { return outcome_.Get(); }

 protected:
  void Execute() override;

 private:
  void Remove();
  void RemoveInstalledFiles();
  void RemoveUninstaller();
  void RemoveEmptyFolders();

  const RemovalParams params_;
  std::atomic<bool>& finished_;
  std::string where_;
  std::string removalDir_;
  RemovalReport report_;
  setupwork::RunOutcome outcome_;
  std::vector<std::string> emptied_;  // folders that held a removed file
};

}  // namespace setCheck
