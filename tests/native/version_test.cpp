#include <gtest/gtest.h>

#include <string>

#include "pack/version.h"

namespace {

int Order(int n) { return (n > 0) - (n < 0); }

TEST(CompareVersions, NumbersAsNumbersTextAsText) {
  struct Case {
    std::string a, b;
    int order;  // of a against b
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},
      {"2.0", "2.0", 0},
      {"V2.0", "2.0", 0},
      {"v2.1", "V2.0", 1},
      {"2", "2.0", 0},
      {"2", "2.0.1", -1},
      {"01.2", "1.2", 0},
      {"1.0.10", "1.0.9", 1},
      {"10.0", "9.9.9", 1},
      {"99999999999999999999.1", "99999999999999999998.9", 1},  // beyond 64 bits
      {"2.0.beta", "2.0.rc", -1},
      {"2.1a", "2.10", 1},  // not both numbers: as text, "1a" after "10"
      {"2.0", "2.0.beta", -1},
      {"2.0.1", "2.0.beta", -1},  // as text: digits before letters
      {"", "", 0},
      {"", "1", -1},
      {"1..2", "1.0.2", -1},  // an empty part is text, not 0
      {"Version 3", "2", 1},  // only one leading V is ignored: "ersion 3" is text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Order(pack::CompareVersions(c.a, c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(Order(pack::CompareVersions(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
