/*
 * Keeps a copy of the setup program and its configuration in the state folder, clears away the
 * copy an older layout left under the install directory, and writes the registry entry through
 * which Windows lists and starts the uninstaller. Copies and registry values go through the
 * RunJournal, whereas RemoveOldUninstaller deletes directly and only logs what it could not
 * remove.
 */
#include "setupwork/UninstallEntry.h"
#include "pack/number.h"
#include "setupwork/RunLog.h"
#include "win/error.h"
#include "win/files.h"
#include "win/path.h"
#include "win/process.h"
#include "win/text.h"

#include <cstdio>

namespace setupwork {

void CopyUninstaller(const SetupParams& params, RunJournal& journal, Where& where) {
  const std::string& dir = params.stateDir;
  // An upgrade started from the copy itself: nothing to copy.
  if (win::SamePath(params.sourceDir + "\\", dir)) return;
  where.MoveTo(dir);
  // Both files get fixed names in the state folder, whatever the sources are called.
  for (const auto& [from, name] :
       {std::pair<std::string, const char*>{params.program, "Setup.exe"}, {params.packedConfig, "initconfig"}}) {
    where.MoveTo(dir + name);
    journal.CopyOver(from, dir + name);
    Log("file " + dir + name);
  }
}

void RemoveOldUninstaller(const std::string& installDir, const std::string& program) {
  const std::string dir = OldUninstallerDir(installDir);
  if (!win::DirectoryExists(dir)) return;
  bool running = false;
  // Each file is handled on its own, so one that stays does not keep the other from being removed.
  for (const char* name : {"initconfig", "Setup.exe"}) {
    const std::string path = dir + name;
    if (!win::FileAttributes(path)) continue;
    // Windows refuses to delete a read-only file.
    win::SetNormalAttributes(path);
    // The running program's own file is not even tried; it goes straight to deletion at restart.
    if (!win::SamePath(path, program) && win::RemoveFile(path)) {
      Log("removed " + path);
      continue;
    }
    // Set for any file that could not be deleted now, not only for the running program.
    running = true;
    if (win::RemoveAtRestart(path))
      Log("in use, deleted at the next restart: " + path);
    else Log("not removed: " + path + ": " + win::SystemErrorText(GetLastError()));
  }
  // A folder is removed only when empty. It is queued after its files because restart deletions
  // run in the order they were queued; if no file was left waiting, a folder that still holds
  // something else simply stays.
  if (win::RemoveDir(dir)) Log("removed folder " + dir);
  else if (running && win::RemoveAtRestart(win::WithoutFinalBackslash(dir)))
    Log("in use, deleted at the next restart: " + dir);
}

namespace {

std::string Today() {
  const SYSTEMTIME t = win::LocalTime();
  char text[16];
  // Month and day are padded to two digits, so March gives 03; eight digits and the final zero fit
  // the buffer.
  std::snprintf(text, sizeof(text), "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
  return text;
}

}  // namespace

void WriteUninstallEntry(const SetupParams& params, const std::string& displayIcon, RunJournal& journal) {
  const std::string key = params.product.UninstallEntryKey();
  const std::string keyText = "HKEY_LOCAL_MACHINE\\" + key;
  journal.CreateKey(HKEY_LOCAL_MACHINE, key);
  std::string program = "\"";
  // The path is quoted because it lies under Program Files, whose name contains a space; the quiet
  // command is this same text with " /S" added.
  program.append(UninstallerProgram(params.stateDir)).append("\" /uninstall");
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayName", params.caption},           {"DisplayVersion", params.version}, {"Publisher", params.publisher},
      {"InstallLocation", params.installDir},    {"DisplayIcon", displayIcon},       {"UninstallString", program},
      {"QuietUninstallString", program + " /S"}, {"InstallDate", Today()},
  };
  for (const auto& [name, value] : texts) {
    journal.SetString(HKEY_LOCAL_MACHINE, key, name, value);
    Log("registry " + keyText + " " + name + "=" + value);
  }
  std::vector<std::pair<const char*, DWORD>> numbers = {{"NoModify", 1}, {"NoRepair", 1}};
  // Windows expects EstimatedSize in KB; a size text that cannot be parsed leaves the value out,
  // and the rest of the entry is still written.
  if (std::optional<uint32_t> kb = pack::SizeTextKb(params.size))
    numbers.insert(numbers.begin(), {"EstimatedSize", *kb});
  else Log("size \"" + params.size + "\" is no size in bytes, KB, MB or GB: EstimatedSize not written");
  for (const auto& [name, value] : numbers) {
    journal.SetDword(HKEY_LOCAL_MACHINE, key, name, value);
    Log("registry " + keyText + " " + name + "=" + std::to_string(value));
  }
}

}  // namespace setupwork
