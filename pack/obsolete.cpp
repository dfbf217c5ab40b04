#include "pack/obsolete.h"
#include "pack/package.h"

#include <unordered_set>

namespace pack {

bool RemovableByUpgrade(const std::string& path, const std::string& installDir, LeadByteTest isLead, CaseFold fold) {
  if (!EndsWithBackslash(installDir, isLead)) return false;
  if (path.size() <= installDir.size() || fold(path.substr(0, installDir.size())) != fold(installDir)) return false;
  // Each part between backslashes that are characters of their own.
  const std::string_view rest = std::string_view(path).substr(installDir.size());
  size_t begin = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && isLead(static_cast<unsigned char>(rest[i])) && i + 1 < rest.size()) {
      ++i;
      continue;
    }
    if (i < rest.size() && rest[i] != '\\') continue;
    const std::string_view part = rest.substr(begin, i - begin);
    if (!IsPlainFileName(part, isLead) || WindowsNameProblem(part, isLead)) return false;
    begin = i + 1;
  }
  return true;
}

std::vector<std::string> ObsoleteFiles(const UpgradeFiles& files, LeadByteTest isLead, CaseFold fold) {
  std::unordered_set<std::string> stays;
  for (const std::string& f : files.installs) stays.insert(fold(f));
  for (const std::string& f : files.kept) stays.insert(fold(f));
  std::vector<std::string> obsolete;
  for (const std::string& f : files.recorded) {
    if (!RemovableByUpgrade(f, files.installDir, isLead, fold)) continue;
    // Inserted: a file recorded twice (in two letter cases) goes once.
    if (stays.insert(fold(f)).second) obsolete.push_back(f);
  }
  return obsolete;
}

}  // namespace pack
