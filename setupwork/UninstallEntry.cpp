#include "setupwork/UninstallEntry.h"
#include "setupwork/RunLog.h"
#include "win/error.h"
#include "win/system.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace setupwork {

std::optional<DWORD> EstimatedSizeKb(const std::string& size) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < size.size() && (size[i] == ' ' || size[i] == '\t')) ++i;
  };
  blanks();
  const size_t from = i;
  bool point = false;
  while (i < size.size() && (isdigit(static_cast<unsigned char>(size[i])) || (size[i] == '.' && !point))) {
    point = point || size[i] == '.';
    ++i;
  }
  const std::string number = size.substr(from, i - from);
  if (number.empty() || number == ".") return std::nullopt;
  blanks();
  std::string unit;
  for (; i < size.size() && isalpha(static_cast<unsigned char>(size[i])); ++i)
    unit += static_cast<char>(toupper(static_cast<unsigned char>(size[i])));
  blanks();
  if (i != size.size()) return std::nullopt;
  double factor = 0;
  if (unit.empty() || unit == "B") factor = 1.0 / 1024;
  else if (unit == "K" || unit == "KB") factor = 1;
  else if (unit == "M" || unit == "MB") factor = 1024;
  else if (unit == "G" || unit == "GB") factor = 1024.0 * 1024;
  else return std::nullopt;
  const double kb = std::ceil(std::strtod(number.c_str(), nullptr) * factor);
  if (!(kb >= 0) || kb > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<DWORD>(kb);
}

void CopyUninstaller(const SetupParams& params, RunJournal& journal, std::string& where) {
  const std::string dir = UninstallerDir(params.installDir);
  // An upgrade started from the copy itself: nothing to copy.
  if (win::Lower(params.sourceDir + "\\") == win::Lower(dir)) return;
  where = dir;
  journal.CreateDir(dir);
  if (!win::DirectoryExists(dir)) win::ThrowLastError("cannot create " + dir);
  for (const auto& [from, name] : {std::pair<std::string, const char*>{params.program, "Setup.exe"},
                                   {params.packedConfig, "initconfig"}}) {
    where = dir + name;
    journal.CopyOver(from, dir + name);
    Log("file " + dir + name);
  }
}

namespace {

std::string Today() {
  const SYSTEMTIME t = win::LocalTime();
  char text[16];
  std::snprintf(text, sizeof(text), "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
  return text;
}

}  // namespace

void WriteUninstallEntry(const SetupParams& params, const std::string& displayIcon, RunJournal& journal) {
  const std::string key = params.product.UninstallEntryKey();
  const std::string keyText = "HKEY_LOCAL_MACHINE\\" + key;
  if (LONG r = journal.CreateKey(HKEY_LOCAL_MACHINE, key); r != ERROR_SUCCESS)
    throw win::Error("cannot create " + keyText, static_cast<DWORD>(r));
  const std::string program = "\"" + UninstallerProgram(params.installDir) + "\" /uninstall";
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayName", params.caption},           {"DisplayVersion", params.version}, {"Publisher", params.publisher},
      {"InstallLocation", params.installDir},    {"DisplayIcon", displayIcon},       {"UninstallString", program},
      {"QuietUninstallString", program + " /S"}, {"InstallDate", Today()},
  };
  for (const auto& [name, value] : texts) {
    if (LONG r = journal.SetString(HKEY_LOCAL_MACHINE, key, name, value); r != ERROR_SUCCESS)
      throw win::Error(std::string("cannot write ") + name + " under " + keyText, static_cast<DWORD>(r));
    Log("registry " + keyText + " " + name + "=" + value);
  }
  std::vector<std::pair<const char*, DWORD>> numbers = {{"NoModify", 1}, {"NoRepair", 1}};
  if (std::optional<DWORD> kb = EstimatedSizeKb(params.size)) numbers.insert(numbers.begin(), {"EstimatedSize", *kb});
  else Log("size \"" + params.size + "\" is no size in bytes, KB, MB or GB: EstimatedSize not written");
  for (const auto& [name, value] : numbers) {
    if (LONG r = journal.SetDword(HKEY_LOCAL_MACHINE, key, name, value); r != ERROR_SUCCESS)
      throw win::Error(std::string("cannot write ") + name + " under " + keyText, static_cast<DWORD>(r));
    Log("registry " + keyText + " " + name + "=" + std::to_string(value));
  }
}

}  // namespace setupwork
