// Profile (INI) files in GBK (the configuration, UnInstall.ini) through the
// system's own profile functions: section and key names compared without
// regard to case, a missing key reads as the empty text, at most 2047
// characters of a value, key names listed through a 16384-character buffer.
// Numbered lists: N is the key count of the lead section, entry K is read
// under prefix + K.
//
// Names and values are UTF-8 here and GBK in the file, whatever the system's
// ANSI code page. Where that code page is GBK the system's functions work on
// the file itself (the bytes are what a Chinese system has always written);
// elsewhere they would read and write the file in the wrong code page, so
// they work on a UTF-16 copy (which they keep in UTF-16), a new file in the
// folder SetCopyFolder names, and each write is turned back into GBK and
// replaces the file. A
// name or value that GBK cannot hold is refused, never written wrongly.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace win {

namespace profile_detail {
// Tests: take the copy's way also where the ANSI code page is GBK.
extern std::atomic<bool> alwaysCopy;
}  // namespace profile_detail

// The folder of the UTF-16 copies, with its final backslash: the run's
// private folder, which no other account can write, since the copy is what
// is read. Until it is set, the temporary directory. Each copy is a file
// that its own creation made (never one that was there), deleted with its
// Profile.
void SetCopyFolder(const std::string& dir);

class Profile {
 public:
  explicit Profile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  std::string Read(const std::string& section, const std::string& key) const;
  std::vector<std::string> KeyNames(const std::string& section) const { return KeyNames(section, 16384); }
  // Every name of the section, however many: the buffer grows until they fit.
  std::vector<std::string> AllKeyNames(const std::string& section) const { return KeyNames(section, 0); }
  int CountKeys(const std::string& section) const { return static_cast<int>(KeyNames(section).size()); }
  // Entry k (1-based) of a numbered list: key prefix + k.
  std::string ReadNumbered(const std::string& section, const std::string& prefix, int k) const {
    return Read(section, prefix + std::to_string(k));
  }

  // One record: key= in section, written at once. Raises win::Error on
  // failure, ERROR_NO_UNICODE_TRANSLATION for a name GBK cannot hold.
  void WriteRecord(const std::string& section, const std::string& key) const;
  // Many records of one section in one write, with the file the same as
  // after one WriteRecord per key in order: a present key (compared as the
  // system compares key names) keeps its place, new keys go to the end of
  // the section, a missing section goes to the end of the file. A file
  // whose every line is as the system writes it, with the section in it,
  // is read once and, when a key is new, written here whole through a
  // temporary file that replaces it (the system's section write costs in
  // proportion to the square of the section's keys). Any other file, a
  // missing section, and a key whose comparison is not certain (a letter
  // beyond ASCII that has a case) or that the system would write otherwise
  // take one system write per key. Raises win::Error on failure.
  void WriteRecords(const std::string& section, const std::vector<std::string>& keys) const;
  // The keys and their values go from section (a missing key is no
  // error), in one write back of the file. Raises win::Error on failure.
  void DeleteKeys(const std::string& section, const std::vector<std::string>& keys) const;

 private:
  // Through a buffer of `chars` characters; 0: one that grows until all fit.
  std::vector<std::string> KeyNames(const std::string& section, size_t chars) const;

  struct Copy;
  // The file the system's functions read: the file itself, or the UTF-16
  // copy made anew when the file changed. Raises win::Error.
  std::wstring SystemFile() const;
  // After a system write to the copy: the file as GBK. Raises win::Error.
  void WriteBack() const;

  std::string path_;
  mutable std::shared_ptr<Copy> copy_;
};

}  // namespace win
