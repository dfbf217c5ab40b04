// win/registry against Wine's registry.
#include "win/registry.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testutil::Gbk;

TEST(Registry, CreateReadDeleteTree) {
  const std::string base = "SOFTWARE\\SetupTest";
  {
    win::RegKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, base + "\\ZKPV\\Sub\\Deeper", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(k.WriteString("LDIR", "D:\\产品\\"), ERROR_SUCCESS);
    DWORD number = 7;
    ASSERT_EQ(RegSetValueExA(k.get(), "num", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), sizeof(number)),
              ERROR_SUCCESS);
  }
  EXPECT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, base + "\\ZKPV"));
  win::RegKey k;
  ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, base + "\\ZKPV\\Sub\\Deeper", KEY_READ), ERROR_SUCCESS);
  std::string v = "unchanged";
  EXPECT_EQ(k.ReadString("missing", v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(v, "unchanged");
  EXPECT_EQ(k.ReadString("num", v), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(v, "unchanged");
  ASSERT_EQ(k.ReadString("LDIR", v), ERROR_SUCCESS);
  EXPECT_EQ(v, "D:\\产品\\");
  // Written through W: a reader of the ANSI code page (GBK here) sees GBK.
  char ansi[64] = {};
  DWORD size = sizeof(ansi), type = 0;
  ASSERT_EQ(RegQueryValueExA(k.get(), "LDIR", nullptr, &type, reinterpret_cast<BYTE*>(ansi), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(ansi), Gbk("D:\\产品\\"));
  k.Close();

  EXPECT_EQ(win::DeleteKeyTree(HKEY_LOCAL_MACHINE, base), ERROR_SUCCESS);
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, base));
  EXPECT_NE(win::DeleteKeyTree(HKEY_LOCAL_MACHINE, base), ERROR_SUCCESS);
}

}  // namespace
