#include "setupwork/Session.h"
#include "setupwork/ProductKey.h"
#include "setupwork/StateFolder.h"
#include "pack/version.h"
#include "win/folders.h"
#include "win/path.h"
#include "win/process.h"

namespace setupwork {

SetupParams Session::ParamsFor(Mode runMode, const std::string& dir) const {
  return {.mode = runMode,
          .installDir = dir,
          .sourceDir = sourceDir,
          .configPath = ConfigPath(),
          .version = version,
          .programGroup = programGroup,
          .journalMarker = product.RunMarkerKey(),
          .stateDir = StateFolder(product),
          .product = product,
          .uninstall = uninstall,
          .program = uninstallerProgram.empty() ? win::ModulePath() : uninstallerProgram,
          .packedConfig = uninstallerConfig.empty() ? sourceDir + "\\initconfig" : uninstallerConfig,
          .caption = caption,
          .publisher = publisher,
          .size = size,
          .source = source,
          .plan = plan};
}

std::string SetupFolderOfProgram() {
  return win::ParentFolder(win::ModulePath());
}

std::string ChooseInstallDir(const Session& session, const Arguments& arguments, const std::string& ldir) {
  if (arguments.mode == StartMode::Install && arguments.installDir) return *arguments.installDir;
  // Only Check mode uses ldir; an install without a given directory ignores it.
  if (arguments.mode == StartMode::Check && !ldir.empty()) return ldir;
  const std::string windows = win::WindowsDir();
  const std::string drive = windows.empty() ? std::string() : windows.substr(0, 1);
  return drive + ":\\Program Files\\" + session.productFolder + "\\";
}

std::optional<std::string> NewerVersionInstalled(const Session& session) {
  if (session.arguments.allowDowngrade) return std::nullopt;
  std::string installed;
  if (ReadInstalledVersion(session.product, installed) != ERROR_SUCCESS) return std::nullopt;
  if (pack::CompareVersions(installed, session.version) <= 0) return std::nullopt;
  return installed;
}

std::string DowngradeQuestion(const std::string& installed, const std::string& ours) {
  return "已安装的版本（" + installed + "）比本安装程序的版本（" + ours + "）新。仍要安装旧版本吗？";
}

}  // namespace setupwork
