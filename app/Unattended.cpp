// The unattended run (Setup.exe /S): what the wizards would do after every
// "下一步", with no window of its own. The start, the checks and the pass
// are the windowed run's; where that run would show a message, this one
// writes it to the log. The setup pass's hand-offs are served here by a
// plain message loop, so the worker protocol stays as it is: the progress
// page is one that shows nothing.
#include "app/Main.h"
#include "maintenance/DelThread.h"
#include "setupwork/RunLog.h"
#include "setupwork/SetupPass.h"
#include "ui/app.h"
#include "win/handles.h"

namespace Main {

namespace {

class NoProgressPage final : public setupwork::ProgressPage {
 public:
  void SetFileName(const std::string&) override {}
  void SetPackageMax(int64_t) override {}
  void SetPackagePosition(int64_t) override {}
  void SetPackagesMax(int64_t) override {}
  void SetPackagesPosition(int64_t) override {}
};

// The pass on its worker thread, while this thread serves its hand-offs.
setupwork::ExitCode RunPass(const setupwork::Session& session, setupwork::Mode mode) {
  NoProgressPage page;
  std::string currentFileText;
  std::atomic<bool> finished{false};
  setupwork::SetupWorker worker(session.ParamsFor(mode), page, currentFileText, finished);
  worker.Start();
  // A hand-off is a posted message and wakes the wait at once; the timeout
  // only notices the worker's end.
  while (!worker.Finished()) ui::Application::DispatchMessagesWithin(50);
  // Nobody here stops or destroys the worker early: it has an outcome.
  return worker.Outcome().value_or(setupwork::ExitCode::RolledBack);
}

// The removal on its worker thread, while this thread serves its hand-offs.
setupwork::ExitCode RunRemoval(const setupwork::Session& session) {
  std::atomic<bool> finished{false};
  setCheck::MyDelThread worker(setCheck::RemovalParamsFor(session), finished);
  worker.Start();
  while (!worker.Finished()) ui::Application::DispatchMessagesWithin(50);
  const setupwork::ExitCode code = worker.Outcome().value_or(setupwork::ExitCode::RollbackIncomplete);
  if (worker.FatalError() || !finished) return code;
  for (const std::string& line : worker.report().inUse) setupwork::Log("message: " + line);
  if (!worker.report().inUse.empty()) setupwork::Log(std::string("message: ") + setCheck::kFilesInUseText);
  else setupwork::Log("removed from " + worker.removalDir());
  return code;
}

setupwork::ExitCode Run(const setupwork::Session& session, std::optional<setupwork::ExitCode> failure) {
  using setupwork::ExitCode;
  if (failure) return *failure;
  LogConfiguration(session);
  if (session.Uninstalling()) {
    if (!session.uninstall) {
      setupwork::Log(std::string("message: ") + kNoUninstallText);
      return ExitCode::BadCommandLine;
    }
    if (!ProductInstalled(session.product)) {
      setupwork::Log(std::string("message: ") + kNothingToRemoveText);
      return ExitCode::NotInstalled;
    }
    setupwork::Log("removal of " + session.product.ProductKey());
    return RunRemoval(session);
  }
  const setupwork::Mode mode = session.Installing() ? setupwork::Mode::Install : setupwork::Mode::Upgrade;
  if (!session.Installing() && !ProductInstalled(session.product)) {
    setupwork::Log(std::string("message: ") + kNotInstalledText);
    return ExitCode::NotInstalled;
  }
  // An older setup over a newer version would put the old files back:
  // nobody is here to be asked, so it changes nothing unless told to.
  if (const std::optional<std::string> installed = setupwork::NewerVersionInstalled(session)) {
    setupwork::Log("the installed version " + *installed + " is newer than this setup's version " + session.version +
                   ": nothing changed (/ALLOWDOWNGRADE installs it)");
    return ExitCode::NewerInstalled;
  }
  setupwork::Log(std::string(session.Installing() ? "install" : "upgrade") + " into " + session.installDir);
  return RunPass(session, mode);
}

}  // namespace

setupwork::ExitCode RunUnattended(const setupwork::Arguments& arguments, const setupwork::ProductIdentity& product,
                                  std::shared_ptr<const pack::SetupPlan> plan, const std::string& tempDir, std::shared_ptr<const setupwork::SetupSource> source) {
  // The shell links are made through COM on this thread (the hand-off).
  win::ComScope com;
  // The messages of the start are already in the log; there is nobody to
  // show them to.
  std::optional<setupwork::ExitCode> failure;
  const setupwork::Session session = MakeSession(
      arguments, product, std::move(plan), tempDir, std::move(source), [](const std::string&, const std::string&, UINT) {}, failure);
  return Run(session, failure);
}

}  // namespace Main
