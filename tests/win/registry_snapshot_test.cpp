// A registry key taken whole as text and put back from it, against Wine's
// registry: the text that journals store, and a key brought back exactly
// whatever was done to it since.
#include "win/registry.h"
#include "win/registry_snapshot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kBase = "SOFTWARE\\SnapshotTest";

void Write(const std::string& key, const std::string& name, DWORD type, const std::string& data) {
  win::RegKey k;
  ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(k.WriteRaw(name, type, data), ERROR_SUCCESS);
}

class RegistrySnapshot : public ::testing::Test {
 protected:
  void TearDown() override { (void)win::DeleteKeyTree(HKEY_LOCAL_MACHINE, kBase); }
};

TEST(HexText, EveryByteGoesAndComesBack) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string hex = win::ToHex(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(win::FromHex(hex), all);
}

// The text is stored in journals that later versions read: its form is fixed.
TEST_F(RegistrySnapshot, HasTheStoredForm) {
  Write(kBase, "", REG_SZ, std::string("x\0\0\0", 4));
  Write(kBase + "\\a", "n", REG_DWORD, std::string("\x01\0\0\0", 4));
  EXPECT_EQ(win::KeySnapshot(HKEY_LOCAL_MACHINE, kBase), "k;v::1:78000000;k5c61;v5c61:6e:4:01000000;");
  EXPECT_EQ(win::KeySnapshot(HKEY_LOCAL_MACHINE, kBase + "\\missing"), "-");
}

TEST_F(RegistrySnapshot, PutsTheKeyBackExactly) {
  const std::string binary("\0\xff\x10", 3);
  Write(kBase, "text", REG_SZ, std::string("\x4e\x6f\0\0", 4));
  Write(kBase + "\\InprocServer32", "", REG_EXPAND_SZ, std::string("C\0:\0\0\0", 6));
  Write(kBase + "\\InprocServer32\\deeper", "bytes", REG_BINARY, binary);
  Write(kBase + "\\empty", "zero", REG_BINARY, "");
  const std::string before = win::KeySnapshot(HKEY_LOCAL_MACHINE, kBase);

  // What a registration may do: change data, add values and keys, delete some.
  Write(kBase, "text", REG_DWORD, std::string("\x02\0\0\0", 4));
  Write(kBase + "\\added", "v", REG_SZ, std::string("\0\0", 2));
  ASSERT_EQ(win::DeleteKeyTree(HKEY_LOCAL_MACHINE, kBase + "\\InprocServer32\\deeper"), ERROR_SUCCESS);
  ASSERT_NE(win::KeySnapshot(HKEY_LOCAL_MACHINE, kBase), before);

  EXPECT_EQ(win::RestoreKeySnapshot(HKEY_LOCAL_MACHINE, kBase, before), 0u);
  EXPECT_EQ(win::KeySnapshot(HKEY_LOCAL_MACHINE, kBase), before);
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, kBase + "\\added"));
  win::RegKey k;
  ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, kBase + "\\InprocServer32\\deeper", KEY_READ), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(k.ReadRaw("bytes", type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data, binary);
}

TEST_F(RegistrySnapshot, AKeyThatWasMissingGoesAgain) {
  Write(kBase + "\\made\\below", "v", REG_SZ, std::string("\0\0", 2));
  EXPECT_EQ(win::RestoreKeySnapshot(HKEY_LOCAL_MACHINE, kBase + "\\made", "-"), 0u);
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, kBase + "\\made"));
  EXPECT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, kBase));
  // Nothing there to delete is no failure either: the undo may run twice.
  EXPECT_EQ(win::RestoreKeySnapshot(HKEY_LOCAL_MACHINE, kBase + "\\made", "-"), 0u);
}

}  // namespace
