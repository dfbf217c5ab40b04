// setupwork/ProductKey: the product's identity and the names it gives.
#include "setupwork/ProductKey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The product's identity: the defaults give exactly the names products have
// always used; another maker and key give names of their own.
TEST(ProductIdentity, NamesOfTheDefaultAndOfAVendor) {
  const setupwork::ProductIdentity shipped;
  EXPECT_TRUE(shipped.IsDefault());
  EXPECT_EQ(shipped.ProductKey(), "SOFTWARE\\Talvenor\\ZKPV");
  EXPECT_EQ(shipped.MakerKey(), "SOFTWARE\\Talvenor");
  EXPECT_EQ(shipped.RunMarkerKey(), "SOFTWARE\\Talvenor ZKPV Setup");
  EXPECT_EQ(shipped.OneCopyMutex(), "Global\\Setup.initconfig.{6C1E2B7A-4F0D-4E8B-9A53-2D7F1C0B8E64}");
  const setupwork::ProductIdentity vendor{"潮汐软件", "潮汐笔记"};
  EXPECT_FALSE(vendor.IsDefault());
  EXPECT_EQ(vendor.ProductKey(), "SOFTWARE\\潮汐软件\\潮汐笔记");
  EXPECT_EQ(vendor.RunMarkerKey(), "SOFTWARE\\潮汐软件 潮汐笔记 Setup");
  EXPECT_EQ(vendor.UninstallEntryKey(), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\潮汐软件_潮汐笔记");
  EXPECT_NE(vendor.OneCopyMutex(), shipped.OneCopyMutex());
  EXPECT_EQ(vendor.OneCopyMutex().find('\\', 7), std::string::npos) << "a mutex name holds one backslash";
  // The registry takes other letter cases for the same key: the same
  // product, then, with one mutex for its setups.
  const setupwork::ProductIdentity lower{"talvenor", "zkpv"};
  EXPECT_TRUE(lower.IsDefault());
  EXPECT_EQ(lower.OneCopyMutex(), shipped.OneCopyMutex());
  EXPECT_EQ((setupwork::ProductIdentity{"TideSoft", "Notes"}.OneCopyMutex()),
            (setupwork::ProductIdentity{"tidesoft", "NOTES"}.OneCopyMutex()));
}

TEST(ProductIdentity, TableOfNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"Talvenor", true},
      {"潮汐软件", true},
      {"My Company, Inc.", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a\\b", false},
      {"\\", false},
      {".", false},
      {"..", false},
      {" a", false},
      {"a ", false},
      {"a\tb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setupwork::CheckIdentityName(c.name).empty(), c.ok);
    EXPECT_EQ(setupwork::CheckMakerName(c.name).empty(), c.ok);
  }
  // Windows' own keys under SOFTWARE are no maker: the removal would
  // delete among the system's keys.
  for (const char* own : {"Microsoft", "microsoft", "WOW6432Node", "Classes", "Policies"}) {
    SCOPED_TRACE(own);
    EXPECT_FALSE(setupwork::CheckMakerName(own).empty());
    EXPECT_TRUE(setupwork::CheckIdentityName(own).empty()) << "a key may have such a name";
  }
  EXPECT_TRUE(setupwork::CheckMakerName("Microsoftware").empty());
}

}  // namespace
