// The session: what a start of the program knows, built once by the entry
// before any window shows (the command line, the setup folder, the prepared
// configuration's values, and the install directory chosen from them) and
// then read, never changed, by every window and the unattended run. A
// worker gets its own copy of what it needs (SetupParams) from it.
#pragma once
#include "setupwork/Arguments.h"
#include "setupwork/Params.h"
#include "setupwork/ProductKey.h"
#include "setupwork/SetupSource.h"
#include "pack/setup_plan.h"

#include <memory>
#include <optional>

#include <string>

namespace setupwork {

// The plain configuration's name in the run's private folder.
inline constexpr const char* kConfigName = "initconfig";

struct Session {
  Arguments arguments;    // the mode among them
  std::string sourceDir;  // the setup folder, without a final backslash
  // The run's private folder (win::CreatePrivateTempFolder), with its
  // backslash: every temporary file of the run is made there.
  std::string tempDir;
  // Where the members are read (the folder, or this program's payload).
  std::shared_ptr<const SetupSource> source;
  // Checked copies, in tempDir, of what a checked setup keeps as its
  // uninstaller (empty: this program and the folder's initconfig).
  std::string uninstallerProgram;
  std::string uninstallerConfig;
  // [System] maker= and key= (read before the rest: they name the mutex),
  // uninstall= and publisher= (the maker when empty).
  ProductIdentity product;
  bool uninstall = false;
  std::string publisher;
  // The configuration's plan, read once from ConfigPath() at the start (null
  // when there is no configuration); the values below are its [System].
  std::shared_ptr<const pack::SetupPlan> plan;
  // The configuration's [System] values; empty when there is no configuration.
  std::string caption;
  std::string version;
  std::string size;
  std::string programGroup;
  std::string productFolder;  // [System] path: the install directory's last part
  // [System] install=auto: a start without switches on a machine without the
  // product opens the install wizard instead of refusing the upgrade.
  bool installOnStart = false;
  // The directory the run proposes (the wizards) or uses (/S), with its
  // final backslash (see ChooseInstallDir).
  std::string installDir;

  // Setup.exe /install: the install wizard or the unattended install.
  bool Installing() const { return arguments.mode == StartMode::Install; }
  // Setup.exe /uninstall: the removal page or the unattended removal.
  bool Uninstalling() const { return arguments.mode == StartMode::Uninstall; }
  // The title of the program's windows and message boxes: the product's
  // caption, or fallback (the program's name) before there is one.
  std::string Title(const std::string& fallback) const { return caption.empty() ? fallback : caption; }
  // The plain configuration in tempDir.
  std::string ConfigPath() const { return tempDir + kConfigName; }
  // What a setup worker of this mode is told, for installDir (the install
  // wizard's, which Browse may have changed from the session's).
  SetupParams ParamsFor(Mode mode, const std::string& installDir) const;
  SetupParams ParamsFor(Mode mode) const { return ParamsFor(mode, installDir); }
};

// The folder of the running setup program, without a trailing backslash.
std::string SetupFolderOfProgram();

// The one place where the install directory is decided. An install: /D= when
// given, else the default, the Windows drive + ":\Program Files\" + the
// product's folder + "\". An upgrade: ldir (LDIR of the product key, with
// its final backslash) when it is not empty, else the same default.
std::string ChooseInstallDir(const Session& session, const Arguments& arguments, const std::string& ldir);

// The installed version (LVER) when it is later than this setup's
// ([System] ver) and /ALLOWDOWNGRADE was not given: this run would put an
// older version over it. Nothing otherwise (no product, no LVER, the same
// version, an older one).
std::optional<std::string> NewerVersionInstalled(const Session& session);
// The maintenance window's question before an older version replaces the
// installed one.
std::string DowngradeQuestion(const std::string& installed, const std::string& ours);

}  // namespace setupwork
