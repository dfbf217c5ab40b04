// Preparing the configuration: the packed "initconfig" of the setup folder
// is copied to the temporary directory and expanded there into the plain
// profile file that every reader opens.
#include "app/Main.h"
#include "ui/app.h"
#include "pack/config.h"
#include "pack/error.h"
#include "win/replacing_file.h"
#include "win/system.h"

namespace Main {

namespace {

void ShowUnpackError(const ui::Form& owner, const std::string& reason) {
  owner.ShowMessage("解压文件时出现内部错误:\n" + reason, "Error", MB_OK | MB_ICONERROR);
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

void TFrmMain::PrepareConfiguration() {
  ui::Application& app = ui::Application::Get();
  // Without the whole temporary directory every path below would be relative
  // to the current directory, which may be the setup folder itself.
  if (SetupState.TempDir.empty()) {
    ShowUnpackError(*this, "Cannot read the temporary directory.");
    app.Terminate();
    return;
  }
  const std::string packed = SetupState.TempDir + "initconfig";
  const std::string expanded = SetupState.TempDir + "tempfile.Dat";
  auto fileMissing = [&] {
    ShowMessage("文件丢失,升级失败！", "信息", MB_OK | MB_ICONINFORMATION);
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
    // A configuration that was not written whole is never used.
    win::DeleteFileAnsi(packed);
    if (win::FileExists(expanded)) {
      win::SetNormalAttributes(expanded);
      win::DeleteFileAnsi(expanded);
    }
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

void WriteConfigChunk(win::ReplacingFile& file, const uint8_t* data, size_t n) {
  if (!file.Write(data, n))
    throw pack::FormatError(pack::ErrorKind::CannotWrite, SystemMessage(GetLastError()));
}

std::optional<std::string> ExpandConfig(const std::string& packed, const std::string& plain,
                                        const ConfigChunkWriter& write) {
  try {
    pack::FileSource source(packed);
    const std::string cannotCreate = "Cannot create file \"" + plain + "\". ";
    win::ReplacingFile out(plain);
    if (!out.Create()) return cannotCreate + SystemMessage(GetLastError());
    pack::UnpackResult r = pack::UnpackConfig(source, [&](const uint8_t* data, size_t n) { write(out, data, n); });
    // Damaged data and data cut short are the inflating reader's "Error".
    if (r.status != pack::UnpackStatus::Ok) return "Error";
    // The system may report a failed write only when the file is closed.
    if (!out.Close()) return "Cannot write file \"" + plain + "\". " + SystemMessage(GetLastError());
    // A plain file that cannot be replaced is one that cannot be created.
    if (!out.Commit()) return cannotCreate + SystemMessage(GetLastError());
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("Unknown error");
  }
}

bool TFrmMain::UnpackConfig(const std::string& packed, const std::string& plain) {
  try {
    if (!win::FileExists(packed)) return true;
    if (std::optional<std::string> failure = ExpandConfig(packed, plain)) {
      ShowUnpackError(*this, *failure);
      return false;
    }
    return true;
  } catch (...) {
    // Not even the message could be shown; the text is still not used.
    return false;
  }
}

}  // namespace Main
