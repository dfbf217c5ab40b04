// Profile (INI) files through the system's own profile functions: section
// and key names compared without regard to case, a missing key reads as the
// empty text, at most 2047 characters of a value, key names listed through a
// 16384-byte buffer. Numbered lists: N is the key count of the lead section,
// entry K is read under prefix + K.
#pragma once
#include <string>
#include <vector>

namespace win {

class Profile {
 public:
  explicit Profile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  std::string Read(const std::string& section, const std::string& key) const;
  std::vector<std::string> KeyNames(const std::string& section) const;
  int CountKeys(const std::string& section) const { return static_cast<int>(KeyNames(section).size()); }
  // Entry k (1-based) of a numbered list: key prefix + k.
  std::string ReadNumbered(const std::string& section, const std::string& prefix, int k) const {
    return Read(section, prefix + std::to_string(k));
  }

  // One record: key= in section, written at once. Raises win::Error on failure.
  void WriteRecord(const std::string& section, const std::string& key) const;
  // Many records of one section in one write, with the file the same as
  // after one WriteRecord per key in order: a present key (compared as the
  // system compares key names) keeps its place, new keys go to the end of
  // the section, a missing section goes to the end of the file. Reads the
  // section once and writes it back whole only when a key is new; a key
  // whose comparison is not certain (a letter beyond ASCII that has a case)
  // is written with one call of its own in its place. Raises win::Error on
  // failure.
  void WriteRecords(const std::string& section, const std::vector<std::string>& keys) const;

 private:
  std::string path_;
};

}  // namespace win
