// A reader of plain configuration text with the product's rules: section
// and key names without regard to ASCII case, the first section of a name
// wins, keys of a lead section are counted, a missing key reads as empty,
// values lose blanks and then one pair of quotes at their ends.
#pragma once

#include <string>
#include <vector>

namespace setuppack {

class Profile {
 public:
  explicit Profile(const std::string& text);

  std::vector<std::string> Keys(const std::string& section) const;
  std::string Get(const std::string& section, const std::string& key) const;
  // The values prefix1 .. prefixN, N being the key count of `section`.
  std::vector<std::string> NumberedList(const std::string& section, const std::string& prefix) const;
  std::vector<std::string> Companion(const std::string& section, const std::string& prefix, size_t n) const;

  // What the profile functions read past without a word: a section or a key
  // that comes again (only the first counts), with its line.
  struct Repeat {
    size_t line;
    std::string section;
    std::string key;  // empty: the section itself
    std::string value;
  };
  const std::vector<Repeat>& Repeats() const { return repeats_; }
  // Section names in the order of the text, as written.
  std::vector<std::string> Sections() const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  const Section* Find(const std::string& name) const;
  std::vector<Section> sections_;
  std::vector<Repeat> repeats_;
};

bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace setuppack
