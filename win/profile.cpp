#include "win/profile.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/replacing_file.h"
#include "win/retry.h"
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
  DWORD n =
      GetPrivateProfileStringA(section.c_str(), nullptr, "", buf.data(), static_cast<DWORD>(buf.size()), path_.c_str());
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
  if (!RetryWhileBusy("write", path_, path_,
                      [&] { return WritePrivateProfileStringA(section.c_str(), key.c_str(), "", path_.c_str()); }))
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

// The record file's text when every line is one the system's writer makes
// itself and leaves as it is: "[name]" or "key=value" (no blanks around
// the key), each ended by CR LF, GBK that converts cleanly, no byte-order
// mark, each section once. Then keys added to a section as one system write
// per key adds them are lines inserted at the section's end, and the file
// can be written here; any other text goes through the system's functions.
class PlainRecordText {
 public:
  enum Loaded { kPlain, kNoSection, kNotPlain };
  // kNoSection also for a missing file; kNotPlain for one that cannot be
  // read or is read-only.
  Loaded Load(const std::string& path, const std::string& section) {
    text_.clear();
    sectionEnd_ = 0;
    added_.clear();
    present_.clear();
    win::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND ? kNoSection : kNotPlain;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ||
        info.nFileSizeHigh != 0 || info.nFileSizeLow > (256u << 20))
      return kNotPlain;
    text_.resize(info.nFileSizeLow);
    DWORD got = 0;
    if (!text_.empty() &&
        (!ReadFile(file.get(), text_.data(), info.nFileSizeLow, &got, nullptr) || got != text_.size()))
      return kNotPlain;
    return Parse(section);
  }
  // Whether a key would be written here exactly as the system writes it.
  static bool Plain(const std::string& key) {
    if (key.empty() || key[0] == '[' || key[0] == ';' || Blank(key[0]) || Blank(key.back()) ||
        key.find_first_of("=\r\n", 0) != std::string::npos)
      return false;
    return Converts(key);
  }
  bool Present(const std::wstring& match) const { return present_.count(match) != 0; }
  void Add(const std::string& key, std::wstring match) {
    added_.append(key).append("=\r\n");
    present_.insert(std::move(match));
  }
  bool HasAdded() const { return !added_.empty(); }
  // The file with the added keys, through a temporary file beside it that
  // then replaces it in one step: a run stopped while writing leaves the
  // old file whole.
  void Write(const std::string& path) {
    std::string text = text_;
    text.insert(sectionEnd_, added_);
    ReplacingFile file(path);
    if (!file.Create() || !file.Write(text.data(), text.size()) || !file.Commit())
      ThrowLastError("cannot write " + path);
    text_.swap(text);
    sectionEnd_ += added_.size();
    added_.clear();
  }

 private:
  static bool Blank(char c) { return c == ' ' || c == '\t'; }
  static bool Converts(const std::string& text) {
    if (text.empty()) return true;
    const int n =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    BOOL lossy = FALSE;
    const int back = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, &lossy);
    return !lossy && back == static_cast<int>(text.size());
  }
  Loaded Parse(const std::string& section) {
    if (!Converts(text_)) return kNotPlain;
    const std::wstring wanted = FormOf(section).match;
    std::unordered_set<std::wstring> sections;
    bool inSection = false, found = false;
    for (size_t i = 0; i < text_.size();) {
      const size_t end = text_.find("\r\n", i);
      if (end == std::string::npos) return kNotPlain;  // no line end at the end
      const std::string_view line(text_.data() + i, end - i);
      if (line.find_first_of("\r\n") != std::string_view::npos || line.empty()) return kNotPlain;
      if (line.front() == '[') {
        if (line.back() != ']' || line.size() < 3 || Blank(line[1]) || Blank(line[line.size() - 2])) return kNotPlain;
        const KeyForm name = FormOf(line.substr(1, line.size() - 2));
        if (name.unsure || !sections.insert(name.match).second) return kNotPlain;
        if (inSection) sectionEnd_ = i;
        inSection = name.match == wanted;
        found = found || inSection;
      } else {
        const size_t eq = line.find('=');
        // Blanks around the key or the value, and quotes around the value,
        // the system drops when it reads the file, and so at its next write.
        if (eq == std::string_view::npos || eq == 0 || line[0] == ';' || Blank(line[0]) || Blank(line[eq - 1]) ||
            sections.empty())
          return kNotPlain;
        if (eq + 1 < line.size() &&
            (Blank(line[eq + 1]) || Blank(line.back()) || line[eq + 1] == '"' || line[eq + 1] == '\''))
          return kNotPlain;
        if (inSection) {
          KeyForm key = FormOf(line.substr(0, eq));
          if (key.unsure) return kNotPlain;
          present_.insert(std::move(key.match));
        }
      }
      i = end + 2;
    }
    if (inSection) sectionEnd_ = text_.size();
    return found ? kPlain : kNoSection;
  }

  std::string text_;
  size_t sectionEnd_ = 0;  // where the section's next key goes
  std::string added_;
  std::unordered_set<std::wstring> present_;
};

}  // namespace

void Profile::WriteRecords(const std::string& section, const std::vector<std::string>& keys) const {
  PlainRecordText plain;
  size_t i = 0;
  while (i < keys.size()) {
    switch (plain.Load(path_, section)) {
      case PlainRecordText::kNotPlain:
        // The system rewrites such a file in its own way at each write.
        for (; i < keys.size(); ++i) WriteRecord(section, keys[i]);
        break;
      case PlainRecordText::kNoSection:
        WriteRecord(section, keys[i++]);
        break;
      case PlainRecordText::kPlain:
        for (; i < keys.size(); ++i) {
          KeyForm form = FormOf(keys[i]);
          if (form.unsure || !PlainRecordText::Plain(keys[i])) break;
          if (!plain.Present(form.match)) plain.Add(keys[i], std::move(form.match));
        }
        if (plain.HasAdded()) plain.Write(path_);
        if (i < keys.size()) WriteRecord(section, keys[i++]);
        break;
    }
  }
}

}  // namespace win
