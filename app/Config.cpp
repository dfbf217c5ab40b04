// Preparing the configuration: the packed "initconfig" of the setup folder
// is copied to the temporary directory and expanded there into the plain
// profile file that every reader opens.
#include "app/Main.h"
#include "ui/app.h"
#include "win/system.h"

namespace Main {

void TFrmMain::PrepareConfiguration() {
  ui::Application& app = ui::Application::Get();
  const std::string packed = SetupState.TempDir + "initconfig";
  const std::string expanded = SetupState.TempDir + "tempfile.Dat";
  auto fileMissing = [&] {
    MessageBoxA(hwnd(), "文件丢失,升级失败！", "信息", MB_OK | MB_ICONINFORMATION);
    app.Terminate();
  };

  if (win::FileExists(packed)) {
    win::SetNormalAttributes(packed);
    win::DeleteFileAnsi(packed);
  }
  win::CopyFileReplace(SourceDir() + "\\initconfig", packed);
  if (win::FileExists(packed)) win::SetNormalAttributes(packed);
  else fileMissing();

  if (!UnpackConfig(packed, expanded)) {
    // Damaged or cut-short data is never used as a configuration.
    win::DeleteFileAnsi(packed);
    win::DeleteFileAnsi(expanded);
    app.Terminate();
    return;
  }
  if (win::DeleteFileAnsi(packed) && !win::RenameFile(expanded, packed)) {
    if (win::FileExists(expanded)) win::DeleteFileAnsi(expanded);
    fileMissing();
  }
}

}  // namespace Main
