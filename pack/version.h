// The order of two [System] ver values (LVER): which of two versions of a
// product is the later one.
#pragma once

#include <string_view>

namespace pack {

// <0 when a is before b, 0 when they are the same version, >0 when a is
// after. A leading V or v is no part of the version; the rest is split at
// the dots and compared part by part: as numbers where both parts are
// digits (1.10 after 1.9, 01 the same as 1), as bytes otherwise ("rc" after
// "beta", "1a" after "10"). A part missing on one side counts as 0
// against a number ("2" is "2.0") and as the empty text against a text
// ("2" before "2.beta").
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace pack
