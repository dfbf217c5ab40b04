#include "app/Main.h"
#include "setupwork/ConfigPlan.h"
#include "setupwork/ProductKey.h"
#include "setupwork/RunLog.h"
#include "setupwork/UnInstall.h"
#include "pack/paths.h"
#include "resources/resource.h"
#include "ui/app.h"
#include "win/error.h"
#include "win/registry.h"

namespace Main {

namespace {
// The control tables keep one control a row or two, as laid out.
// clang-format off
const ui::ControlSpec kControls[] = {
    {.id = Image1, .kind = ui::Kind::Picture, .width = 1024, .height = 768,
     .flags = ui::kAlignClient | ui::kCover, .resource = IDR_BACKGROUND},
    {.id = LbSysName, .kind = ui::Kind::Label, .left = 24, .top = 32, .text = "安装程序名称",
     .flags = ui::kAutoSize | ui::kBold | ui::kItalic, .fontHeight = 48, .color = RGB(255, 255, 255)},
    {.id = LbVer, .kind = ui::Kind::Label, .left = 312, .top = 96,
     .flags = ui::kAutoSize | ui::kBold | ui::kItalic, .fontHeight = 20, .color = RGB(255, 255, 255)},
};
// clang-format on
}  // namespace

void TFrmMain::Create() {
  ui::Form::Create({.className = "TFrmMain", .style = WS_POPUP, .width = 1024, .height = 768, .maximized = true},
                   kControls);
}

namespace {

// What a checked setup leaves as its uninstaller comes from checked copies:
// the table's program when the setup is one file, and the configuration.
void KeepUninstallerCopies(setupwork::Session& s, const StartReport& report,
                           std::optional<setupwork::ExitCode>& failure) {
  try {
    // In the run's own folder, which no other account can write.
    s.uninstallerConfig = s.tempDir + "uninstall-initconfig";
    s.source->CopyTo("initconfig", s.uninstallerConfig);
    if (s.source->SingleFile()) {
      s.uninstallerProgram = s.tempDir + "uninstall-Setup.exe";
      s.source->CopyTo("Setup.exe", s.uninstallerProgram);
    }
  } catch (const std::exception& e) {
    setupwork::Log(std::string("error: ") + e.what());
    setupwork::Log(std::string("message: ") + setupwork::kSetupDamagedText);
    report(setupwork::kSetupDamagedText, "Error", MB_OK | MB_ICONERROR);
    failure = setupwork::ExitCode::SetupFolderDamaged;
  }
}

}  // namespace

setupwork::Session MakeSession(const setupwork::Arguments& arguments, const setupwork::ProductIdentity& product,
                               std::shared_ptr<const pack::SetupPlan> plan, const std::string& tempDir, std::shared_ptr<const setupwork::SetupSource> source,
                               const StartReport& report,
                               std::optional<setupwork::ExitCode>& failure) {
  setupwork::Session s;
  s.arguments = arguments;
  s.product = product;
  s.source = std::move(source);
  s.sourceDir = s.source->folder();
  s.tempDir = tempDir;
  auto refuse = [&](const char* text) {
    setupwork::Log(std::string("message: ") + text);
    report(text, ui::Application::Get().Title(), MB_OK | MB_ICONERROR);
    failure = setupwork::ExitCode::SetupFolderDamaged;
  };
  // The start read the configuration (ReadProductIdentity) and stopped
  // when it could not.
  if (!plan) {
    refuse(kUnreadableConfigText);
    return s;
  }
  s.plan = std::move(plan);
  const pack::PlanSystem& system = s.plan->system;
  s.caption = system.caption;
  s.productFolder = system.path;
  s.size = system.size;
  s.programGroup = system.program;
  s.version = system.ver;
  s.uninstall = system.uninstall == "1";
  s.installOnStart = system.install == "auto";
  s.publisher = system.publisher;
  if (s.productFolder.empty()) {
    refuse(kEmptyPathText);
    return s;
  }
  if (s.publisher.empty()) s.publisher = product.maker;
  if (!failure && s.uninstall && s.source->Checked()) KeepUninstallerCopies(s, report, failure);
  std::string ldir;
  if (arguments.mode != setupwork::StartMode::Install && setupwork::ReadInstallDir(product, ldir) != ERROR_SUCCESS)
    ldir.clear();
  s.installDir = setupwork::ChooseInstallDir(s, arguments, ldir);
  return s;
}

void LogConfiguration(const setupwork::Session& session) {
  if (!setupwork::LogOn()) return;
  const pack::SetupPlan plan = setupwork::PlanOrRead(session.plan, session.ConfigPath());
  setupwork::Log("configuration " + session.ConfigPath() + ": \"" + session.caption + "\" version " + session.version +
                 ", " + std::to_string(plan.packages.size()) + " packages, " + std::to_string(plan.looseFiles.size()) +
                 " loose files, " + std::to_string(plan.servers.size()) + " servers, " +
                 std::to_string(plan.links.size() + 1) + " shortcuts (desktop included)");
}

bool ProductInstalled(const setupwork::ProductIdentity& product) {
  return win::KeyExists(HKEY_LOCAL_MACHINE, product.ProductKey());
}

setupwork::ExitCode TFrmMain::ExitCode(std::optional<setupwork::ExitCode> runOutcome) const {
  if (startFailure_) return *startFailure_;
  return runOutcome.value_or(setupwork::ExitCode::UserQuit);
}

void TFrmMain::FormShow() {
  const setupwork::Session& s = *session_;
  SetText(LbSysName, s.caption);
  PlaceVersion();
  SetText(LbVer, s.version);
  SetCaption(s.caption + " 系统升级");
  Invalidate();
  // The start-up check follows a second after this line's time.
  setupwork::Log("background window shown");
  StartTimer(Timer1, 1000);
}

// The version stands under the end of the name, 10 pixels in.
void TFrmMain::PlaceVersion() {
  RECT name = Bounds(LbSysName);
  Move(LbVer, name.right - Scale(10), Scale(96));
}

void TFrmMain::DpiChanged() { PlaceVersion(); }

void TFrmMain::Timer(int id) {
  if (id == Timer1) Timer1Timer();
}

void TFrmMain::Timer1Timer() {
  StopTimer(Timer1);
  if (session_->Installing()) {
    installWizard_->ShowModal();
    return;
  }
  if (session_->Uninstalling() && !session_->uninstall) {
    startFailure_ = setupwork::ExitCode::BadCommandLine;
    setupwork::Log(std::string("message: ") + kNoUninstallText);
    ShowMessage(kNoUninstallText, session_->Title(ui::Application::Get().Title()), MB_OK | MB_ICONERROR);
    return;
  }
  if (ProductInstalled(session_->product)) {
    maintenance_->ShowModal();
    return;
  }
  // The vendor's choice: a double-click on a machine without the product installs it.
  if (session_->installOnStart && !session_->Uninstalling()) {
    setupwork::Log("not installed: the install wizard ([System] install=auto)");
    installWizard_->ShowModal();
    return;
  }
  const char* text = session_->Uninstalling() ? kNothingToRemoveText : kNotInstalledText;
  startFailure_ = setupwork::ExitCode::NotInstalled;
  setupwork::Log(std::string("message: ") + text);
  ShowMessage(text, session_->Title(ui::Application::Get().Title()),
              MB_OK | (session_->Uninstalling() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

}  // namespace Main
