#include "win/profile.h"
#include "win/error.h"
#include "win/system.h"

#include <windows.h>

#include <string_view>
#include <unordered_set>

namespace win {

std::string Profile::Read(const std::string& section, const std::string& key) const {
  char buf[2048];
  DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buf, sizeof(buf), path_.c_str());
  return std::string(buf, n);
}

std::vector<std::string> Profile::KeyNames(const std::string& section) const {
  // Names past the buffer's end are not listed, and so not counted.
  std::vector<char> buf(16384);
  DWORD n = GetPrivateProfileStringA(section.c_str(), nullptr, "", buf.data(), static_cast<DWORD>(buf.size()),
                                     path_.c_str());
  std::vector<std::string> names;
  size_t i = 0;
  while (i < n) {
    size_t end = i;
    while (end < n && buf[end] != '\0') ++end;
    if (end == n) break;  // a name cut by the buffer's end
    if (end > i) names.emplace_back(buf.data() + i, end - i);
    i = end + 1;
  }
  return names;
}

void Profile::WriteRecord(const std::string& section, const std::string& key) const {
  if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), "", path_.c_str()))
    ThrowLastError("cannot write [" + section + "] " + key + " to " + path_);
}

namespace {

// A key name as the profile functions match it: blanks around it dropped,
// ASCII letters compared without regard to case. Wine's functions fold no
// other letter; whether Windows' do is not known, so a key with another
// letter that has a case (Greek, Cyrillic, full-width Latin) is unsure.
struct KeyForm {
  std::wstring match;
  bool unsure = false;
};
KeyForm FormOf(std::string_view key) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!key.empty() && blank(key.front())) key.remove_prefix(1);
  while (!key.empty() && blank(key.back())) key.remove_suffix(1);
  KeyForm form{ToWide(std::string(key))};
  for (wchar_t& c : form.match) {
    if (c >= L'A' && c <= L'Z') {
      c = static_cast<wchar_t>(c - L'A' + L'a');
    } else if (c >= 0x80 && !form.unsure) {
      wchar_t lower = c, upper = c;
      CharLowerBuffW(&lower, 1);
      CharUpperBuffW(&upper, 1);
      form.unsure = lower != c || upper != c;
    }
  }
  return form;
}

// The section's lines ("key=value"), each ended by a zero byte; empty for
// a missing section or file.
std::vector<char> SectionLines(const std::string& section, const std::string& path) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const DWORD n =
        GetPrivateProfileSectionA(section.c_str(), buf.data(), static_cast<DWORD>(buf.size()), path.c_str());
    // A full buffer reads as its size less two: then the section may go on.
    if (n + 2 < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// One section's keys, merged the way one system write per key merges them.
class SectionMerge {
 public:
  SectionMerge(const std::string& section, const std::string& path) : section_(section), path_(path) { Read(); }

  // False when the key is unsure: the caller writes it with the system's
  // own call, after Write, and then calls Read.
  bool Add(const std::string& key) {
    KeyForm form = FormOf(key);
    if (form.unsure) return false;
    if (!present_.insert(std::move(form.match)).second) return true;
    lines_.insert(lines_.end(), key.begin(), key.end());
    lines_.push_back('=');
    lines_.push_back('\0');
    added_ = true;
    return true;
  }
  void Write() {
    // Nothing new: one write per key would leave the file as it is.
    if (!added_) return;
    lines_.push_back('\0');
    if (!WritePrivateProfileSectionA(section_.c_str(), lines_.data(), path_.c_str()))
      ThrowLastError("cannot write [" + section_ + "] to " + path_);
    lines_.pop_back();
    added_ = false;
  }
  void Read() {
    lines_ = SectionLines(section_, path_);
    present_.clear();
    for (size_t i = 0; i < lines_.size();) {
      const std::string_view line(lines_.data() + i);
      present_.insert(FormOf(line.substr(0, line.find('='))).match);
      i += line.size() + 1;
    }
  }

 private:
  const std::string& section_;
  const std::string& path_;
  std::vector<char> lines_;
  std::unordered_set<std::wstring> present_;
  bool added_ = false;
};

}  // namespace

void Profile::WriteRecords(const std::string& section, const std::vector<std::string>& keys) const {
  if (keys.empty()) return;
  SectionMerge merge(section, path_);
  for (const std::string& key : keys) {
    if (merge.Add(key)) continue;
    merge.Write();
    WriteRecord(section, key);
    merge.Read();
  }
  merge.Write();
}

}  // namespace win
