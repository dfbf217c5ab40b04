// The program's entry: restricts where DLLs load from, creates every window
// once in a fixed order (the background window first: it prepares the
// configuration and becomes the main window), tells each window the others
// it opens or closes, then runs the message loop. The only place that knows
// every window.
#include "app/Main.h"
#include "install/Dirfrm.h"
#include "install/SetFrm.h"
#include "maintenance/setCheck.h"
#include "setupwork/Journal.h"
#include "setupwork/infofrm.h"
#include "setupwork/infofrm2.h"
#include "ui/app.h"
#include "upgrade/modifyFrm.h"
#include "win/system.h"

#include <windows.h>

#include <string>

namespace {

// The program's exit codes; a retired value is never reused.
enum ExitCode : int { kExitOk = 0, kExitBadArguments = 2, kExitAlreadyRunning = 3, kExitRollbackIncomplete = 7 };

// Every copy of the program uses the same file names in the user's
// temporary directory: one copy at a time in a session.
constexpr char kOneCopyMutex[] = "Local\\Setup.initconfig.{6C1E2B7A-4F0D-4E8B-9A53-2D7F1C0B8E64}";

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  win::RestrictDllSearchToSystem();
  ui::Application& app = ui::Application::Get();
  std::string arguments = win::CommandLineArguments();
  auto mode = Main::ParseArguments(arguments);
  if (!mode) {
    std::string text = "无法识别的参数：" + arguments.substr(arguments.find_first_not_of(" \t")) +
                       "\n\n不带参数运行：升级已安装的产品。\n/install：安装本产品。";
    win::ShowMessage(nullptr, text, app.Title(), MB_OK | MB_ICONERROR);
    return kExitBadArguments;
  }
  bool running = false;
  win::UniqueKernelHandle oneCopy = win::CreateNamedMutex(kOneCopyMutex, running);
  if (running) {
    win::ShowMessage(nullptr, "安装程序已经在运行。", app.Title(), MB_OK | MB_ICONINFORMATION);
    return kExitAlreadyRunning;
  }
  // A run that was cut short is undone before anything else looks at the
  // machine.
  setupwork::Recovery recovery = setupwork::RecoverUnfinishedRuns(win::TempDir());
  if (recovery.found) {
    win::ShowMessage(nullptr, recovery.message, app.Title(), MB_OK | (recovery.complete ? MB_ICONINFORMATION : MB_ICONERROR));
    if (!recovery.complete) return kExitRollbackIncomplete;
  }
  Main::Mode = *mode;
  app.Initialize();

  Main::FrmMain = new Main::TFrmMain;
  app.SetMainForm(Main::FrmMain);
  Main::FrmMain->Create();
  setCheck::syscheck = new setCheck::Tsyscheck;
  setCheck::syscheck->Create();
  SetFrm::FrmSet = new SetFrm::TFrmSet;
  SetFrm::FrmSet->Create();
  infofrm::FrmInfo = new infofrm::TFrmInfo;
  infofrm::FrmInfo->Create();
  Dirfrm::FDir = new Dirfrm::TFDir;
  Dirfrm::FDir->Create();
  infofrm2::frminfo2 = new infofrm2::Tfrminfo2;
  infofrm2::frminfo2->Create();
  modifyFrm::frmmodify = new modifyFrm::Tfrmmodify;
  modifyFrm::frmmodify->Create();

  Main::FrmMain->Connect(*SetFrm::FrmSet, *setCheck::syscheck);
  setCheck::syscheck->Connect(*modifyFrm::frmmodify, *infofrm2::frminfo2);
  SetFrm::FrmSet->Connect(*infofrm::FrmInfo, *Dirfrm::FDir);
  infofrm::FrmInfo->Connect(*SetFrm::FrmSet);
  infofrm2::frminfo2->Connect(*setCheck::syscheck);
  modifyFrm::frmmodify->Connect(*infofrm2::frminfo2);

  app.Run();
  // The windows live until the process ends; a worker still running is
  // ended with the process, its work unfinished.
  ExitProcess(kExitOk);
}
