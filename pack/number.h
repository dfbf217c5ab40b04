// Number formatting of the free-space text: rounding to N decimals in 80-bit
// precision with ties to even, and the general format (shortest text, at
// most 15 significant digits), e.g. "1177.38  MB"; and the reading of a
// configured size text ("1.2 MB") as kilobytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pack {

// X rounded to N (>= 0) decimals: X * 10^N to the nearest 64-bit integer,
// ties to the even one, divided by 10^N.
double RoundDecimals(int n, long double x);

// Shortest text of `value` with at most 15 significant digits and no
// trailing zeros; scientific notation only where fixed would not fit.
std::string FormatGeneral(double value, char decimalSeparator);

// Free bytes / 1024 / 1024, rounded to 2 decimals, general format, then
// two blanks and "MB".
std::string FreeSpaceText(uint64_t freeBytes, char decimalSeparator);

// A size text as kilobytes, rounded up: a number, maybe with a fraction,
// then B, K/KB, M/MB or G/GB in any letter case (no unit: bytes), blanks
// around each allowed ("1.2 MB" is 1229). Nothing for any other text, or
// for a size beyond what a DWORD holds.
std::optional<uint32_t> SizeTextKb(std::string_view text);

}  // namespace pack
