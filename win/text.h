// The text conversions of the program, and the few text questions it asks
// the system.
//
// How text travels: inside the program every std::string is UTF-8 (the
// literals too); the Win32 calls are the wide (W) ones, reached through
// ToWide/ToUtf8 here and nowhere else; GBK (code page 936) appears only at
// the stored formats (the configuration, UnInstall.ini, package entry
// names), converted explicitly with FromGbk/ToGbk. The system's ANSI code
// page is never used, so the program reads and writes the same bytes
// whatever the system's language.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace win {

// The program's UTF-8 and the system's UTF-16. Bytes that are not UTF-8
// become U+FFFD.
std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const std::wstring& wide);
// Text of a given code page to wide or UTF-8.
std::wstring ToWide(const std::string& text, UINT codePage);
std::string ToUtf8(const std::string& text, UINT codePage);
// GBK, the code page of the stored formats. FromGbk: a byte sequence that
// is not GBK becomes U+FFFD (nullopt from FromGbkStrict). ToGbk: nullopt
// when GBK has no character for one of the text's (no best-fit look-alike
// and no '?' is ever written in its place).
constexpr UINT kGbkCodePage = 936;
std::string FromGbk(const std::string& gbk);
std::optional<std::string> FromGbkStrict(const std::string& gbk);
std::optional<std::string> ToGbk(const std::string& utf8);
// The wide text as GBK; nullopt when GBK has no character for one of it.
std::optional<std::string> WideToGbk(const std::wstring& wide);
bool FitsGbk(const std::string& utf8);
// A text in lower or upper case, as the system folds letters.
std::string Lower(const std::string& text);
std::string Upper(const std::string& text);

// Whether text begins with prefix, letters compared without regard to case
// (the invariant locale's rules).
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// The system's ANSI code page (936 on a Chinese system).
UINT AnsiCodePage();
// The user's decimal separator; '.' when it cannot be read.
char DecimalSeparator();

// The system's text for an error code, without its final line break;
// empty when the system has none.
std::string SystemErrorText(DWORD code);

}  // namespace win
