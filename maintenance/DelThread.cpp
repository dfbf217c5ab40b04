#include "maintenance/DelThread.h"
#include "pack/paths.h"
#include "setupwork/ComServer.h"
#include "setupwork/ExitCode.h"
#include "setupwork/ProductKey.h"
#include "setupwork/RunLog.h"
#include "setupwork/Session.h"
#include "setupwork/Shortcuts.h"
#include "setupwork/StateFolder.h"
#include "setupwork/UnInstall.h"
#include "setupwork/UninstallEntry.h"
#include "win/error.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/path.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace setCheck {

namespace {

// LDIR of the product key, with its final backslash; empty when it cannot be
// read. Data that is not text is an error.
std::string ReadRemovalDir(const setupwork::ProductIdentity& product) {
  std::string dir;
  LONG r = setupwork::ReadInstallDir(product, dir);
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
    if (win::FolderPart(server) == installDir) {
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

std::atomic<ReparsePointSeam> reparsePointSeam{nullptr};

bool IsReparsePoint(const std::string& dir) {
  if (const ReparsePointSeam seam = reparsePointSeam.load(); seam && seam(dir)) return true;
  const std::optional<DWORD> a = win::FileAttributes(dir);
  return a && (*a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Why a [files] record is not followed (empty: it is deleted): it must name
// a file inside the install directory by plain names, through no reparse
// point (a junction there would lead the delete out of it).
std::string Outside(const std::string& path, const std::string& installDir) {
  const std::string lowerPath = win::PathKey(path);
  const std::string lowerDir = win::PathKey(installDir);
  if (lowerPath.size() <= lowerDir.size() || lowerPath.compare(0, lowerDir.size(), lowerDir) != 0)
    return "not inside the install directory";
  std::string dir = installDir;
  const std::string rest = path.substr(installDir.size());
  for (size_t from = 0;;) {
    const size_t cut = rest.find('\\', from);
    const std::string part = rest.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    if (!Plain(part)) return "not a plain name";
    if (cut == std::string::npos) return {};
    dir += part;
    if (IsReparsePoint(dir)) return "through the reparse point " + dir;
    dir += "\\";
    from = cut + 1;
  }
}

bool Missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

std::string WithoutBackslash(const std::string& dir) { return win::WithoutFinalBackslash(dir); }

}  // namespace

void SetReparsePointSeamForTests(ReparsePointSeam seam) { reparsePointSeam.store(seam); }

std::string RemovalReport::Summary() const {
  std::string text;
  auto line = [&](const std::string& l) { text += (text.empty() ? "" : "\n") + l; };
  if (!inUse.empty()) {
    line(kFilesInUseText);
    for (const std::string& f : inUse) line("  " + f);
    line("请关闭使用这些文件的程序，然后再次卸载。");
  }
  for (const std::string& f : scheduled) line("将在下次重新启动计算机时删除：" + f);
  if (!refused.empty()) line(std::to_string(refused.size()) + " 个记录不在安装目录内，未删除（详见日志）。");
  if (!remains.empty() && inUse.empty()) {
    std::string names;
    for (const std::string& n : left) names += (names.empty() ? "" : "、") + n;
    line("安装目录 " + remains + " 保留：其中还有保留的数据文件，或不是安装程序放入的文件：" + names);
  }
  return text;
}

void MyDelThread::Execute() {
  try {
    Remove();
  } catch (const win::ThreadTerminated&) {
    throw;
  } catch (...) {
    // Nothing of a removal is undone: it stopped part-way.
    setupwork::LogRunFailure(std::current_exception(), where_);
    outcome_.Set(setupwork::ExitCode::RollbackIncomplete);
    throw;
  }
  // A file in use stays, and so does what a second removal needs.
  outcome_.Set(report_.inUse.empty() ? setupwork::ExitCode::Ok : setupwork::ExitCode::RollbackIncomplete);
  finished_ = true;
}

RemovalParams RemovalParamsOfThisMachine() {
  return {.systemDir = win::SystemDir(), .product = {}, .wide = false, .program = {},
          .stateDir = setupwork::StateFolder({})};
}

RemovalParams RemovalParamsFor(const setupwork::Session& session) {
  return {.systemDir = win::SystemDir(),
          .product = session.product,
          .wide = session.uninstall,
          .program = win::ModulePath(),
          .stateDir = setupwork::StateFolder(session.product)};
}

void MyDelThread::Remove() {
  const std::string& systemDir = params_.systemDir;
  const std::string productKey = params_.product.ProductKey();
  const std::string productKeyText = "HKEY_LOCAL_MACHINE\\" + productKey;
  const bool installed = win::KeyExists(HKEY_LOCAL_MACHINE, productKey);
  where_ = productKeyText;
  if (installed) removalDir_ = ReadRemovalDir(params_.product);
  RemoveServer(systemDir, removalDir_, where_);
  where_ = removalDir_.empty() ? productKeyText : setupwork::UninstallRecord(removalDir_).path();
  const std::string dir = removalDir_;
  Synchronize([&dir] { RemoveShortcuts(dir); });
  if (params_.wide && !removalDir_.empty()) {
    RemoveInstalledFiles();
    if (report_.inUse.empty()) {
      RemoveUninstaller();
      where_ = setupwork::UninstallRecord(removalDir_).path();
      if (!win::RemoveFile(where_) && !Missing(GetLastError()))
        report_.inUse.push_back(where_ + ": " + setupwork::SystemErrorText(GetLastError()));
      emptied_.push_back(removalDir_);
      RemoveEmptyFolders();
    }
    if (win::DirectoryExists(removalDir_)) {
      report_.remains = removalDir_;
      for (const win::FolderEntry& e : win::ListFolder(removalDir_)) {
        const std::string path = win::PathKey(removalDir_ + e.name);
        const bool scheduled = std::any_of(report_.scheduled.begin(), report_.scheduled.end(),
                                           [&](const std::string& p) { return win::PathKey(p) == path; });
        if (!scheduled && report_.left.size() < 5) report_.left.push_back(e.name);
      }
    }
    for (const std::string& line : report_.inUse) setupwork::Log("not removed, in use: " + line);
    for (const std::string& line : report_.refused) setupwork::Log("not removed: " + line);
    for (const std::string& path : report_.scheduled) setupwork::Log("in use, deleted at the next restart: " + path);
    if (!report_.remains.empty()) setupwork::Log("kept: " + report_.remains + " holds files the setup did not install");
  }
  // What a second removal needs stays while an installed file is left.
  if (!report_.inUse.empty()) return;
  if (params_.wide) {
    const std::string entry = params_.product.UninstallEntryKey();
    where_ = "HKEY_LOCAL_MACHINE\\" + entry;
    win::DeleteKeyTree(HKEY_LOCAL_MACHINE, entry);  // a failed delete is ignored
  }
  // The keys go last: a removal that stopped before this point still finds
  // the product installed and can be run again.
  if (installed) {
    where_ = productKeyText;
    win::DeleteKeyTree(HKEY_LOCAL_MACHINE, productKey);  // a failed delete is ignored
    // The maker key goes only when no other product of the maker is left in it.
    win::DeleteKeyIfEmpty(HKEY_LOCAL_MACHINE, params_.product.MakerKey());
  }
}

void MyDelThread::RemoveInstalledFiles() {
  const win::Profile record(setupwork::UninstallRecord(removalDir_).path());
  std::set<std::string> data;
  for (const std::string& name : record.AllKeyNames(setupwork::kDataFileSection)) data.insert(win::PathKey(name));
  const std::string copy = win::PathKey(setupwork::OldUninstallerDir(removalDir_));
  for (const std::string& path : record.AllKeyNames(setupwork::kFilesSection)) {
    where_ = path;
    const std::string lower = win::PathKey(path);
    if (data.count(lower) || lower.compare(0, copy.size(), copy) == 0) continue;
    if (std::string why = Outside(path, removalDir_); !why.empty()) {
      report_.refused.push_back(path + ": " + why);
      continue;
    }
    const std::optional<DWORD> attributes = win::FileAttributes(path);
    if (!attributes) continue;  // already gone
    if (*attributes & FILE_ATTRIBUTE_DIRECTORY) {
      report_.refused.push_back(path + ": a folder");
      continue;
    }
    if (*attributes & FILE_ATTRIBUTE_READONLY) win::SetNormalAttributes(path);
    if (win::RemoveFileNow(path)) {
      ++report_.removed;
      emptied_.push_back(win::FolderPart(path));
      setupwork::Log("removed " + path);
      continue;
    }
    const DWORD err = GetLastError();
    if (Missing(err)) continue;
    win::SetAttributes(path, *attributes);
    report_.inUse.push_back(path + ": " + setupwork::SystemErrorText(err));
  }
}

void MyDelThread::RemoveUninstaller() {
  // The copy in the state folder, and an older version's in the install
  // directory.
  for (const std::string& dir : {params_.stateDir, setupwork::OldUninstallerDir(removalDir_)}) {
    if (dir.empty() || !win::DirectoryExists(dir)) continue;
    where_ = dir;
    const std::string ownDir = win::FolderPart(params_.program);
    // A running program cannot delete itself: the copy that runs, and its
    // folder, go at the next restart.
    const bool running = win::SamePath(ownDir, dir);
    auto atRestart = [&](const std::string& path) {
      if (win::RemoveAtRestart(path)) report_.scheduled.push_back(path);
      else report_.inUse.push_back(path + ": " + setupwork::SystemErrorText(GetLastError()));
    };
    for (const char* name : {"initconfig", "Setup.exe"}) {
      std::string path = dir + name;
      where_ = path;
      if (!win::FileAttributes(path)) continue;
      win::SetNormalAttributes(path);
      if (!(running && win::SamePath(path, params_.program)) && win::RemoveFile(path)) continue;
      // In use by the copy that started this one from a temporary folder
      // (Windows lets a running program be renamed, not deleted): moved out
      // beside this program, which goes at the next restart, so that the
      // folder itself can go now.
      if (!running) {
        const std::string aside = ownDir + "~" + name;
        if (win::RenameFile(path, aside)) path = aside;
      }
      atRestart(path);
    }
    if (win::RemoveDir(dir)) continue;
    if (running) atRestart(WithoutBackslash(dir));  // else it holds something else: kept as any other folder
  }
  setupwork::RemoveStateFolderIfEmpty(params_.stateDir);
}

void MyDelThread::RemoveEmptyFolders() {
  // Every folder between a removed file and the install directory, deepest
  // first; only those that are empty go.
  std::set<std::string> folders;
  const std::string top = win::PathKey(WithoutBackslash(removalDir_));
  for (std::string dir : emptied_) {
    for (dir = WithoutBackslash(dir); dir.size() > top.size() && win::PathKey(dir).compare(0, top.size(), top) == 0;) {
      folders.insert(dir);
      dir = win::ParentFolder(dir);
    }
  }
  std::vector<std::string> deepest(folders.begin(), folders.end());
  std::sort(deepest.begin(), deepest.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& dir : deepest) {
    where_ = dir;
    if (!win::FileAttributes(dir) || IsReparsePoint(dir)) continue;
    if (win::RemoveDir(dir + "\\")) setupwork::Log("removed folder " + dir);
  }
  where_ = removalDir_;
  if (win::RemoveDir(removalDir_)) {
    setupwork::Log("removed folder " + WithoutBackslash(removalDir_));
    return;
  }
  // Nothing but the running copy's folder left: the install directory goes after it.
  const std::vector<win::FolderEntry> rest = win::ListFolder(removalDir_);
  if (!report_.scheduled.empty() && rest.size() == 1 &&
      win::SamePath(rest[0].name, setupwork::kOldUninstallerFolder)) {
    if (win::RemoveAtRestart(WithoutBackslash(removalDir_)))
      report_.scheduled.push_back(WithoutBackslash(removalDir_));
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
