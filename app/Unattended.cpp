// The unattended run (Setup.exe /S): what the wizards would do after every
// "下一步", with no window of its own. The start, the checks and the pass
// are the windowed run's; where that run would show a message, this one
// writes it to the log. The setup pass's hand-offs are served here by a
// plain message loop, so the worker protocol stays as it is: the progress
// page is one that shows nothing.
#include "app/Main.h"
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
  void StepPackages() override {}
};

// The pass on its worker thread, while this thread serves its hand-offs.
setupwork::ExitCode RunPass(setupwork::Mode mode) {
  NoProgressPage page;
  std::string currentFileText;
  std::atomic<bool> finished{false};
  setupwork::SetupWorker worker(SetupParamsFor(mode), page, currentFileText, finished);
  worker.Start();
  // A hand-off is a posted message and wakes the wait at once; the timeout
  // only notices the worker's end.
  while (!worker.Finished()) ui::Application::DispatchMessagesWithin(50);
  if (std::exception_ptr error = worker.FatalError()) return setupwork::ExitCodeOf(error);
  return finished ? setupwork::ExitCode::Ok : setupwork::ExitCode::RolledBack;
}

setupwork::ExitCode Run() {
  using setupwork::ExitCode;
  // The messages are already in the log; there is nobody to show them to.
  if (std::optional<ExitCode> failure = PrepareSetup([](const std::string&, const std::string&, UINT) {}))
    return *failure;
  LogConfiguration();
  BuildDefaultInstallDir();
  setupwork::Mode mode = setupwork::Mode::Upgrade;
  if (Mode == StartMode::Install) {
    mode = setupwork::Mode::Install;
    if (InstallDirArgument) SetupState.InstallDir = *InstallDirArgument;
  } else {
    if (!ProductInstalled()) {
      setupwork::Log(std::string("message: ") + kNotInstalledText);
      return ExitCode::NotInstalled;
    }
    UseRecordedInstallDir();
  }
  setupwork::Log(std::string(mode == setupwork::Mode::Install ? "install" : "upgrade") + " into " +
                 SetupState.InstallDir);
  return RunPass(mode);
}

}  // namespace

setupwork::ExitCode RunUnattended() {
  // The shell links are made through COM on this thread (the hand-off).
  win::ComScope com;
  setupwork::ExitCode code = Run();
  RemoveTemporaryConfiguration();
  return code;
}

}  // namespace Main
