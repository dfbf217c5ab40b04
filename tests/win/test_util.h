// Helpers of the Windows tests: a private temporary directory per test.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace testutil {

// A fresh directory under the prefix's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends without a backslash
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
void RemoveTree(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace testutil
