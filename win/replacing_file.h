// A file written under a temporary name and moved over its target in one
// step, so that a writer stopped half-way leaves the old target whole and
// never a part of the new one under the target's name. The temporary file
// lives beside the target or in a folder the caller names, which must be on
// the target's volume (the move is a rename). Refusing a target (read-only,
// say) is the caller's.
#pragma once
#include "win/handles.h"

#include <windows.h>

#include <cstddef>
#include <string>

namespace win {

class ReplacingFile {
 public:
  // Nothing is created yet; Create() makes the temporary file, in
  // tempFolder (with or without its final separator) or beside the target.
  ReplacingFile(std::string target, std::string tempFolder);
  explicit ReplacingFile(std::string target);
  // Discards the temporary file unless Commit() has moved it.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Each returns false with GetLastError() telling why.
  // A new file of a name of its own in the temporary folder.
  [[nodiscard]] bool Create();
  [[nodiscard]] bool Write(const void* data, size_t n);
  // Closes the file: a failed write may show only here. Commit() closes it
  // too; a caller that tells a failed write from a failed replace calls
  // this first.
  [[nodiscard]] bool Close();
  // Moves the file over the target, which may exist. After a failure the
  // file is still discarded by the destructor.
  [[nodiscard]] bool Commit();
  // The caller has moved the closed file itself: nothing is left to discard.
  void Release() { temp_.clear(); }
  // The open file, for a caller that moves it into place before closing it
  // (then Release()) and may take the handle (to flush it, say).
  UniqueFile& open() { return file_; }

  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return temp_; }  // empty before Create()

 private:
  std::string target_;
  std::string folder_;
  std::string temp_;
  UniqueFile file_;
};

}  // namespace win
