#include "texts.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "commands.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace setuppack {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsUtf8Name(const std::string& cp) { return Upper(cp) == "UTF-8" || Upper(cp) == "UTF8"; }

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

#ifdef _WIN32

// The Windows code page number of a name as iconv spells it.
UINT CodePageNumber(const std::string& name) {
  if (name.empty()) return GetACP();
  const std::string cp = Upper(name);
  if (IsUtf8Name(cp)) return CP_UTF8;
  if (cp == "GBK" || cp == "GB2312") return 936;
  std::string digits = cp;
  for (const char* prefix : {"WINDOWS-", "CP", "IBM"}) {
    if (digits.rfind(prefix, 0) == 0) {
      digits = digits.substr(std::string(prefix).size());
      break;
    }
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) {
    throw UsageError("unknown code page \"" + name + "\"");
  }
  const UINT number = static_cast<UINT>(std::stoul(digits));
  if (!IsValidCodePage(number)) throw UsageError("unknown code page \"" + name + "\"");
  return number;
}

class Converter {
 public:
  explicit Converter(const std::string& from) : from_(CodePageNumber(from)) {}

  bool Decode(const std::string& line, std::u32string& out) const {
    out.clear();
    if (line.empty()) return true;
    const int n = MultiByteToWideChar(from_, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()),
                                      nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(from_, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()), wide.data(), n);
    for (size_t i = 0; i < wide.size(); ++i) {
      char32_t c = wide[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
      }
      out += c;
    }
    return true;
  }

  bool ToGbk(char32_t c, std::string& out) const {
    wchar_t wide[2];
    int n = 1;
    if (c >= 0x10000) {
      wide[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      n = 2;
    } else {
      wide[0] = static_cast<wchar_t>(c);
    }
    char bytes[8];
    BOOL usedDefault = FALSE;
    const int m = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, n, bytes, sizeof bytes, nullptr, &usedDefault);
    if (m <= 0 || usedDefault) return false;
    out.append(bytes, static_cast<size_t>(m));
    return true;
  }

  // Messages go to an ANSI console.
  static std::string Shown(const std::u32string& s) {
    std::string utf8;
    for (char32_t c : s) AppendUtf8(c, utf8);
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    const int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(m > 0 ? m : 0), '\0');
    if (m > 0)
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), m, nullptr, nullptr);
    return out;
  }

 private:
  UINT from_;
};

#else

class Converter {
 public:
  explicit Converter(const std::string& from) {
    decode_ = iconv_open("UTF-32LE", from.empty() ? "UTF-8" : from.c_str());
    gbk_ = iconv_open(kStoredCodePage, "UTF-32LE");
    if (decode_ == kNone || gbk_ == kNone) {
      Close();
      throw UsageError("unknown code page \"" + from + "\"");
    }
  }
  ~Converter() { Close(); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Decode(const std::string& line, std::u32string& out) const {
    out.clear();
    std::string bytes;
    if (!Run(decode_, line, bytes)) return false;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k])); };
      out += b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
    }
    return true;
  }

  bool ToGbk(char32_t c, std::string& out) const {
    const char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                        static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF)};
    std::string bytes;
    if (!Run(gbk_, std::string(in, 4), bytes)) return false;
    out += bytes;
    return true;
  }

  // The terminal is UTF-8, as the file names are.
  static std::string Shown(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) AppendUtf8(c, out);
    return out;
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

  void Close() {
    if (decode_ != kNone) iconv_close(decode_);
    if (gbk_ != kNone) iconv_close(gbk_);
    decode_ = gbk_ = kNone;
  }

  // The whole input or nothing: iconv stops at what it cannot convert (and,
  // without //TRANSLIT or //IGNORE, never guesses).
  static bool Run(iconv_t cd, const std::string& in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string buf(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return false;
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
    out.assign(buf.data(), dst);
    return true;
  }

  iconv_t decode_ = kNone;
  iconv_t gbk_ = kNone;
};

#endif

std::u32string Trimmed(const std::u32string& s) {
  const auto blank = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; };
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace

std::string ConfigToGbk(const std::string& path, const std::string& text, const std::string& from) {
  const Converter convert(from);
  std::string out;
  size_t pos = 0, line = 1;
  // A UTF-8 byte order mark is not configuration.
  if ((from.empty() || IsUtf8Name(from)) && text.rfind("\xEF\xBB\xBF", 0) == 0) pos = 3;
  std::u32string section;
  std::u32string chars;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string where = path + ": line " + std::to_string(line) + ": ";
    if (!convert.Decode(text.substr(pos, end - pos), chars)) {
      throw DescriptionError(where + "not " + (from.empty() ? std::string("UTF-8") : from) +
                             " text (--codepage names the code page setup.ini is written in; --raw-config takes "
                             "it byte for byte as GBK)");
    }
    const std::u32string trimmed = Trimmed(chars);
    const bool comment = !trimmed.empty() && trimmed[0] == U';';
    if (!trimmed.empty() && trimmed[0] == U'[') {
      section = trimmed.substr(1, trimmed.find(U']') == std::u32string::npos ? std::u32string::npos
                                                                              : trimmed.find(U']') - 1);
    }
    for (const char32_t c : chars) {
      if (convert.ToGbk(c, out)) continue;
      std::string named_at;
      const size_t eq = trimmed.find(U'=');
      if (!comment && eq != std::u32string::npos && trimmed[0] != U'[') {
        named_at = "[" + Converter::Shown(section) + "] " + Converter::Shown(Trimmed(trimmed.substr(0, eq))) + ": ";
      }
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      throw DescriptionError(where + named_at + code + " \"" + Converter::Shown(std::u32string(1, c)) +
                             "\" has no form in GBK, the code page the setup program reads its configuration in");
    }
    pos = end;
    ++line;
  }
  return out;
}

}  // namespace setuppack
