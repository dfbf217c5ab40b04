/*
 * Pins the number formatting and size parsing from pack/number.h to exact results, mostly as
 * tables of input and expected output. Rounding and general formatting are tested apart and then
 * together in the free-space text, which must come out as bytes divided by 1048576, rounded to two
 * decimals and printed without trailing zeros. The size parser stands apart and answers with no
 * value for text it cannot take.
 */
#include <gtest/gtest.h>

#include <optional>

#include "pack/number.h"

namespace {

TEST(RoundDecimals, RoundsHalfToEven) {
  struct Case {
    int n;
    long double x;
    double expected;
  };
  // With one decimal, 0.25 scales to 2.5 and goes to the even 2, giving 0.2, while 0.75 scales to
  // 7.5 and goes to 8, giving 0.8.
  for (const Case& c : {Case{0, 2.5L, 2.0}, Case{0, 3.5L, 4.0}, Case{0, -2.5L, -2.0}, Case{1, 0.25L, 0.2},
                        Case{1, 0.75L, 0.8}, Case{2, 1.125L, 1.12}, Case{2, 1177.38344L, 1177.38},
                        Case{2, 2048.0L, 2048.0}, Case{2, 0.005L, 0.0}, Case{2, 0.015L, 0.02}, Case{3, 1.0005L, 1.0}}) {
    EXPECT_EQ(pack::RoundDecimals(c.n, c.x), c.expected) << c.n << " " << static_cast<double>(c.x);
  }
}

TEST(FreeSpaceText, FormatsMegabytesInGeneralFormat) {
  struct Case {
    uint64_t bytes;
    char separator;
    std::string text;
  };
  // 1234567890 / 1048576 is about 1177.3757, hence 1177.38. 5242 bytes lie just under 0.005 MB and
  // round to 0.
  for (const Case& c :
       {Case{1234567890, '.', "1177.38  MB"}, Case{2147483648ull, '.', "2048  MB"}, Case{0, '.', "0  MB"},
        Case{1572864, '.', "1.5  MB"}, Case{1234567890, ',', "1177,38  MB"}, Case{5242, '.', "0  MB"},
        Case{10485, '.', "0.01  MB"}, Case{1ull << 50, '.', "1073741824  MB"}}) {
    EXPECT_EQ(pack::FreeSpaceText(c.bytes, c.separator), c.text) << c.bytes;
  }
}

TEST(FormatGeneral, ShortestTextWithAtMost15SignificantDigits) {
  EXPECT_EQ(pack::FormatGeneral(0.1, '.'), "0.1");
  EXPECT_EQ(pack::FormatGeneral(1.0 / 3, '.'), "0.333333333333333");
  EXPECT_EQ(pack::FormatGeneral(123456789012345.0, '.'), "123456789012345");
  EXPECT_EQ(pack::FormatGeneral(-2.5, '.'), "-2.5");
}

// The configured size as kilobytes, rounded up; anything that is not a
// number and one unit is no size at all.
TEST(SizeTextKb, ReadsANumberAndAUnit) {
  struct Case {
    const char* text;
    std::optional<uint32_t> kb;
  };
  // 1.2 MB is 1228.8 KB and becomes 1229. 4096 GB is 2^32 KB, one more than uint32_t can hold, so
  // it yields no value instead of wrapping to 0.
  for (const Case& c : {Case{"12 MB", 12288},
                        Case{"1.2 MB", 1229},
                        Case{"800 KB", 800},
                        Case{"800k", 800},
                        Case{" 3GB ", 3145728},
                        Case{"2 g", 2097152},
                        Case{"1025", 2},
                        Case{"1024 B", 1},
                        Case{"0", 0},
                        Case{".5 MB", 512},
                        Case{"4095.99 GB", 4294956811u},
                        Case{"4096 GB", std::nullopt},
                        Case{"", std::nullopt},
                        Case{"MB", std::nullopt},
                        Case{"约 12 MB", std::nullopt},
                        Case{"12 MB.", std::nullopt},
                        Case{"1.2.3 MB", std::nullopt},
                        Case{"12 TB", std::nullopt},
                        Case{"-1 MB", std::nullopt},
                        Case{"12 M B", std::nullopt}}) {
    EXPECT_EQ(pack::SizeTextKb(c.text), c.kb) << c.text;
  }
}

}  // namespace
