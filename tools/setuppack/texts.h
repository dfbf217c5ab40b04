// The configuration as the setup program reads it: always GBK, whatever
// code page the vendor wrote setup.ini in.
#pragma once

#include <string>

namespace setuppack {

// The code page of the stored configuration and names: the setup program's.
inline constexpr const char* kStoredCodePage = "GBK";

// setup.ini's text converted from `from` to GBK, exactly: a byte that is no
// character of `from` stops it with its line, and so does a character that
// GBK lacks, named as U+XXXX and as itself, with the line and its key.
// `from` is a code page as iconv names it (CP1252, UTF-8); empty: UTF-8
// natively, the ANSI code page on Windows. Throws DescriptionError.
std::string ConfigToGbk(const std::string& path, const std::string& text, const std::string& from);

}  // namespace setuppack
