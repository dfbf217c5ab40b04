// What a setup worker is told when it starts. The user-interface thread
// builds one value from its own state and hands a copy to the worker; the
// worker and every step it calls read only that copy and their own locals,
// so nothing the windows change later reaches a running worker.
#pragma once
#include "setupwork/Journal.h"
#include "setupwork/ProductKey.h"
#include "setupwork/SetupSource.h"
#include "pack/setup_plan.h"

#include <memory>

#include <string>

namespace setupwork {

enum class Mode { Upgrade, Install };

struct SetupParams {
  Mode mode = Mode::Upgrade;
  std::string installDir;     // where the product goes, with its final backslash
  std::string sourceDir;      // the setup folder, without a final backslash
  std::string configPath;     // the plain configuration (read when plan is null)
  std::string version;        // stored as LVER
  std::string programGroup;   // the Start-menu folder of the shortcuts
  std::string journalMarker;  // the key under HKEY_LOCAL_MACHINE that names the run's journal (empty: none)
  std::string stateDir;       // the journal's and the uninstaller's folder (StateFolder.h), with its final backslash
  ProductIdentity product;    // whose product key the run writes
  // uninstall=1: the uninstaller copy and the Programs-and-Features entry.
  bool uninstall = false;
  std::string program;       // this Setup.exe, copied as the uninstaller
  std::string packedConfig;  // the setup folder's initconfig, copied beside it
  std::string caption;       // DisplayName
  std::string publisher;     // Publisher
  std::string size;          // [System] size, for EstimatedSize
  std::shared_ptr<const SetupSource> source;  // where the packages and loose files are read
  std::shared_ptr<const pack::SetupPlan> plan;  // what the configuration says, as the session read it
};

}  // namespace setupwork
