// Preparing the configuration: the packed "initconfig" of the setup folder
// is copied to the temporary directory and expanded there into the plain
// profile file that every reader opens.
#include "app/Main.h"
#include "ui/app.h"
#include "pack/config.h"
#include "pack/error.h"
#include "win/handles.h"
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

namespace Main {

namespace {

void ShowUnpackError(HWND owner, const std::string& reason) {
  std::string text = "解压文件时出现内部错误:\n" + reason;
  MessageBoxA(owner, text.c_str(), "Error", MB_OK | MB_ICONERROR);
}

std::string SystemMessage(DWORD code) {
  char buf[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof(buf), nullptr);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool TFrmMain::UnpackConfig(const std::string& packed, const std::string& plain) {
  if (!win::FileExists(packed)) return true;
  try {
    pack::FileSource source(packed);
    win::UniqueFile out(CreateFileA(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!out) {
      ShowUnpackError(hwnd(), "Cannot create file \"" + plain + "\". " + SystemMessage(GetLastError()));
      return true;
    }
    pack::UnpackResult r = pack::UnpackConfig(source, [&](const uint8_t* data, size_t n) {
      DWORD written = 0;
      if (!WriteFile(out.get(), data, static_cast<DWORD>(n), &written, nullptr) || written != n)
        throw pack::FormatError(pack::ErrorKind::CannotWrite, SystemMessage(GetLastError()), 0, {}, plain);
    });
    if (r.status != pack::UnpackStatus::Ok) {
      out.reset();
      ShowUnpackError(hwnd(), "Error");
      return false;
    }
  } catch (const pack::FormatError& e) {
    ShowUnpackError(hwnd(), e.what());
  }
  return true;
}

}  // namespace Main
