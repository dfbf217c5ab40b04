// The Start-menu shortcuts of the product's program group and the desktop
// shortcut, made from the plan's links (the configuration's
// [shortcut1]/[shortcut2]/[desktop] sections) with one shell link object, and listed in the uninstall record
// ([Program], [Programs], [Desktop]) for the removal. Runs on the
// user-interface thread, where COM is initialised.
#pragma once
#include "setupwork/Journal.h"
#include "setupwork/UnInstall.h"
#include "setupwork/Where.h"
#include "pack/setup_plan.h"
#include "win/profile.h"
#include "win/registry.h"

#include <string>
#include <vector>

namespace setupwork {

// Under HKEY_CURRENT_USER; value names are not case-sensitive, so
// "programs" finds the system's own "Programs".
inline constexpr const char* kExplorerKey = "Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer";

// The user's folders as "Shell Folders" lists them. The Explorer key is
// opened for reading, never made; each Get reads the value anew. For the
// links' folders ("Programs", "Desktop") a missing or empty value is asked
// of the shell, and a run as LocalSystem gets the all-users Start menu and
// the Public desktop instead; any other missing value reads as the empty
// text.
class ShellFolders {
 public:
  ShellFolders();
  std::string Get(const std::string& value) const;
  // Where a removal looks for the links of a value: Get's folder, then the
  // all-users one when that is another (a run as LocalSystem made them there).
  std::vector<std::string> LinkPlaces(const std::string& value) const;

 private:
  win::RegKey explorer_;
};

// The directory part of a shortcut's target (double-byte characters taken
// whole) without its final backslash; empty when the target has none.
std::string WorkingDirectoryOf(const std::string& target);

// Makes every shortcut of the plan, its placeholders expanded
// (SetupPlan::Expanded), and writes its records. Each link's working
// directory is that of its own target. A link that cannot be saved raises
// before its record is written; so does a record that cannot be written, or
// a missing shell link object. `where` follows the item being made, so that
// a caller can say where it stopped.
void CreateShortcuts(const pack::SetupPlan& expanded, const UninstallRecord& record, const std::string& programGroup,
                     Where& where, RunJournal& journal);
// The same for the plan of a plain configuration, expanded for installDir.
void CreateShortcuts(const win::Profile& config, const UninstallRecord& record, const std::string& installDir,
                     const std::string& programGroup, Where& where, RunJournal& journal);

}  // namespace setupwork
