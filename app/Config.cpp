// Preparing the configuration: the packed "initconfig" of the setup folder
// (or of the program's own payload) is read once and expanded into the run's
// private folder, into the plain profile file that every reader opens; the
// product's identity is read from there.
#include "app/Main.h"
#include "setupwork/ConfigPlan.h"
#include "setupwork/RunLog.h"
#include "setupwork/SetupSource.h"
#include "pack/config.h"
#include "pack/setup_plan.h"
#include "pack/error.h"
#include "win/error.h"
#include "win/files.h"
#include "win/profile.h"
#include "win/replacing_file.h"
#include "win/text.h"

#include <cerrno>
#include <tuple>

namespace Main {

namespace {

std::string SystemMessage(DWORD code) { return setupwork::SystemErrorText(code); }

}  // namespace

IdentityRead ReadProductIdentity(const std::string& configPath) {
  IdentityRead result;
  try {
    // The system's profile functions read an unreadable file as an empty
    // one; a default identity in its place would be another product's.
    if (!win::CanRead(configPath)) throw win::Error("cannot read " + configPath, GetLastError());
    result.plan = std::make_shared<const pack::SetupPlan>(setupwork::ReadPlan(win::Profile(configPath)));
    const pack::PlanSystem& system = result.plan->system;
    for (auto [name, written, value] :
         {std::tuple<const char*, const std::optional<std::string>&, std::string*>{"maker", system.maker,
                                                                                   &result.product.maker},
          {"key", system.key, &result.product.key}}) {
      if (!written) continue;  // the default
      const std::string why = value == &result.product.maker ? setupwork::CheckMakerName(*written)
                                                             : setupwork::CheckIdentityName(*written);
      if (!why.empty() && result.error.empty())
        result.error =
            std::string("配置文件有误：[") + pack::kSystemSection + "] " + name + "=" + *written + "\n" + why + "。";
      *value = *written;
    }
  } catch (const win::Error& e) {
    setupwork::LogError("cannot read the configuration", configPath, e.code());
    result.error = kUnreadableConfigText;
  }
  return result;
}

std::optional<setupwork::ExitCode> PrepareConfiguration(const std::string& tempDir,
                                                        const setupwork::SetupSource& source,
                                                        const StartReport& report) {
  using setupwork::ExitCode;
  auto unpackError = [&](const std::string& reason) {
    report("解压文件时出现内部错误:\n" + reason, "Error", MB_OK | MB_ICONERROR);
  };
  // Without the whole temporary directory every path below would be relative
  // to the current directory, which may be the setup folder itself.
  if (tempDir.empty()) {
    unpackError("Cannot read the temporary directory.");
    return ExitCode::RolledBack;
  }
  const std::string& sourceDir = source.folder();
  // A checked setup's configuration is copied into the run's folder first,
  // its hash checked on the way (a mismatch raises SetupDamaged), and read
  // from that copy; a folder's is read where it is.
  std::string shipped = source.Where("initconfig");
  DWORD err = ERROR_SUCCESS;
  if (source.Checked()) {
    const std::string copy = tempDir + "initconfig.packed";
    try {
      source.CopyTo("initconfig", copy);
      shipped = copy;
    } catch (const win::Error& e) {
      err = e.code();
    } catch (const pack::FormatError&) {
      err = ERROR_FILE_NOT_FOUND;  // a signed folder without the file
    }
  } else if (!win::CanRead(shipped)) {
    err = GetLastError();
  }
  if (err != ERROR_SUCCESS) {
    setupwork::LogError("cannot read the configuration", shipped, err);
    // Started from inside a zip (Explorer extracts that one file alone), or
    // from a drive an elevated process does not see: the user can fix that,
    // so the message says how.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      setupwork::Log("the setup folder " + sourceDir + " has no initconfig");
      report(kNotASetupFolderText, "信息", MB_OK | MB_ICONINFORMATION);
    } else {
      report("文件丢失,升级失败！", "信息", MB_OK | MB_ICONINFORMATION);
    }
    return ExitCode::SetupFolderDamaged;
  }
  // Read once from the setup folder, which its user may change meanwhile:
  // every later reader reads this expansion in the run's own folder.
  if (std::optional<std::string> reason = ExpandConfig(shipped, tempDir + setupwork::kConfigName)) {
    unpackError(*reason);
    return ExitCode::SetupFolderDamaged;
  }
  return std::nullopt;
}

}  // namespace Main

namespace Main {

void WriteConfigChunk(win::ReplacingFile& file, const uint8_t* data, size_t n) {
  if (!file.Write(data, n)) throw pack::FormatError(pack::ErrorKind::CannotWrite, SystemMessage(GetLastError()));
}

std::optional<std::string> ExpandConfig(const std::string& packed, const std::string& plain,
                                        const ConfigChunkWriter& write) {
  try {
    errno = 0;
    pack::FileSource source(win::OpenForReading(packed), packed);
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

}  // namespace Main
