// The uninstall record UnInstall.ini in the install directory: what the
// install and the upgrades put on the machine, one key with an empty value
// per record ("key="), written at once through the system's profile
// functions, so every record is on disk when its write returns. A key that
// is already there keeps its place: a section never lists one item twice.
#pragma once
#include "win/profile.h"

#include <string>
#include <vector>

namespace setupwork {

// Section names, with the capitals they are written with.
inline constexpr const char* kDataFileSection = "datafile";
inline constexpr const char* kFilesSection = "files";
inline constexpr const char* kRegCommentSection = "RegComment";
inline constexpr const char* kProgramSection = "Program";
inline constexpr const char* kProgramsSection = "Programs";
inline constexpr const char* kDesktopSection = "Desktop";

inline constexpr const char* kUninstallFileName = "UnInstall.ini";

class UninstallRecord {
 public:
  // installDir ends with a backslash (InstallDir, or LDIR for the removal).
  explicit UninstallRecord(const std::string& installDir) : profile_(installDir + kUninstallFileName) {}
  const std::string& path() const { return profile_.path(); }

  // One record; raises win::Error when it cannot be written (the install
  // directory is missing or not writable).
  void Write(const std::string& section, const std::string& key) const { profile_.WriteRecord(section, key); }

  // The key names of a section in file order, listed through a 16384-byte
  // buffer: names past its end are not listed. Empty for a missing file.
  std::vector<std::string> KeyNames(const std::string& section) const { return profile_.KeyNames(section); }

 private:
  win::Profile profile_;
};

}  // namespace setupwork
