#include "pack/number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace pack {

namespace {

int64_t Power10(int n) { return n <= 0 ? 1 : 10 * Power10(n - 1); }

}  // namespace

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

std::string FreeSpaceText(uint64_t freeBytes, char decimalSeparator) {
  const long double megabytes = static_cast<long double>(freeBytes) / 1024 / 1024;
  return FormatGeneral(RoundDecimals(2, megabytes), decimalSeparator) + "  MB";
}

}  // namespace pack
