/*
 * Splits both texts at the dots and walks the parts in step; the first pair that differs decides
 * the order. The parts are views into the arguments, so they are valid only as long as those texts
 * live.
 */
#include "pack/version.h"

#include <algorithm>
#include <vector>

namespace pack {

namespace {

std::vector<std::string_view> Parts(std::string_view v) {
  if (!v.empty() && (v[0] == 'V' || v[0] == 'v')) v.remove_prefix(1);
  std::vector<std::string_view> parts;
  // Even an empty text gives one part, an empty one, and a final dot adds another: "1." becomes
  // "1" and "".
  for (size_t at = 0;;) {
    const size_t dot = v.find('.', at);
    parts.push_back(v.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) return parts;
    at = dot + 1;
  }
}

bool IsNumber(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Sign(int n) { return (n > 0) - (n < 0); }

// Digits of any length, without a limit of an integer type: leading zeros
// dropped, then the longer is the larger, and equal lengths compare as text.
int CompareNumbers(std::string_view a, std::string_view b) {
  // For a part of zeros alone the search returns npos, which min cuts to the size: "000" becomes
  // empty and equals "0".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> pa = Parts(a), pb = Parts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::string_view x = i < pa.size() ? pa[i] : std::string_view();
    std::string_view y = i < pb.size() ? pb[i] : std::string_view();
    if (i >= pa.size() && IsNumber(y)) x = "0";
    if (i >= pb.size() && IsNumber(x)) y = "0";
    const bool numbers = IsNumber(x) && IsNumber(y);
    const int order = numbers ? CompareNumbers(x, y) : Sign(x.compare(y));
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace pack
