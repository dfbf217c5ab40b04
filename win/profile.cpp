#include "win/profile.h"
#include "win/error.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/replacing_file.h"
#include "win/retry.h"
#include "win/text.h"

#include <windows.h>

#include <mutex>
#include <string_view>
#include <unordered_set>

namespace win {

namespace profile_detail {
std::atomic<bool> alwaysCopy{false};
}

namespace {
// The system's functions read a file without a byte-order mark in the ANSI
// code page, and keep a file that starts with this mark in UTF-16.
constexpr char kUtf16Mark[] = "\xFF\xFE";

bool SystemIsGbk() { return AnsiCodePage() == kGbkCodePage && !profile_detail::alwaysCopy.load(); }

std::wstring GbkToWide(const std::string& gbk) { return ToWide(gbk, kGbkCodePage); }

std::mutex& CopyFolderMutex() {
  static std::mutex m;
  return m;
}
std::string& CopyFolderSetting() {
  static std::string dir;
  return dir;
}
std::string CopyFolder() {
  std::lock_guard<std::mutex> lock(CopyFolderMutex());
  return CopyFolderSetting().empty() ? TempDir() : CopyFolderSetting();
}

// A new file of a name not taken (ERROR_FILE_EXISTS: the next number), with
// bytes in it; its path, or empty (GetLastError()).
std::wstring WriteNewCopy(const std::string& folder, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  for (int tries = 0; tries < 1000; ++tries) {
    const std::wstring path =
        ToWide(folder + "~ini" + std::to_string(ProcessId()) + "-" + std::to_string(++counter) + ".tmp");
    UniqueFile f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return {};
    }
    if (WriteAll(f.get(), bytes)) return path;
    const DWORD e = GetLastError();
    f.reset();
    DeleteFileW(path.c_str());
    SetLastError(e);
    return {};
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}
}  // namespace

void SetCopyFolder(const std::string& dir) {
  std::lock_guard<std::mutex> lock(CopyFolderMutex());
  CopyFolderSetting() = dir;
}

struct Profile::Copy {
  std::wstring path;
  bool made = false;
  bool sourceMissing = false;
  std::string source;  // the file's bytes the copy was made from
  ~Copy() {
    if (!path.empty()) DeleteFileW(path.c_str());
  }
};

std::wstring Profile::SystemFile() const {
  if (SystemIsGbk()) return ToWide(path_);
  std::optional<std::string> bytes = ReadWholeFile(path_);
  const bool missing = !bytes;
  if (missing) {
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) ThrowLastError("cannot read " + path_);
  }
  if (!copy_) copy_ = std::make_shared<Copy>();
  Copy& copy = *copy_;
  if (copy.made && copy.sourceMissing == missing && (missing || copy.source == *bytes)) return copy.path;
  const std::string folder = CopyFolder();
  if (folder.empty()) throw Error("no temporary directory for a copy of " + path_, ERROR_PATH_NOT_FOUND);
  const std::wstring wide = missing ? std::wstring() : GbkToWide(*bytes);
  std::string utf16(kUtf16Mark, 2);
  utf16.append(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  // The file changed: a new copy, under a new name (the old one goes).
  copy.made = false;
  if (!copy.path.empty()) DeleteFileW(copy.path.c_str());
  copy.path = WriteNewCopy(folder, utf16);
  if (copy.path.empty()) ThrowLastError("cannot make a copy of " + path_);
  copy.made = true;
  copy.sourceMissing = missing;
  copy.source = missing ? std::string() : *bytes;
  return copy.path;
}

void Profile::WriteBack() const {
  if (SystemIsGbk()) return;
  Copy& copy = *copy_;
  std::optional<std::string> utf16 = ReadWholeFile(ToUtf8(copy.path));
  if (!utf16) ThrowLastError("cannot read the copy of " + path_);
  std::string_view body(*utf16);
  if (body.substr(0, 2) == std::string_view(kUtf16Mark, 2)) body.remove_prefix(2);
  const std::wstring wide(reinterpret_cast<const wchar_t*>(body.data()), body.size() / sizeof(wchar_t));
  std::optional<std::string> gbk = WideToGbk(wide);
  if (!gbk) throw Error("GBK cannot hold the text of " + path_, ERROR_NO_UNICODE_TRANSLATION);
  ReplacingFile file(path_);
  if (!file.Create() || !file.Write(gbk->data(), gbk->size()) || !file.Commit())
    ThrowLastError("cannot write " + path_);
  copy.sourceMissing = false;
  copy.source = std::move(*gbk);
}

std::string Profile::Read(const std::string& section, const std::string& key) const {
  wchar_t buf[2048];
  const std::wstring file = SystemFile();
  DWORD n = GetPrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), L"", buf, 2048, file.c_str());
  return ToUtf8(std::wstring(buf, n));
}

