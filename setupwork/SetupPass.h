// The setup pass that the upgrade and install workers share: the product's
// data files recorded, every package file expanded into its directory, the
// COM server registered, the loose files copied, LDIR and LVER stored under
// ProductKey and the shortcuts made, everything listed in UnInstall.ini;
// with uninstall=1 the uninstaller copy and the Programs-and-Features entry. It
// runs on the worker thread and reaches the wizard's progress page and every
// user-interface operation only through the thread's hand-off.
#pragma once
#include "pack/setup_plan.h"
#include "setupwork/ExitCode.h"
#include "setupwork/Journal.h"
#include "setupwork/Params.h"
#include "setupwork/ProgressPage.h"
#include "win/thread.h"
#include "setupwork/UnInstall.h"

#include <atomic>
#include <optional>
#include <string>

namespace setupwork {

// Status texts of LbFileName.
inline constexpr const char* kFinishingText = "正在完成操作请稍候……";
inline constexpr const char* kWritingKeyText = "正在创建注册表信息……";
inline constexpr const char* kMakingShortcutsText = "正在创建程序组和桌面图标……";
// A run that stops on an error says where, after one of these.
inline constexpr const char* kUpgradeStoppedText = "升级未完成，出错位置：";
inline constexpr const char* kInstallStoppedText = "安装未完成，出错位置：";
// What the rollback did, on a line of its own under the package bar.
inline constexpr const char* kRestoredText = "已恢复原来的版本。";
inline constexpr const char* kUndoneText = "已撤销所做的更改。";
inline constexpr const char* kNotRestoredText = "未能完全恢复，下次运行安装程序时将继续恢复：";

// Present in an installation whose database is already in place: an upgrade
// then records no data files and copies no loose file. The configuration's
// [System] dbpack names it, as setuppack reads the same key.
std::string DatabasePackPath(const std::string& installDir, const pack::PlanSystem& system);

// Test and benchmark seams, never set by the program itself.
namespace seams {
// The threads that expand a package's blocks: 0 takes pack::BlockThreads(),
// 1 expands them on the worker thread itself.
inline std::atomic<int> decodeThreads{0};
// What a test or a benchmark changes in one run, beside its parameters: the
// journal's options (none at all, a change that fails, Windows' refusals,
// each record as it is written). The journal's folder is the state folder
// whatever these say.
struct Pass {
  JournalOptions journal;
};
}  // namespace seams

// Runs the whole pass on the calling worker thread, every change written
// in the run's journal first (see Journal.h). Returns when every step is
// done and the journal is committed. Any failure (a package file that is
// not one, a file that cannot be read or written, a record or registry
// value that cannot be written, an error raised in a hand-off) ends the
// pass: the run is rolled back (the page says so while it works), the
// page's file label is told where it stopped and that the old state is
// back, and the error is raised again; RollbackIncomplete instead when
// something could not be undone. A stop request (win::ThreadStopped, the
// user quit) rolls back the same way and says nothing more. A terminated
// thread leaves its journal for the next start. currentFileText is the wizard unit's text
// that ShowCurrentFile puts into LbFileName. The "files" records of package
// entries are written in batches within limits (see RecordBatch), all of a
// package's before the next package, and all before the pass returns or
// raises.
void RunSetupPass(const SetupParams& params, win::Thread& self, ProgressPage& page, std::string& currentFileText,
                  BatchLimits limits = {}, const seams::Pass& seams = {});

// The one setup worker, for the upgrade and the install alike (held by the
// wizard frame, or by the unattended run): the pass, then the done flag as
// the very last action. An error ends the body
// before the flag; win::Thread keeps it (FatalError) and shows nothing. Either
// way the run's outcome is kept (Outcome). The worker keeps its own copy of
// the parameters.
class SetupWorker : public win::Thread {
 public:
  SetupWorker(SetupParams params, ProgressPage& page, std::string& currentFileText, std::atomic<bool>& finished,
              BatchLimits limits = {}, seams::Pass seams = {})
      : params_(std::move(params)),
        page_(page),
        currentFileText_(currentFileText),
        finished_(finished),
        limits_(limits),
        seams_(std::move(seams)) {}
  ~SetupWorker() override { WaitFor(); }

  // How the run ended, for the exit code: nothing while it runs, or when
  // its window went away first. A user's quit is UserQuit; a quit after the
  // journal's commit, Ok. Any thread.
  std::optional<ExitCode> Outcome() const { return outcome_.Get(); }

 protected:
  void Execute() override;

 private:
  const SetupParams params_;
  ProgressPage& page_;
  std::string& currentFileText_;
  std::atomic<bool>& finished_;
  BatchLimits limits_;
  const seams::Pass seams_;
  RunOutcome outcome_;
};

// The product's key under HKEY_LOCAL_MACHINE, created if missing: LDIR and LVER.
// A key that cannot be created or opened, or a value that cannot be
// written, raises win::Error. User-interface thread.
void WriteInstallKey(const ProductIdentity& product, const std::string& installDir, const std::string& version,
                     RunJournal& journal);

}  // namespace setupwork
