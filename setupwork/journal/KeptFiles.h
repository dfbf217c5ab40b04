// The old files a run keeps: each in a folder of the run's own within its
// own folder (B), under its name, by a second name or moved there (O), so
// that nothing is copied and nothing old is lost before the run is done.
#pragma once
#include "setupwork/Journal.h"
#include "win/files.h"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace setupwork::journal {

class KeptFiles {
 public:
  // record: writes a line to the journal (flush: to the disk at once);
  // listed: a file's entry in the writer's listing of its folder (null
  // when the listing lacks it).
  using Recorder = std::function<void(const std::string& line, bool flush)>;
  using Lister = std::function<const win::FolderEntry*(const std::string& path)>;
  KeptFiles(Recorder record, Lister listed, const JournalOptions& options);

  // The run keeps the old content of path already.
  bool Keeps(const std::string& path) const;
  // An old file at path is kept and the new one at temp put in its place.
  // Raises win::Error.
  void KeepAndReplace(const std::string& temp, const std::string& path);
  // The old file at path is kept, moved out of its name. Raises win::Error.
  void MoveAside(const std::string& path);

 private:
  struct Backups {
    std::string folder;   // the run's own folder in the directory
    std::string current;  // its subfolder that takes the next old file
    int count = 0;
  };
  enum class Aside { Linked, Kept, None };
  std::string BackupFolderFor(const std::string& path);
  std::string IdentityOf(const std::string& path);
  Aside LinkAside(const std::string& path, std::string& kept);
  bool Replace(const std::string& temp, const std::string& path);

  Recorder record_;
  Lister listed_;
  const JournalOptions& options_;
  std::map<std::string, Backups> backups_;  // by lower-case directory
  std::set<std::string> kept_;              // files whose old content the run keeps, lower case
};

}  // namespace setupwork::journal
