// The program's entry: reads the command line (refused: the usage and exit
// code 1), opens the log, restricts where DLLs load from, makes the run's
// private folder, reads the configuration into it and holds the one-copy
// mutex. An unattended run (/S) then runs without any window;
// otherwise it creates every window once in a fixed order (the background
// window first: it becomes the main window),
// tells each window the others it opens or closes, and runs the message
// loop. The windows are locals here and share one session, built once after
// the background window exists. Every way out ends with one of
// setupwork::ExitCode's codes. The only place that knows every window.
#include "app/Main.h"
#include "install/Dirfrm.h"
#include "install/SetFrm.h"
#include "install/infofrm.h"
#include "maintenance/setCheck.h"
#include "setupwork/Journal.h"
#include "setupwork/RunLog.h"
#include "wizard/infofrm2.h"
#include "resources/resource.h"
#include "ui/app.h"
#include "upgrade/modifyFrm.h"
#include "win/folders.h"
#include "win/one_copy.h"
#include "win/process.h"
#include "win/profile.h"
#include "win/security.h"

#include <windows.h>

#include <optional>
#include <string>

namespace {

using setupwork::ExitCode;

// The program's own version (the version resource's) and width.
constexpr char kProgramVersion[] = SETUP_VERSION_TEXT;
constexpr int kProgramBits = sizeof(void*) * 8;

// The usage goes to the console that started the program when there is one
// (a script's; into its file or pipe when the script redirected the output),
// else to a message box. An unattended run shows no box.
void ShowUsage(const std::string& text, bool silent, UINT icon) {
  if (win::WriteToParentConsole("\r\n" + text + "\r\n")) return;
  if (!silent) win::ShowMessage(nullptr, text, ui::Application::Get().Title(), MB_OK | icon);
}

// /LOG: the log of this run, where the command line says, or a new file
// of its own in the user's temporary directory. A log that cannot be opened
// does not stop the run; the windowed run says so once. A named log that is
// a link or has a second name is refused: its text, to end the run with
// the usage; empty when the run goes on.
std::string OpenLog(const setupwork::Arguments& args) {
  if (!args.logPath) return {};
  std::string path = *args.logPath;
  DWORD error = 0;
  if (path.empty()) {
    const std::string temp = win::TempDir();
    if (temp.empty()) return {};
    path = temp + "Setup-" + setupwork::LocalTimeStamp() + ".log";
    if (!setupwork::OpenNewRunLog(temp, error).empty()) return {};
  } else {
    std::string refused;
    if (setupwork::OpenRunLog(path, error, &refused)) return {};
    if (!refused.empty()) return refused;
  }
  if (!args.silent) {
    std::string text = "无法写入日志文件：" + path;
    if (std::string why = setupwork::SystemErrorText(error); !why.empty()) text += "\n" + why;
    win::ShowMessage(nullptr, text + "\n\n安装程序将继续运行，不记录日志。", ui::Application::Get().Title(),
                     MB_OK | MB_ICONWARNING);
  }
  return {};
}

// runFolder: the run's private folder, made at the start, which goes with
// all inside it whichever way the run ends.
[[noreturn]] void End(ExitCode code, const std::string& runFolder) {
  if (!runFolder.empty() && !win::RemoveTree(runFolder))
    setupwork::LogError("cannot remove the run's folder", runFolder, GetLastError());
  setupwork::Log("exit code " + std::to_string(static_cast<int>(code)));
  setupwork::CloseRunLog();
  // The windows live until the process ends; a worker still running is
  // ended with the process, its work unfinished.
  win::EndProcess(static_cast<UINT>(code));
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  win::RestrictDllSearchToSystem();
  ui::Application& app = ui::Application::Get();
  const std::string arguments = win::CommandLineArguments();
  const setupwork::Arguments args = setupwork::ParseArguments(arguments);
  if (!args.error.empty()) {
    ShowUsage(args.error + "\n\n" + setupwork::UsageText(), args.silent, MB_ICONERROR);
    return static_cast<int>(ExitCode::BadCommandLine);
  }
  if (args.help) {
    ShowUsage(setupwork::UsageText(), args.silent, MB_ICONINFORMATION);
    return static_cast<int>(ExitCode::Ok);
  }
  if (const std::string refused = OpenLog(args); !refused.empty()) {
    ShowUsage(refused + "\n\n" + setupwork::UsageText(), args.silent, MB_ICONERROR);
    return static_cast<int>(ExitCode::BadCommandLine);
  }
  setupwork::Log("command line: " + win::CommandLine());
  setupwork::Log(std::string("Setup ") + kProgramVersion + ", " + std::to_string(kProgramBits) + "-bit");
  setupwork::Log("setup folder " + setupwork::SetupFolderOfProgram());
  if (args.installDir && !setupwork::OnFixedDrive(*args.installDir)) {
    const std::string why = "安装目录不在本机硬盘上：" + *args.installDir;
    setupwork::Log("message: " + why);
    ShowUsage(why + "\n\n" + setupwork::UsageText(), args.silent, MB_ICONERROR);
    End(ExitCode::BadCommandLine, {});
  }
  // Elevated, the program may run as SYSTEM, whose temporary folder every
  // user can write: its files live in a folder of this run's that no other
  // account can, each made there anew.
  const std::string runFolder = win::CreatePrivateTempFolder("SetupRun-");
  if (runFolder.empty()) setupwork::LogError("cannot make the run's folder", win::SystemTempPath(), GetLastError());
  else setupwork::Log("run folder " + runFolder);
  win::SetCopyFolder(runFolder);
  // The start's messages come before any window: no owner, none when silent.
  auto report = [&args](const std::string& text, const std::string& caption, UINT flags) {
    setupwork::Log("message: " + text);
    if (!args.silent) win::ShowMessage(nullptr, text, caption, flags);
  };
  // A setup that carries a table is checked whole before it is used: the
  // table, and every member against its hash.
  std::shared_ptr<const setupwork::SetupSource> source;
  try {
    source = std::make_shared<const setupwork::SetupSource>(
        setupwork::SetupSource::OfProgram(win::ModulePath(), setupwork::SetupFolderOfProgram()));
    if (source->SingleFile()) setupwork::Log("setup file " + source->program());
    source->CheckAll();
    // The configuration is read once, into the run's folder; the product's
    // identity there names its keys and its mutex, so it is read first. A
    // maker or key that cannot be a key name stops the start here.
    if (std::optional<ExitCode> failure = Main::PrepareConfiguration(runFolder, *source, report))
      End(*failure, runFolder);
  } catch (const setupwork::SetupDamaged& e) {
    setupwork::Log(std::string("error: ") + e.what());
    report(setupwork::kSetupDamagedText, app.Title(), MB_OK | MB_ICONERROR);
    End(ExitCode::SetupFolderDamaged, runFolder);
  }
  const Main::IdentityRead identity = Main::ReadProductIdentity(runFolder + setupwork::kConfigName);
  if (!identity.error.empty()) {
    report(identity.error, app.Title(), MB_OK | MB_ICONERROR);
    End(ExitCode::SetupFolderDamaged, runFolder);
  }
  const setupwork::ProductIdentity& product = identity.product;
  if (!product.IsDefault()) setupwork::Log("product key HKEY_LOCAL_MACHINE\\" + product.ProductKey());
  // The removal takes away the folder this copy runs from: a copy elsewhere does it.
  if (std::optional<DWORD> code = Main::UninstallFromTemporaryCopy(args, product, arguments))
    End(static_cast<ExitCode>(*code), runFolder);
  // One copy of a product's setup at a time on the machine, not only in a
  // session: a run in another session (fast user switching, a remote
  // desktop) would otherwise be rolled back under its feet by this one's
  // recovery.
  const win::OneCopyLock oneCopy(product.OneCopyMutex());
  if (oneCopy.foreignObjectIgnored())
    setupwork::Log("another account's object of the name " + product.OneCopyMutex() + " is not a copy of Setup");
  if (oneCopy.running()) {
    setupwork::Log("message: 安装程序已经在运行。");
    if (!args.silent) win::ShowMessage(nullptr, "安装程序已经在运行。", app.Title(), MB_OK | MB_ICONINFORMATION);
    End(ExitCode::AlreadyRunning, runFolder);
  }
  // A run that was cut short is undone before anything else looks at the
  // machine.
  Main::Recovery recovery = Main::RecoverUnfinishedRuns(product);
  if (recovery.busy) {
    setupwork::Log("recovery: " + recovery.message);
    if (!args.silent) win::ShowMessage(nullptr, recovery.message, app.Title(), MB_OK | MB_ICONINFORMATION);
    End(ExitCode::AlreadyRunning, runFolder);
  }
  if (recovery.found) {
    setupwork::Log("recovery: " + recovery.message);
    if (!args.silent)
      win::ShowMessage(nullptr, recovery.message, app.Title(),
                       MB_OK | (recovery.complete ? MB_ICONINFORMATION : MB_ICONERROR));
    if (!recovery.complete) End(ExitCode::RollbackIncomplete, runFolder);
  }
  if (args.silent) End(Main::RunUnattended(args, product, identity.plan, runFolder, source), runFolder);

  app.Initialize();

  Main::TFrmMain background;
  app.SetMainForm(&background);
  background.Create();
  // The start's messages are owned by the background window, still hidden.
  std::optional<ExitCode> startFailure;
  const setupwork::Session session = Main::MakeSession(
      args, product, identity.plan, runFolder, source,
      [&background](const std::string& text, const std::string& caption, UINT flags) {
        try {
          background.ShowMessage(text, caption, flags);
        } catch (...) {
          // Not even the message could be shown; the program ends all the same.
        }
      },
      startFailure);
  // The program ends as soon as the message loop starts.
  if (startFailure) app.Terminate();
  else Main::LogConfiguration(session);

  setCheck::Tsyscheck maintenance;
  maintenance.Create();
  SetFrm::TFrmSet installWizard;
  installWizard.Create();
  infofrm::TFrmInfo installQuit;
  installQuit.Create();
  Dirfrm::TFDir dirChooser;
  dirChooser.Create();
  infofrm2::Tfrminfo2 upgradeQuit;
  upgradeQuit.Create();
  modifyFrm::Tfrmmodify upgradeWizard;
  upgradeWizard.Create();

  background.Connect(session, startFailure, installWizard, maintenance);
  maintenance.Connect(session, upgradeWizard, upgradeQuit);
  installWizard.Connect(session, installQuit, dirChooser);
  dirChooser.Connect(session);
  installQuit.Connect(installWizard);
  upgradeQuit.Connect(maintenance);
  upgradeWizard.Connect(session, upgradeQuit);

  app.Run();
  // At most one window ran a worker: a wizard the setup pass, or the
  // maintenance window the removal.
  std::optional<ExitCode> outcome = installWizard.Outcome();
  if (!outcome) outcome = upgradeWizard.Outcome();
  if (!outcome) outcome = maintenance.Outcome();
  End(background.ExitCode(outcome), runFolder);
}
