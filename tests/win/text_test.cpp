// win/text: UTF-8, UTF-16 and GBK.
#include "win/text.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using testutil::Gbk;

// GBK at the stored formats: exact both ways for GBK's characters, nothing
// for one it lacks (no best-fit look-alike, no '?'), U+FFFD or nothing for
// bytes that are not GBK.
TEST(System, GbkConversions) {
  const std::string text = "D:\\产品\\Ωmega ж ü € 盶";
  const std::optional<std::string> gbk = win::ToGbk(text);
  ASSERT_TRUE(gbk.has_value());
  EXPECT_EQ(*gbk, Gbk(text));
  EXPECT_EQ(win::FromGbk(*gbk), text);
  EXPECT_EQ(win::FromGbkStrict(*gbk), text);
  for (const char* outside : {"Bär", "한", "\xF0\x9F\x98\x80", "a\xFF" "b"}) {
    SCOPED_TRACE(outside);
    EXPECT_FALSE(win::ToGbk(outside).has_value());
    EXPECT_FALSE(win::FitsGbk(outside));
  }
  EXPECT_FALSE(win::FromGbkStrict("\xB1").has_value());  // a lead byte cut off
  EXPECT_EQ(win::ToUtf8(win::ToWide(text)), text);
  EXPECT_EQ(win::Lower("D:\\ΩMEGA\\ABC.TXT"), "d:\\ωmega\\abc.txt");
}

}  // namespace
