// Unit Main: the process-wide setup state, the product's registry key, and
// the background window that prepares the configuration at creation, shows
// the product's name and version, and one second later checks whether the
// product is installed.
#pragma once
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
  std::string InstallDir;   // ends with a backslash once the window is shown
  std::string TempDir;      // as the system returns it, with its backslash
  std::atomic<bool> SetupFinished{false};
};
extern TSetupState SetupState;


// What the one-second tick of the background window does: the start-up
// check (no arguments), or the install wizard (Setup.exe /install).
enum class StartMode { Check, Install };
extern StartMode Mode;

// The setup folder's accepted command line: empty, or "/install" in any
// letter case. Anything else is refused with a message by the entry.
std::optional<StartMode> ParseArguments(const std::string& arguments);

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
  // Expands the packed configuration at packed into plain. Reports its own
  // failures, lets none escape, and returns false when the plain file must
  // not be used (it was not written whole).
  bool UnpackConfig(const std::string& packed, const std::string& plain);

 protected:
  void FormCreate() override;
  void FormShow() override;
  void FormClose() override;
  void Timer(int id) override;

 private:
  void PrepareConfiguration();
  void Timer1Timer();

  ui::Form* installWizard_ = nullptr;
  ui::Form* maintenance_ = nullptr;
};

extern TFrmMain* FrmMain;

}  // namespace Main
