#include "app/Main.h"
#include "setupwork/ProductKey.h"
#include "pack/paths.h"
#include "resources/resource.h"
#include "ui/app.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/system.h"

namespace Main {

TSetupState SetupState;
StartMode Mode = StartMode::Check;
TFrmMain* FrmMain = nullptr;

namespace {
const ui::ControlSpec kControls[] = {
    {.id = Image1, .kind = ui::Kind::Picture, .width = 1024, .height = 768,
     .flags = ui::kAlignClient | ui::kStretch, .resource = IDR_BACKGROUND},
    {.id = LbSysName, .kind = ui::Kind::Label, .left = 24, .top = 32, .text = "安装程序名称",
     .flags = ui::kAutoSize | ui::kBold | ui::kItalic, .fontHeight = 48, .color = RGB(255, 255, 255)},
    {.id = LbVer, .kind = ui::Kind::Label, .left = 312, .top = 96,
     .flags = ui::kAutoSize | ui::kBold | ui::kItalic, .fontHeight = 20, .color = RGB(255, 255, 255)},
};
}  // namespace

std::string SourceDir() {
  std::string dir = pack::DirectoryPart(win::ModulePath(), win::IsAnsiLeadByte);
  if (pack::EndsWithBackslash(dir, win::IsAnsiLeadByte)) dir.pop_back();
  return dir;
}

std::optional<StartMode> ParseArguments(const std::string& arguments) {
  size_t b = arguments.find_first_not_of(" \t");
  if (b == std::string::npos) return StartMode::Check;
  size_t e = arguments.find_last_not_of(" \t");
  std::string arg = arguments.substr(b, e - b + 1);
  if (lstrcmpiA(arg.c_str(), "/install") == 0) return StartMode::Install;
  return std::nullopt;
}

std::string ConfigPath() { return SetupState.TempDir + "initconfig"; }

setupwork::SetupParams SetupParamsFor(setupwork::Mode mode) {
  return {.mode = mode,
          .installDir = SetupState.InstallDir,
          .sourceDir = SourceDir(),
          .configPath = ConfigPath(),
          .version = SetupState.SysVersion,
          .programGroup = SetupState.ProgramGroup,
          .journalMarker = SetupState.TempDir + setupwork::kMarkerFileName,
          .journal = {}};
}

void TFrmMain::Create() {
  ui::Form::Create({.className = "TFrmMain", .style = WS_POPUP, .width = 1024, .height = 768, .maximized = true},
                   kControls);
}

void TFrmMain::FormCreate() {
  SetupState.SetupFinished = false;
  SetupState.TempDir = win::TempDir();
  PrepareConfiguration();

  win::Profile config(ConfigPath());
  SetupState.SysCaption = config.Read("System", "caption");
  SetupState.InstallDir = config.Read("System", "path");
  SetupState.ProductFolder = SetupState.InstallDir;
  SetupState.SoftSize = config.Read("System", "size");
  SetupState.ProgramGroup = config.Read("System", "program");
  SetupState.SysVersion = config.Read("system", "ver");
}

void TFrmMain::FormShow() {
  SetText(LbSysName, SetupState.SysCaption);
  RECT name = Bounds(LbSysName);
  Move(LbVer, name.left + (name.right - name.left) - 10, 96);
  SetText(LbVer, SetupState.SysVersion);
  SetCaption(SetupState.SysCaption + " 系统升级");
  std::string windows = win::WindowsDir();
  std::string drive = windows.empty() ? std::string() : windows.substr(0, 1);
  SetupState.InstallDir = drive + ":\\Program Files\\" + SetupState.InstallDir + "\\";
  Invalidate();
  StartTimer(Timer1, 1000);
}

void TFrmMain::Timer(int id) {
  if (id == Timer1) Timer1Timer();
}

void TFrmMain::Timer1Timer() {
  StopTimer(Timer1);
  if (Mode == StartMode::Install) {
    installWizard_->ShowModal();
    return;
  }
  if (win::KeyExists(HKEY_LOCAL_MACHINE, setupwork::kProductKey)) {
    maintenance_->ShowModal();
    return;
  }
  ShowMessage("升级检测:系统未安装或安装程序有误,不能升级!", ui::Application::Get().Title(), MB_OK);
}

void TFrmMain::FormClose() {
  std::string plain = ConfigPath();
  if (win::FileExists(plain)) win::DeleteFileAnsi(plain);
}

}  // namespace Main
