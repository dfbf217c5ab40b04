// /uninstall as the Programs-and-Features entry starts it: from the copy in
// the state folder, which the removal deletes with that folder. A running
// program cannot delete itself, so the work is handed to a copy in a private
// temporary folder; this process waits for it and ends with its exit code,
// and what of the copy cannot go at once goes at the next restart.
#include "app/Main.h"
#include "setupwork/RunLog.h"
#include "setupwork/StateFolder.h"
#include "setupwork/UninstallEntry.h"
#include "win/child.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/path.h"
#include "win/process.h"
#include "win/security.h"
#include "win/text.h"

namespace Main {

namespace {

void DeleteNowOrAtRestart(const std::string& path, bool folder) {
  if (folder ? win::RemoveDir(path + "\\") : win::RemoveFile(path)) return;
  if (win::RemoveAtRestart(path))
    setupwork::Log("in use, deleted at the next restart: " + path);
  else setupwork::Log("not removed: " + path + ": " + setupwork::SystemErrorText(GetLastError()));
}

}  // namespace

std::optional<DWORD> UninstallFromTemporaryCopy(const setupwork::Arguments& args,
                                                const setupwork::ProductIdentity& product,
                                                const std::string& arguments) {
  if (args.mode != setupwork::StartMode::Uninstall) return std::nullopt;
  const std::string state = setupwork::StateFolder(product);
  const std::string program = win::ModulePath();
  if (state.empty() || !win::SamePath(win::FolderPart(program), state))
    return std::nullopt;
  const std::string temp = win::CreatePrivateTempFolder("SetupUninstall-");
  std::string failed;
  if (temp.empty()) failed = "cannot create a temporary folder in " + win::SystemTempPath();
  for (const std::string& name : {std::string("Setup.exe"), std::string("initconfig")}) {
    if (!failed.empty()) break;
    if (!win::CopyToNew(state + name, temp + name)) failed = "cannot copy " + state + name + " to " + temp;
  }
  std::optional<DWORD> code;
  if (failed.empty()) {
    setupwork::Log("uninstall: runs from a temporary copy, " + temp + "Setup.exe");
    // The copy opens the log itself (with /LOG=FILE the same file).
    setupwork::CloseRunLog();
    code = win::RunAndWait(temp + "Setup.exe", arguments, win::SystemDir());
    if (!code) failed = "cannot start " + temp + "Setup.exe";
  }
  if (!failed.empty()) {
    const DWORD err = GetLastError();
    setupwork::Log("error: " + failed + " (code " + std::to_string(err) + ": " + setupwork::SystemErrorText(err) + ")");
    if (!args.silent)
      win::ShowMessage(nullptr, "卸载未完成，出错位置：" + (temp.empty() ? win::SystemTempPath() : temp), "卸载",
                       MB_OK | MB_ICONERROR);
    code = static_cast<DWORD>(setupwork::ExitCode::RolledBack);
  }
  if (!temp.empty()) {
    // Whatever is in it now: the copy, its configuration, and this program
    // when the removal moved it there to take the state folder away.
    const std::string dir = temp.substr(0, temp.size() - 1);
    for (const win::FolderEntry& e : win::ListFolder(dir))
      if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteNowOrAtRestart(temp + e.name, false);
    DeleteNowOrAtRestart(dir, true);
  }
  return code;
}

}  // namespace Main
