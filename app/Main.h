// Unit Main: the process-wide setup state, the product's registry key, and
// the background window that prepares the configuration at creation, shows
// the product's name and version, and one second later checks whether the
// product is installed.
#pragma once
#include "setupwork/ExitCode.h"
#include "setupwork/Params.h"
#include "ui/form.h"
#include "win/replacing_file.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Main {

struct TSetupState {
  std::string SysCaption;
  std::string SysVersion;
  std::string SoftSize;
  std::string ProgramGroup;
  std::string ProductFolder;
  std::string InstallDir;  // ends with a backslash once the window is shown
  std::string TempDir;     // as the system returns it, with its backslash
  std::atomic<bool> SetupFinished{false};
};
extern TSetupState SetupState;

// What the one-second tick of the background window does: the start-up
// check (no arguments), or the install wizard (Setup.exe /install).
enum class StartMode { Check, Install };
extern StartMode Mode;
// The install directory of Setup.exe /install /D=DIR, with its final
// backslash: what the install wizard proposes and the unattended install uses.
extern std::optional<std::string> InstallDirArgument;

// The command line, as ParseArguments reads it: switches in any letter case
// and any order, separated by blanks; a value in double quotes may hold
// blanks. "/D=" takes the rest of the line whole (blanks included) and must
// come last, unless it is quoted whole ("/D=C:\x y") or in its value
// (/D="C:\x y"): then the closing quote ends it.
struct Arguments {
  StartMode mode = StartMode::Check;      // /install
  bool silent = false;                    // /S: no window at all, the exit code tells
  bool help = false;                      // /?
  std::optional<std::string> installDir;  // /D=DIR, with its final backslash
  std::optional<std::string> logPath;     // /LOG=FILE; empty for /LOG alone
  std::string error;                      // not empty: refused, and why (GBK)
};
Arguments ParseArguments(const std::string& arguments);
// The text of /? and of a refused command line (GBK).
std::string UsageText();
// Whether dir (as ParseArguments gives it) lies on a fixed drive of this machine.
bool OnFixedDrive(const std::string& dir);

// The setup folder has no "initconfig": the program was started from inside
// a zip, or from a drive it cannot see.
inline constexpr const char* kNotASetupFolderText = "文件丢失,升级失败！\n请先将安装文件解压或复制到本机后再运行。";
// What the start-up check says when the product is not installed.
inline constexpr const char* kNotInstalledText = "升级检测:系统未安装或安装程序有误,不能升级!";

// The folder of the running setup program, without a trailing backslash.
std::string SourceDir();
// The plain configuration, TempDir + "initconfig".
std::string ConfigPath();

// What a setup worker of this mode is told, from SetupState as it stands.
// User-interface thread, when the worker is about to start.
setupwork::SetupParams SetupParamsFor(setupwork::Mode mode);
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
// SetupFinished false, TempDir, the configuration prepared (every message
// through report, and logged), SetupState read from it. The exit code of a
// failure after which the program must end; nothing when it may go on.
std::optional<setupwork::ExitCode> PrepareSetup(const StartReport& report);
// The default InstallDir: the Windows drive + ":\Program Files\" + the
// [System] path + "\", as the install wizard proposes it.
void BuildDefaultInstallDir();
// An upgrade's InstallDir: LDIR of the product key when it is set.
void UseRecordedInstallDir();
bool ProductInstalled();
// Deletes the plain configuration from the temporary directory.
void RemoveTemporaryConfiguration();
// The packed configuration copied into TempDir and expanded there into the
// plain file (Config.cpp). Every message through report; the exit code of
// the first failure, nothing when the plain file may be used.
std::optional<setupwork::ExitCode> PrepareConfiguration(const StartReport& report);
// The log's lines of the configuration: its version and what it lists.
void LogConfiguration();

// At the program's start, before anything else: every unfinished run found
// through LDIR and the marker (see setupwork::FinishJournal) is finished,
// within what a run of this product can touch (ProductScope).
struct Recovery {
  bool found = false;  // a run was rolled back or its journal refused (a finished run's clean-up alone does not count)
  bool complete = true;  // everything found could be undone
  bool busy = false;     // a journal is held by a run in progress: left alone
  std::string message;   // what to tell the user; empty when nothing was found
};
Recovery RecoverUnfinishedRuns();
// What a run of this product can touch besides its install directory: the
// Start-menu programs and desktop folders, its keys, its class key, RegSvr32.
setupwork::JournalScope ProductScope();

// How a start with windows ends: set by the start (a configuration that
// cannot be used, a product that is not installed); otherwise the setup
// run's outcome, or the user's quit when no run ended.
extern std::optional<setupwork::ExitCode> StartFailure;
setupwork::ExitCode WindowedExitCode();

// The unattended run (/S): the same start and checks, the pass with no
// window, messages only in the log. Returns the exit code.
setupwork::ExitCode RunUnattended();

enum Control { Image1 = 100, LbSysName, LbVer };
enum TimerId { Timer1 = 1 };

class TFrmMain : public ui::Form {
 public:
  void Create();
  // The windows that the start-up check opens. Set once by the entry.
  void Connect(ui::Form& installWizard, ui::Form& maintenance) {
    installWizard_ = &installWizard;
    maintenance_ = &maintenance;
  }

 protected:
  void FormCreate() override;
  void FormShow() override;
  void FormClose() override;
  void Timer(int id) override;

 private:
  void Timer1Timer();

  ui::Form* installWizard_ = nullptr;
  ui::Form* maintenance_ = nullptr;
};

extern TFrmMain* FrmMain;

}  // namespace Main
