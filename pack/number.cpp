/*
 * Formats free space for display and reads configured sizes. FreeSpaceText chains RoundDecimals
 * and FormatGeneral; SizeTextKb stands alone and scans its text from left to right. None of the
 * conversions depends on the current locale.
 */
#include "pack/number.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

namespace pack {

namespace {

// Fits in 64 bits up to n = 18.
int64_t Power10(int n) { return n <= 0 ? 1 : 10 * Power10(n - 1); }

}  // namespace

// With n = 2, 0.125 becomes 12.5, then 12, then 0.12, while 0.375 becomes 37.5, then 38, then
// 0.38. The scaled value has to fit in an int64_t.
double RoundDecimals(int n, long double x) {
  const int64_t scale = Power10(n);
  // rintl rounds in the current mode, which is to nearest with ties to even.
  const long double scaled = std::rint(x * static_cast<long double>(scale));
  const auto whole = static_cast<int64_t>(scaled);
  return static_cast<double>(static_cast<long double>(whole) / static_cast<long double>(scale));
}

std::string FormatGeneral(double value, char decimalSeparator) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  std::string out(text, result.ec == std::errc() ? result.ptr : text);
  for (char& c : out) {
    if (c == '.') c = decimalSeparator;
  }
  return out;
}

// 1234567890 bytes are 1177.3757 megabytes, shown as 1177.38.
std::string FreeSpaceText(uint64_t freeBytes, char decimalSeparator) {
  const long double megabytes = static_cast<long double>(freeBytes) / 1024 / 1024;
  return FormatGeneral(RoundDecimals(2, megabytes), decimalSeparator) + "  MB";
}

std::optional<uint32_t> SizeTextKb(std::string_view text) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  blanks();
  const size_t from = i;
  bool point = false;
  // Stops at a second point, so "1.2.3" leaves text over and is refused below. A sign is not
  // accepted either.
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || (text[i] == '.' && !point))) {
    point = point || text[i] == '.';
    ++i;
  }
  const std::string number(text.substr(from, i - from));
  if (number.empty() || number == ".") return std::nullopt;
  blanks();
  std::string unit;
  for (; i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])); ++i)
    unit += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  blanks();
  if (i != text.size()) return std::nullopt;
  double factor = 0;
  if (unit.empty() || unit == "B") {
    factor = 1.0 / 1024;
  } else if (unit == "K" || unit == "KB") {
    factor = 1;
  } else if (unit == "M" || unit == "MB") {
    factor = 1024;
  } else if (unit == "G" || unit == "GB") {
    factor = 1024.0 * 1024;
  } else {
    return std::nullopt;
  }
  // Not strtod: it reads the decimal point of the current locale, and a
  // configured size means the same on every machine.
  double value = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) return std::nullopt;
  const double kb = std::ceil(value * factor);
  // Tested before the cast, which is undefined for values out of range. "4095 GB" passes as
  // 4293918720; "4096 GB" is one above the largest value and gives nothing.
  if (!(kb >= 0) || kb > 4294967295.0) return std::nullopt;
  return static_cast<uint32_t>(kb);
}

}  // namespace pack
