#include "win/text.h"

namespace win {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  const std::wstring t = ToWide(text), p = ToWide(prefix);
  const int n = static_cast<int>(p.size());
  return t.size() >= p.size() &&
         CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, t.data(), n, p.data(), n) == CSTR_EQUAL;
}

char DecimalSeparator() {
  wchar_t buf[8] = {};
  // A separator beyond ASCII would not be one byte of the UTF-8 text.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8) > 1 && buf[0] < 0x80)
    return static_cast<char>(buf[0]);
  return '.';
}

std::wstring ToWide(const std::string& utf8) { return ToWide(utf8, CP_UTF8); }

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
  return s;
}

UINT AnsiCodePage() { return GetACP(); }

std::wstring ToWide(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

std::string ToUtf8(const std::string& text, UINT codePage) {
  if (codePage == CP_UTF8) return ToUtf8(ToWide(text));
  return ToUtf8(ToWide(text, codePage));
}

std::string FromGbk(const std::string& gbk) { return ToUtf8(gbk, kGbkCodePage); }

std::optional<std::string> FromGbkStrict(const std::string& gbk) {
  if (gbk.empty()) return std::string();
  const int n =
      MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  return FromGbk(gbk);
}

std::optional<std::string> ToGbk(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const int size = static_cast<int>(utf8.size());
  // Text that is not UTF-8 has no characters to convert.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0) <= 0) return std::nullopt;
  return WideToGbk(ToWide(utf8));
}

std::optional<std::string> WideToGbk(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  // No best fit: the system would otherwise write a look-alike (an "a" for
  // an "a" with an accent), a different name that reads back without error.
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, &usedDefault);
  if (usedDefault) return std::nullopt;
  return out;
}

bool FitsGbk(const std::string& utf8) { return ToGbk(utf8).has_value(); }

std::string Lower(const std::string& text) {
  std::wstring wide = ToWide(text);
  if (!wide.empty()) CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return ToUtf8(wide);
}

std::string Upper(const std::string& text) {
  std::wstring wide = ToWide(text);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return ToUtf8(wide);
}

std::string SystemErrorText(DWORD code) {
  wchar_t buf[512] = {};
  DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 512, nullptr);
  std::string s = ToUtf8(std::wstring(buf, n));
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace win