std::vector<std::string> Profile::KeyNames(const std::string& section, size_t chars) const {
  // Names past the buffer's end are not listed, and so not counted.
  std::vector<wchar_t> buf(chars ? chars : 65536);
  const std::wstring file = SystemFile();
  DWORD n = 0;
  for (;;) {
    n = GetPrivateProfileStringW(ToWide(section).c_str(), nullptr, L"", buf.data(), static_cast<DWORD>(buf.size()),
                                 file.c_str());
    // A list that filled the buffer may have been cut (the system then
    // returns its size less two).
    if (chars || n + 2 < buf.size() || buf.size() >= (size_t{1} << 28)) break;
    buf.resize(buf.size() * 4);
  }
  std::vector<std::string> names;
  size_t i = 0;
  while (i < n) {
    size_t end = i;
    while (end < n && buf[end] != L'\0') ++end;
    if (end == n) break;  // a name cut by the buffer's end
    if (end > i) names.push_back(ToUtf8(std::wstring(buf.data() + i, end - i)));
    i = end + 1;
  }
  return names;
}

void Profile::WriteRecord(const std::string& section, const std::string& key) const {
  if (!FitsGbk(section) || !FitsGbk(key))
    throw Error("GBK cannot hold [" + section + "] " + key + " of " + path_, ERROR_NO_UNICODE_TRANSLATION);
  const std::wstring file = SystemFile();
  if (!RetryWhileBusy("write", path_, path_, [&] {
        return WritePrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), L"", file.c_str());
      }))
    ThrowLastError("cannot write [" + section + "] " + key + " to " + path_);
  WriteBack();
}

void Profile::DeleteKeys(const std::string& section, const std::vector<std::string>& keys) const {
  if (keys.empty()) return;
  const std::wstring file = SystemFile();
  for (const std::string& key : keys) {
    // A name GBK cannot hold was never written: nothing to delete.
    if (!FitsGbk(key)) continue;
    if (!RetryWhileBusy("write", path_, path_, [&] {
          return WritePrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), nullptr, file.c_str());
        }))
      ThrowLastError("cannot delete [" + section + "] " + key + " from " + path_);
  }
  WriteBack();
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
// key is GBK, as in the file.
KeyForm FormOf(std::string_view key) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!key.empty() && blank(key.front())) key.remove_prefix(1);
  while (!key.empty() && blank(key.back())) key.remove_suffix(1);
  KeyForm form{GbkToWide(std::string(key))};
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
// the key, which may be empty), each ended by CR LF, GBK that converts cleanly, no byte-order
// mark, each section once. Then keys added to a section as one system write
// per key adds them are lines inserted at the section's end, and the file
// can be written here; any other text goes through the system's functions.
class PlainRecordText {
 public:
  enum Loaded { kPlain, kNoSection, kNotPlain };
  // kNoSection also for a missing file; kNotPlain for one that cannot be
  // read or is read-only. section is GBK.
  Loaded Load(const std::string& path, const std::string& section) {
    text_.clear();
    sectionEnd_ = 0;
    added_.clear();
    present_.clear();
    win::UniqueFile file(CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
  // Whether a key (GBK) would be written here exactly as the system writes it.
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
  // Whether GBK text reads back to the same bytes.
  static bool Converts(const std::string& text) {
    if (text.empty()) return true;
    if (!FromGbkStrict(text)) return false;
    const std::optional<std::string> back = WideToGbk(GbkToWide(text));
    return back && *back == text;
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
        // An empty key ("=", the record of a link the product does not have)
        // it keeps as it is.
        if (eq == std::string_view::npos || line[0] == ';' || Blank(line[0]) || (eq > 0 && Blank(line[eq - 1])) ||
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
  const std::optional<std::string> gbkSection = ToGbk(section);
  if (!gbkSection) throw Error("GBK cannot hold [" + section + "] of " + path_, ERROR_NO_UNICODE_TRANSLATION);
  PlainRecordText plain;
  size_t i = 0;
  while (i < keys.size()) {
    switch (plain.Load(path_, *gbkSection)) {
      case PlainRecordText::kNotPlain:
        // The system rewrites such a file in its own way at each write.
        for (; i < keys.size(); ++i) WriteRecord(section, keys[i]);
        break;
      case PlainRecordText::kNoSection:
        WriteRecord(section, keys[i++]);
        break;
      case PlainRecordText::kPlain:
        for (; i < keys.size(); ++i) {
          const std::optional<std::string> gbk = ToGbk(keys[i]);
          if (!gbk) break;  // WriteRecord refuses it
          KeyForm form = FormOf(*gbk);
          if (form.unsure || !PlainRecordText::Plain(*gbk)) break;
          if (!plain.Present(form.match)) plain.Add(*gbk, std::move(form.match));
        }
        if (plain.HasAdded()) plain.Write(path_);
        if (i < keys.size()) WriteRecord(section, keys[i++]);
        break;
    }
  }
}

}  // namespace win
