// Setup folders of the worker and end-to-end tests: a fresh folder of the
// test's own with real package files and a packed configuration, made
// through pack/ as setuppack makes them, and removed when the test ends.
#pragma once
#include "test_util.h"

#include <string>
#include <utility>
#include <vector>

namespace testutil {

// A package file's entries: name (UTF-8, stored as GBK) and content.
using Entries = std::vector<std::pair<std::string, std::string>>;
// A valid package holding the entries, block-compressed.
std::string MakePackage(const Entries& entries);

class SetupFolder {
 public:
  // A fresh folder in `parent`, or in the temporary directory.
  explicit SetupFolder(const std::string& parent = {}) : dir_(parent, "setup") {}
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  // The name as seen from the parent folder: "setupN\name".
  std::string Rel(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const { WriteFileBytes(dir_ / name, bytes); }
  void AddPackage(const std::string& name, const Entries& entries) const { Write(name, MakePackage(entries)); }
  // Packs the plain configuration text (UTF-8, stored as GBK) as "initconfig".
  void WriteConfig(const std::string& plain) const;

 private:
  TempDir dir_;
};

// A Linux path as Wine sees it, on drive Z:.
std::string WinePath(const std::string& linuxPath);

}  // namespace testutil
