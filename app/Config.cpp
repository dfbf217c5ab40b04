// Preparing the configuration: the packed "initconfig" of the setup folder
// is copied to the temporary directory and expanded there into the plain
// profile file that every reader opens.
#include "app/Main.h"
#include "setupwork/RunLog.h"
#include "pack/config.h"
#include "pack/error.h"
#include "win/profile.h"
#include "win/replacing_file.h"
#include "win/system.h"

#include <cerrno>

namespace Main {

namespace {

std::string SystemMessage(DWORD code) { return setupwork::SystemErrorText(code); }

// The packed configuration's bytes into `packed`, from the folder's file or
// the table's checked member: ERROR_SUCCESS, or the system's code of why they
// cannot be had. A member that does not match its hash raises SetupDamaged.
DWORD CopyPackedConfig(const setupwork::SetupSource& source, const std::string& packed) {
  if (!source.Checked())
    return win::CopyFileReplace(source.Where("initconfig"), packed) ? ERROR_SUCCESS : GetLastError();
  try {
    source.CopyTo("initconfig", packed);
    return ERROR_SUCCESS;
  } catch (const setupwork::SetupDamaged&) {
    throw;
  } catch (const win::Error& e) {
    return e.code();
  } catch (const pack::FormatError&) {
    return ERROR_FILE_NOT_FOUND;  // a folder without the file
  }
}

}  // namespace

IdentityRead ReadProductIdentity(const setupwork::SetupSource& source, const std::string& tempDir) {
  IdentityRead result;
  if (tempDir.empty()) return result;
  // A name of this process's own: nothing of another copy's is touched.
  const std::string plain = tempDir + "identity-" + std::to_string(win::ProcessId()) + ".tmp";
  // A checked setup's configuration is read from a checked copy.
  const std::string packed = source.Checked() ? plain + ".packed" : source.folder() + "\\initconfig";
  if (source.Checked()) {
    try {
      source.CopyTo("initconfig", packed);
    } catch (const std::exception&) {
      return result;  // the start proper reports it
    }
  }
  const std::optional<std::string> unread = ExpandConfig(packed, plain);
  if (source.Checked()) win::RemoveFile(packed);
  if (unread) {
    if (win::FileExists(plain)) win::RemoveFile(plain);
    return result;
  }
  {
    win::Profile config(plain);
    const std::vector<std::string> keys = config.KeyNames("System");
    auto present = [&](const char* name) {
      for (const std::string& k : keys)
        if (win::Lower(k) == name) return true;
      return false;
    };
    for (auto [name, value] :
         {std::pair<const char*, std::string*>{"maker", &result.product.maker}, {"key", &result.product.key}}) {
      if (!present(name)) continue;
      std::string read = config.Read("System", name);
      const std::string why =
          value == &result.product.maker ? setupwork::CheckMakerName(read) : setupwork::CheckIdentityName(read);
      if (!why.empty() && result.error.empty())
        result.error = std::string("配置文件有误：[System] ") + name + "=" + read + "\n" + why + "。";
      *value = read;
    }
  }
  win::RemoveFile(plain);
  return result;
}

std::optional<setupwork::ExitCode> PrepareConfiguration(const std::string& tempDir,
                                                        const setupwork::SetupSource& source,
                                                        const StartReport& report,
                                                        const setupwork::ConfigFiles& names) {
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
  const std::string packed = tempDir + names.plain;
  const std::string expanded = tempDir + names.expanding;
  std::optional<ExitCode> failure;
  auto fileMissing = [&] {
    report("文件丢失,升级失败！", "信息", MB_OK | MB_ICONINFORMATION);
    if (!failure) failure = ExitCode::SetupFolderDamaged;
  };

  if (win::FileExists(packed)) {
    win::SetNormalAttributes(packed);
    win::RemoveFile(packed);
  }
  const std::string& sourceDir = source.folder();
  const std::string shipped = source.Where("initconfig");
  if (const DWORD err = CopyPackedConfig(source, packed); err != ERROR_SUCCESS) {
    setupwork::LogError("cannot copy the configuration", shipped, err);
    // Started from inside a zip (Explorer extracts that one file alone), or
    // from a mapped drive an elevated process does not see: the user can
    // fix that, so the message says how.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      setupwork::Log("the setup folder " + sourceDir + " has no initconfig");
      report(kNotASetupFolderText, "信息", MB_OK | MB_ICONINFORMATION);
      failure = ExitCode::SetupFolderDamaged;
    }
  }
  if (win::FileExists(packed)) win::SetNormalAttributes(packed);
  else if (!failure) fileMissing();

  if (win::FileExists(packed)) {
    if (std::optional<std::string> reason = ExpandConfig(packed, expanded)) {
      unpackError(*reason);
      // A configuration that was not written whole is never used.
      win::RemoveFile(packed);
      if (win::FileExists(expanded)) {
        win::SetNormalAttributes(expanded);
        win::RemoveFile(expanded);
      }
      return ExitCode::SetupFolderDamaged;
    }
  }
  if (win::RemoveFile(packed) && !win::RenameFile(expanded, packed)) {
    if (win::FileExists(expanded)) win::RemoveFile(expanded);
    fileMissing();
  }
  return failure;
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
