#include "setupwork/Shortcuts.h"
#include "pack/paths.h"
#include "setupwork/RunLog.h"
#include "win/error.h"
#include "win/shelllink.h"
#include "win/system.h"

namespace setupwork {

ShellFolders::ShellFolders() {
  // Without the key every folder reads as empty, as a missing value does.
  (void)explorer_.Create(HKEY_CURRENT_USER, kExplorerKey, KEY_ALL_ACCESS);
}

std::string ShellFolders::Get(const std::string& value) const {
  if (!explorer_.IsOpen()) return {};
  win::RegKey folders;
  if (folders.Open(explorer_.get(), "Shell Folders", KEY_READ) != ERROR_SUCCESS) return {};
  std::string path;
  (void)folders.ReadString(value, path);
  return path;
}

std::string WorkingDirectoryOf(const std::string& target) {
  std::string dir = pack::DirectoryPart(target, pack::IsNeverLeadByte);
  if (pack::EndsWithBackslash(dir, pack::IsNeverLeadByte)) dir.pop_back();
  return dir;
}

void CreateShortcuts(const win::Profile& config, const UninstallRecord& record, const std::string& installDir,
                     const std::string& programGroup, std::string& where, RunJournal& journal) {
  auto write = [&](const char* section, const std::string& key) {
    where = record.path();
    record.Write(section, key);
  };
  win::ShellLink link;
  const pack::BaseDirs dirs{installDir, win::WindowsDir(), win::SystemDir()};
  const int count = config.CountKeys("shortcut1");
  ShellFolders folders;

  const std::string group = folders.Get("programs") + "\\" + programGroup;
  where = group;
  journal.CreateDir(group);  // one level; the outcome is not examined
  write(kProgramSection, programGroup);

  // A shortcut is recorded only once its link file is saved: the removal
  // must not be told of a link that is not there.
  auto make = [&](const std::string& target, const std::string& linkPath) {
    link.SetWorkingDirectory(WorkingDirectoryOf(target));
    link.SetPath(target);
    where = linkPath;
    journal.FreePath(linkPath);
    if (HRESULT hr = link.Save(linkPath); FAILED(hr))
      throw win::Error("cannot save the shortcut " + linkPath, static_cast<DWORD>(hr));
    Log("link " + linkPath + " -> " + target);
  };
  for (int k = 1; k <= count; ++k) {
    const std::string name = config.ReadNumbered("shortcut2", "name", k);
    const std::string target =
        pack::ExpandPlaceholders(config.ReadNumbered("shortcut1", "name", k), pack::PlaceholderRules::All, dirs);
    make(target, folders.Get("programs") + "\\" + programGroup + "\\" + name + ".lnk");
    write(kProgramsSection, name);
  }

  const std::string desktopName = config.Read("desktop", "name");
  make(pack::ExpandPlaceholders(config.Read("desktop", "point"), pack::PlaceholderRules::All, dirs),
       folders.Get("Desktop") + "\\" + desktopName + ".lnk");
  write(kDesktopSection, desktopName);
}

}  // namespace setupwork
