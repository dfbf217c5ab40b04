#include "setupwork/Shortcuts.h"
#include "pack/paths.h"
#include "setupwork/ConfigPlan.h"
#include "setupwork/RunLog.h"
#include "win/error.h"
#include "win/folders.h"
#include "win/path.h"
#include "win/shelllink.h"
#include "win/text.h"

namespace setupwork {

ShellFolders::ShellFolders() {
  // Only read: a key made here would be a change that no journal undoes.
  // Without it every folder reads as a missing value does.
  (void)explorer_.Open(HKEY_CURRENT_USER, kExplorerKey, KEY_READ);
}

namespace {
// The folders the product's links use, by their "Shell Folders" value name:
// the user's own, and where a LocalSystem run puts them instead.
struct KnownLinkFolder {
  const char* value;
  const GUID& user;
  const GUID& allUsers;
};
const KnownLinkFolder kLinkFolders[] = {
    {"Programs", FOLDERID_Programs, FOLDERID_CommonPrograms},
    {"Desktop", FOLDERID_Desktop, FOLDERID_PublicDesktop},
};
const KnownLinkFolder* LinkFolder(const std::string& value) {
  for (const KnownLinkFolder& f : kLinkFolders)
    if (value.size() == std::char_traits<char>::length(f.value) && win::StartsWithNoCase(value, f.value)) return &f;
  return nullptr;
}
}  // namespace

std::string ShellFolders::Get(const std::string& value) const {
  const KnownLinkFolder* known = LinkFolder(value);
  // LocalSystem's own folders are in a profile no one sees: a deployment
  // tool's run links for all users.
  if (known && win::RunsAsLocalSystem()) return win::KnownFolder(known->allUsers);
  std::string path;
  win::RegKey folders;
  if (explorer_.IsOpen() && folders.Open(explorer_.get(), "Shell Folders", KEY_READ) == ERROR_SUCCESS)
    (void)folders.ReadString(value, path);
  // Written only once something asked the shell: on a fresh profile the
  // value may be missing, and an empty one would put the links at the root.
  if (path.empty() && known) path = win::KnownFolder(known->user);
  return path;
}

std::vector<std::string> ShellFolders::LinkPlaces(const std::string& value) const {
  // A folder the system cannot name is no place: its links would be at the
  // drive's root.
  std::vector<std::string> places;
  if (std::string own = Get(value); !own.empty()) places.push_back(std::move(own));
  if (const KnownLinkFolder* known = LinkFolder(value)) {
    std::string allUsers = win::KnownFolder(known->allUsers);
    if (!allUsers.empty() && (places.empty() || !win::SamePath(allUsers, places.front())))
      places.push_back(std::move(allUsers));
  }
  return places;
}

std::string WorkingDirectoryOf(const std::string& target) {
  return win::ParentFolder(target);
}

void CreateShortcuts(const pack::SetupPlan& expanded, const UninstallRecord& record, const std::string& programGroup,
                     Where& where, RunJournal& journal) {
  auto write = [&](const char* section, const std::string& key) {
    where.MoveTo(record.path());
    record.Write(section, key);
  };
  win::ShellLink link;
  ShellFolders folders;
  if (win::RunsAsLocalSystem()) Log("the run is LocalSystem: links for all users");
  // A folder the system cannot name would put the links at the drive's root.
  auto folder = [&](const char* value) {
    std::string path = folders.Get(value);
    if (path.empty()) throw win::Error(std::string("no folder for the links: ") + value, ERROR_PATH_NOT_FOUND);
    return path;
  };

  const std::string group = folder("programs") + "\\" + programGroup;
  where.MoveTo(group);
  journal.CreateDir(group);  // one level; the outcome is not examined
  write(kProgramSection, programGroup);

  // A shortcut is recorded only once its link file is saved: the removal
  // must not be told of a link that is not there.
  auto make = [&](const std::string& target, const std::string& linkPath) {
    link.SetWorkingDirectory(WorkingDirectoryOf(target));
    link.SetPath(target);
    where.MoveTo(linkPath);
    journal.MakeLink(linkPath, [&] {
      if (HRESULT hr = link.Save(linkPath); FAILED(hr))
        throw win::Error("cannot save the shortcut " + linkPath, static_cast<DWORD>(hr));
    });
    Log("link " + linkPath + " -> " + target);
  };
  for (const pack::PlanLink& l : expanded.links) {
    make(l.target, folder("programs") + "\\" + programGroup + "\\" + l.name + ".lnk");
    write(kProgramsSection, l.name);
  }

  make(expanded.desktop.target, folder("Desktop") + "\\" + expanded.desktop.name + ".lnk");
  write(kDesktopSection, expanded.desktop.name);
}

void CreateShortcuts(const win::Profile& config, const UninstallRecord& record, const std::string& installDir,
                     const std::string& programGroup, Where& where, RunJournal& journal) {
  const pack::BaseDirs dirs{installDir, win::WindowsDir(), win::SystemDir()};
  CreateShortcuts(ReadPlan(config).Expanded(dirs), record, programGroup, where, journal);
}

}  // namespace setupwork
