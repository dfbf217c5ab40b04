// Unit Main: the start of a session (the configuration prepared, its values
// read, the install directory chosen), the start's recovery, the unattended
// run, and the background window that shows the product's name and version
// and one second later checks whether the product is installed.
#pragma once
#include "setupwork/ExitCode.h"
#include "setupwork/Session.h"
#include "ui/form.h"
#include "win/replacing_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Main {

// The setup folder has no "initconfig": the program was started from inside
// a zip, or from a drive it cannot see.
inline constexpr const char* kNotASetupFolderText = "文件丢失,升级失败！\n请先将安装文件解压或复制到本机后再运行。";
// What the start-up check says when the product is not installed.
inline constexpr const char* kNotInstalledText = "升级检测:系统未安装或安装程序有误,不能升级!";
// Setup.exe /uninstall of a product made without uninstall=1, and of one
// that is not installed.
inline constexpr const char* kNoUninstallText = "本产品的安装程序不提供卸载（/uninstall）。";
inline constexpr const char* kNothingToRemoveText = "系统未安装此产品，无需卸载。";
// The expanded configuration cannot be read: its values are never guessed.
inline constexpr const char* kUnreadableConfigText = "无法读取配置文件,安装程序不能继续。";
// [System] path= names the install directory's last part; without it the
// run would install into Program Files itself.
inline constexpr const char* kEmptyPathText = "配置文件有误：[System] path 不能为空。";

// One read of the expanded configuration written to the plain file; raises
// on failure. Tests put in one that fails where the system will not (a full
// disk part-way, an allocation).
using ConfigChunkWriter = std::function<void(win::ReplacingFile& file, const uint8_t* data, size_t n)>;
void WriteConfigChunk(win::ReplacingFile& file, const uint8_t* data, size_t n);
// Expands the packed configuration file into plain (created or replaced,
// through a temporary file beside it: a failed expansion leaves no part of
// the text under plain's name).
// Returns nothing when the whole text is written and the file closed, else
// the failure's text; no failure escapes. Shows nothing.
std::optional<std::string> ExpandConfig(const std::string& packed, const std::string& plain,
                                        const ConfigChunkWriter& write = WriteConfigChunk);

// The start that the background window and the unattended run share.
// A message of the start, shown by the window, logged by the unattended run.
using StartReport = std::function<void(const std::string& text, const std::string& caption, UINT flags)>;
// The session of this start: the run's private folder tempDir, where the
// configuration was prepared (PrepareConfiguration), its values read, and
// the install directory chosen (LDIR read for an upgrade). A configuration
// that cannot be read, or whose [System] path is empty, is a damaged setup
// folder: its message through report (and logged), and failure set to the
// exit code after which the program must end; nothing when it may go on.
// Built once, before any window shows, on the plan that the start read
// with the identity (ReadProductIdentity).
setupwork::Session MakeSession(const setupwork::Arguments& arguments, const setupwork::ProductIdentity& product,
                               std::shared_ptr<const pack::SetupPlan> plan, const std::string& tempDir, std::shared_ptr<const setupwork::SetupSource> source,
                               const StartReport& report,
                               std::optional<setupwork::ExitCode>& failure);
bool ProductInstalled(const setupwork::ProductIdentity& product);

// [System] maker= and key= of the prepared configuration, read before
// anything else: they name the one-copy mutex and the keys that the
// recovery reads. The whole configuration is read here, once, into the
// plan that the session then follows. A maker or key that cannot be used,
// or a configuration that cannot be read (never the defaults in its
// place), gives its reason in error.
struct IdentityRead {
  setupwork::ProductIdentity product;
  std::shared_ptr<const pack::SetupPlan> plan;  // null when the configuration cannot be read
  std::string error;
};
IdentityRead ReadProductIdentity(const std::string& configPath);
// The packed configuration of the setup (the folder's initconfig, or the
// checked member of a setup that carries a table), read once and expanded
// into tempDir (the run's private folder) as the plain file
// setupwork::kConfigName (Config.cpp). Every message through report; the
// exit code of the failure, nothing when the plain file may be used. A member
// that does not match its hash raises setupwork::SetupDamaged.
std::optional<setupwork::ExitCode> PrepareConfiguration(const std::string& tempDir,
                                                        const setupwork::SetupSource& source,
                                                        const StartReport& report);
// The log's lines of the configuration: its version and what it lists.
void LogConfiguration(const setupwork::Session& session);

// At the program's start, before anything else: the unfinished run that the
// marker names, when its journal lies in the state folder (see
// setupwork::FinishJournal), is finished within what a run of this product
// can touch (ProductScope).
struct Recovery {
  bool found = false;  // a run was rolled back or its journal refused (a finished run's clean-up alone does not count)
  bool complete = true;  // everything found could be undone
  bool busy = false;     // a journal is held by a run in progress: left alone
  std::string message;   // what to tell the user; empty when nothing was found
};
Recovery RecoverUnfinishedRuns(const setupwork::ProductIdentity& product = {});
// What a run of this product can touch besides its install directory: the
// Start-menu programs and desktop folders, its keys (its Programs-and-Features
// entry among them), its class key, RegSvr32.
setupwork::JournalScope ProductScope(const setupwork::ProductIdentity& product = {});

// /uninstall started from the uninstaller copy in the state folder: runs a
// copy of it from a private temporary folder with the same arguments, waits
// for it and gives its exit code (the copy is deleted, or at the next
// restart). Nothing when this run is not one to hand over.
std::optional<DWORD> UninstallFromTemporaryCopy(const setupwork::Arguments& args,
                                                const setupwork::ProductIdentity& product,
                                                const std::string& arguments);

// The unattended run (/S): the same start and checks, the pass with no
// window, messages only in the log. tempDir: the run's private folder, the
// configuration prepared in it. Returns the exit code.
setupwork::ExitCode RunUnattended(const setupwork::Arguments& arguments, const setupwork::ProductIdentity& product,
                                  std::shared_ptr<const pack::SetupPlan> plan, const std::string& tempDir, std::shared_ptr<const setupwork::SetupSource> source);

enum Control { Image1 = 100, LbSysName, LbVer };
enum TimerId { Timer1 = 1 };

class TFrmMain : public ui::Form {
 public:
  void Create();
  // The session, how its start ended (a configuration that cannot be used),
  // and the windows that the start-up check opens. Set once by the entry.
  void Connect(const setupwork::Session& session, std::optional<setupwork::ExitCode> startFailure,
               ui::Form& installWizard, ui::Form& maintenance) {
    session_ = &session;
    startFailure_ = startFailure;
    installWizard_ = &installWizard;
    maintenance_ = &maintenance;
  }
  // How a start with windows ends: the start's failure (set by the entry,
  // or a product that is not installed); otherwise the setup run's outcome
  // (runOutcome, the wizard's), or the user's quit when no run ended.
  setupwork::ExitCode ExitCode(std::optional<setupwork::ExitCode> runOutcome) const;

 protected:
  void FormShow() override;
  void Timer(int id) override;
  void DpiChanged() override;

 private:
  void Timer1Timer();
  void PlaceVersion();

  const setupwork::Session* session_ = nullptr;
  std::optional<setupwork::ExitCode> startFailure_;
  ui::Form* installWizard_ = nullptr;
  ui::Form* maintenance_ = nullptr;
};

}  // namespace Main
