#include "maintenance/DelThread.h"
#include "pack/paths.h"
#include "setupwork/ComServer.h"
#include "setupwork/ExitCode.h"
#include "setupwork/ProductKey.h"
#include "setupwork/Shortcuts.h"
#include "setupwork/UnInstall.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/system.h"

#include <stdexcept>

namespace setCheck {

namespace {

const std::string kProductKeyText = std::string("HKEY_LOCAL_MACHINE\\") + setupwork::kProductKey;

// LDIR of the product key, with its final backslash; empty when it cannot be
// read. Data that is not text is an error.
std::string ReadRemovalDir() {
  std::string dir;
  LONG r = setupwork::ReadInstallDir(dir);
  if (r == ERROR_UNSUPPORTED_TYPE) throw win::Error("LDIR under ProductKey is not text", static_cast<DWORD>(r));
  return r == ERROR_SUCCESS ? dir : std::string();
}

void RemoveServer(const std::string& systemDir, const std::string& installDir, std::string& where) {
  if (!win::KeyExists(HKEY_CLASSES_ROOT, setupwork::kCellServerKey)) return;
  std::string server;
  LONG r = setupwork::ReadRegisteredServer(server);
  if (r == ERROR_UNSUPPORTED_TYPE) throw win::Error("the registered server is not text", static_cast<DWORD>(r));
  if (r != ERROR_SUCCESS || server.empty()) return;
  if (win::FileExists(server)) {
    // Only a server of this installation: another one keeps its registration.
    if (pack::DirectoryPart(server, pack::IsNeverLeadByte) == installDir) {
      where = server;
      setupwork::RunRegSvr32(systemDir, setupwork::UnregisterParameters(server), server);
    }
  } else {
    win::DeleteKeyTree(HKEY_CLASSES_ROOT, setupwork::kCellClassKey);  // a failed delete is ignored
  }
}

std::string FirstName(const setupwork::UninstallRecord& record, const char* section) {
  std::vector<std::string> names = record.KeyNames(section);
  if (names.empty()) throw std::runtime_error(std::string("[") + section + "] of " + record.path() + " lists no name");
  return names.front();
}

// A name from the record is joined to a folder only when it stays one
// component there: "..\\x" or "C:\\x" would leave the Start-menu or desktop
// folder, and deleting there is not ours to do.
bool Plain(const std::string& name) { return pack::IsPlainName(name, pack::IsNeverLeadByte); }

}  // namespace

void MyDelThread::Execute() {
  try {
    Remove();
  } catch (const ui::ThreadTerminated&) {
    throw;
  } catch (...) {
    // Nothing of a removal is undone: it stopped part-way.
    setupwork::LogRunFailure(std::current_exception(), where_);
    setupwork::NoteRunOutcome(setupwork::ExitCode::RollbackIncomplete);
    throw;
  }
  setupwork::NoteRunOutcome(setupwork::ExitCode::Ok);
  finished_ = true;
}

RemovalParams RemovalParamsOfThisMachine() { return {.systemDir = win::SystemDir()}; }

void MyDelThread::Remove() {
  const std::string& systemDir = params_.systemDir;
  const bool installed = win::KeyExists(HKEY_LOCAL_MACHINE, setupwork::kProductKey);
  where_ = kProductKeyText;
  if (installed) removalDir_ = ReadRemovalDir();
  RemoveServer(systemDir, removalDir_, where_);
  where_ = removalDir_.empty() ? kProductKeyText : setupwork::UninstallRecord(removalDir_).path();
  const std::string dir = removalDir_;
  Synchronize([&dir] { RemoveShortcuts(dir); });
  // The keys go last: a removal that stopped before this point still finds
  // the product installed and can be run again.
  if (installed) {
    where_ = kProductKeyText;
    win::DeleteKeyTree(HKEY_LOCAL_MACHINE, setupwork::kProductKey);  // a failed delete is ignored
    // The maker key goes only when no other product of the maker is left in it.
    win::DeleteKeyIfEmpty(HKEY_LOCAL_MACHINE, setupwork::kMakerKey);
  }
}

void MyDelThread::RemoveShortcuts(const std::string& installDir) {
  // Without LDIR there is no record of this product to follow. A bare file
  // name would make the profile functions read UnInstall.ini from the Windows
  // directory, which belongs to whatever else put it there.
  if (installDir.empty()) throw std::runtime_error("no install directory recorded: no shortcut record to read");
  const setupwork::UninstallRecord record(installDir);
  const std::string group = FirstName(record, setupwork::kProgramSection);
  const std::vector<std::string> shortcuts = record.KeyNames(setupwork::kProgramsSection);
  // The links are where this run would make them, or where a run as
  // LocalSystem made them for all users.
  const setupwork::ShellFolders folders;
  if (Plain(group)) {
    for (const std::string& programs : folders.LinkPlaces("programs")) {
      for (const std::string& name : shortcuts) {
        if (Plain(name)) win::RemoveFile(programs + "\\" + group + "\\" + name + ".lnk");  // failure ignored
      }
      win::RemoveDir(programs + "\\" + group + "\\");  // only when empty
    }
  }
  const std::string desktop = FirstName(record, setupwork::kDesktopSection);
  if (!Plain(desktop)) return;
  for (const std::string& place : folders.LinkPlaces("Desktop")) win::RemoveFile(place + "\\" + desktop + ".lnk");
}

}  // namespace setCheck
