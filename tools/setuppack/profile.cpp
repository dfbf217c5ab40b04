/*
 * Parses configuration text once, in the constructor, and answers lookups from what it stored.
 * Sections and keys keep the order and spelling of the text, and lookups by name are linear
 * searches that ignore case. The size of Keys is also the count that NumberedList hands to
 * Companion. A missing section or key gives an empty result, and repeated names are set aside in
 * repeats_ for the caller to judge.
 */
#include "profile.h"

#include <cctype>

namespace setuppack {

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

namespace {

// Counts \r as a blank because the constructor cuts at \n alone, so CRLF text leaves one at each
// line's end.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// The profile functions drop one pair of matching quotes around a value,
// which is how a value keeps blanks at its ends.
std::string Unquote(const std::string& s) {
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

Profile::Profile(const std::string& text) {
  Section* current = nullptr;
  size_t pos = 0, lineNumber = 0;
  while (pos <= text.size()) {
    ++lineNumber;
    size_t end = text.find('\n', pos);
    // A last line without \n ends at text.size(); pos then becomes one more than the size, which
    // stops the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For [System] close is 7, so 6 characters are taken; without a ] the rest of the line is
      // the name.
      const std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // Later sections of the same name are not seen, as with the system's
      // profile functions.
      if (Find(name)) {
        repeats_.push_back({lineNumber, name, {}, {}});
        current = nullptr;
      } else {
        sections_.push_back(Section{name, {}});
        // push_back may move the sections, so the pointer is taken anew after each one.
        current = &sections_.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    // Keys of a repeated section are all lost: the section says so once.
    if (!current || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Unquote(Trim(line.substr(eq + 1)));
    bool seen = false;
    for (const auto& kv : current->keys) seen = seen || EqualsNoCase(kv.first, key);
    if (seen) {
      repeats_.push_back({lineNumber, current->name, key, value});
    } else {
      current->keys.emplace_back(key, value);
    }
  }
}

const Profile::Section* Profile::Find(const std::string& name) const {
  for (const auto& s : sections_) {
    if (EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

std::vector<std::string> Profile::Sections() const {
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> Profile::Keys(const std::string& section) const {
  std::vector<std::string> out;
  if (const Section* s = Find(section)) {
    for (const auto& kv : s->keys) out.push_back(kv.first);
  }
  return out;
}

std::string Profile::Get(const std::string& section, const std::string& key) const {
  if (const Section* s = Find(section)) {
    for (const auto& kv : s->keys) {
      if (EqualsNoCase(kv.first, key)) return kv.second;
    }
  }
  return {};
}

std::vector<std::string> Profile::NumberedList(const std::string& section, const std::string& prefix) const {
  // With the keys file1 and file3 the count is 2: file1 and file2 are read, the second as empty,
  // and file3 is not.
  return Companion(section, prefix, Keys(section).size());
}

std::vector<std::string> Profile::Companion(const std::string& section, const std::string& prefix, size_t n) const {
  std::vector<std::string> out;
  // A gap still adds an element, so lists read with the same n line up: entry k is at index k - 1.
  for (size_t k = 1; k <= n; ++k) out.push_back(Get(section, prefix + std::to_string(k)));
  return out;
}

}  // namespace setuppack
