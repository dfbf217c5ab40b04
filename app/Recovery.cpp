// The start's recovery: the journal of a run that was cut short, found only
// where an administrator alone can write (named by the marker under
// HKEY_LOCAL_MACHINE, lying in the state folder), finished within what a run
// of this product can touch, and what the user is told about it.
#include "app/Main.h"
#include "setupwork/ComServer.h"
#include "setupwork/ProductKey.h"
#include "setupwork/RunLog.h"
#include "setupwork/Shortcuts.h"
#include "setupwork/StateFolder.h"
#include "win/folders.h"
#include "win/security.h"

namespace Main {

setupwork::JournalScope ProductScope(const setupwork::ProductIdentity& product) {
  setupwork::ShellFolders folders;
  setupwork::JournalScope scope;
  scope.stateDir = setupwork::StateFolder(product);
  for (const char* folder : {"programs", "Desktop"})
    if (std::string path = folders.Get(folder); !path.empty()) scope.linkFolders.push_back(path);
  // The entry's parent only in case a run had to make it.
  const std::string entry = product.UninstallEntryKey();
  scope.machineKeys = {product.MakerKey(), product.ProductKey(), entry, entry.substr(0, entry.rfind('\\'))};
  scope.classKeys = {setupwork::kCellClassKey};
  scope.systemDir = win::SystemDir();
  scope.servers = &setupwork::RegSvr32Registrar();
  return scope;
}

namespace {

std::string Refusal(const setupwork::FinishReport& report) {
  if (report.bits != 0 && report.bits != setupwork::ProgramBits())
    return "上次运行由 " + std::to_string(report.bits) + " 位的安装程序进行，本程序是 " +
           std::to_string(setupwork::ProgramBits()) + " 位的。请运行 " + std::to_string(report.bits) +
           " 位的 Setup.exe 完成恢复：\n" + report.journal;
  return "发现一份不可信的运行记录，未按它做任何更改：\n" + report.failures.front() +
         "\n\n请管理员检查后删除该文件，然后再运行安装程序。";
}

}  // namespace

Recovery RecoverUnfinishedRuns(const setupwork::ProductIdentity& product) {
  Recovery result;
  const setupwork::JournalScope scope = ProductScope(product);
  const std::string marker = product.RunMarkerKey();
  for (const std::string& journal : setupwork::FindUnfinishedRuns(marker)) {
    setupwork::Log("recovery: journal " + journal);
    setupwork::FinishReport report;
    if (scope.stateDir.empty() || !win::FolderIsAdministratorsOnly(scope.stateDir.substr(0, scope.stateDir.size() - 1))) {
      // Whatever lies there could have been written by another account.
      report.journal = journal;
      report.refused = true;
      report.failures.push_back(journal + ": " + setupwork::kStateFolderUnsafeText + scope.stateDir);
    } else {
      report = setupwork::FinishJournal(journal, marker, &scope);
    }
    for (const std::string& line : report.skipped) setupwork::Log("recovery: a line not read: " + line);
    for (const std::string& failure : report.failures) setupwork::Log("recovery: " + failure);
    if (report.busy) {
      result.busy = true;
      result.message = "另一个安装程序正在使用上次运行的记录，本次不做恢复：\n" + journal;
      break;
    }
    if (report.refused) {
      result.found = true;
      result.complete = false;
      result.message = Refusal(report);
      break;
    }
    if (report.committed && report.complete()) continue;
    result.found = true;
    const bool install = report.mode == "install";
    if (report.complete()) {
      result.message = install ? "上次安装没有完成，已撤销所做的更改。" : "上次升级没有完成，已恢复原来的版本。";
    } else {
      result.complete = false;
      result.message = std::string(install ? "上次安装没有完成，未能完全撤销所做的更改：\n"
                                           : "上次升级没有完成，未能完全恢复原来的版本：\n") +
                       report.failures.front() + "\n\n请关闭正在使用这些文件的程序，然后再运行安装程序。";
      break;
    }
  }
  return result;
}

}  // namespace Main
