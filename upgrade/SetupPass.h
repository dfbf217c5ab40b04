// The setup pass that the upgrade and install workers share: the product's
// data files recorded, every package file expanded into its directory, the
// COM server registered, the loose files copied, LDIR and LVER stored under
// ProductKey and the shortcuts made, everything listed in UnInstall.ini. It
// runs on the worker thread and reaches the wizard's progress page and every
// user-interface operation only through the thread's hand-off.
#pragma once
#include "ui/thread.h"
#include "upgrade/ProgressPage.h"

#include <string>

namespace setupwork {

enum class Mode { Upgrade, Install };

// Status texts of LbFileName.
inline constexpr const char* kFinishingText = "正在完成操作请稍候……";
inline constexpr const char* kWritingKeyText = "正在创建注册表信息……";
inline constexpr const char* kMakingShortcutsText = "正在创建程序组和桌面图标……";
// A run that stops on an error says where, after one of these.
inline constexpr const char* kUpgradeStoppedText = "升级未完成，出错位置：";
inline constexpr const char* kInstallStoppedText = "安装未完成，出错位置：";

// Present in an installation whose database is already in place: an upgrade
// then records no data files and copies no loose file.
std::string DatabasePackPath(const std::string& installDir);

// Runs the whole pass on the calling worker thread. Returns when every step
// is done. Any failure (a package file that is not one, a file that cannot
// be read or written, a record or registry value that cannot be written, an
// error raised in a hand-off) ends the pass: the page's file label is told
// where it stopped, through the hand-off, and the error is raised again.
// Nothing done before is undone. currentFileText is the wizard unit's text
// that ShowCurrentFile puts into LbFileName.
void RunSetupPass(Mode mode, ui::Thread& self, ProgressPage& page, std::string& currentFileText);

// The body that the upgrade and install workers share: the pass, then
// Main::SetupState.SetupFinished as the very last action. An error ends the
// body before the flag; ui::Thread keeps it (FatalError) and shows nothing.
class SetupWorker : public ui::Thread {
 public:
  SetupWorker(Mode mode, ProgressPage& page, std::string& currentFileText)
      : mode_(mode), page_(page), currentFileText_(currentFileText) {}
  ~SetupWorker() override { WaitFor(); }

 protected:
  void Execute() override;

 private:
  Mode mode_;
  ProgressPage& page_;
  std::string& currentFileText_;
};

// ProductKey under HKEY_LOCAL_MACHINE, created if missing: LDIR and LVER.
// A key that cannot be created or opened, or a value that cannot be
// written, raises win::Error. User-interface thread.
void WriteInstallKey(const std::string& installDir, const std::string& version);

}  // namespace setupwork
