// The win/ layer against Wine's real profile functions, registry and files.
#include "test_util.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/system.h"

#include <gtest/gtest.h>

namespace {

using testutil::TempDir;

TEST(Profile, ReadsLikeTheSystemProfileFunctions) {
  TempDir dir;
  std::string ini = dir / "initconfig";
  testutil::WriteFileBytes(ini,
                           "[SYSTEM]\r\nCAPTION=测试产品\r\nver=2.1\r\n"
                           "[getfile]\r\nfile1=a.pak\r\nfile2=b.pak\r\nfile5=e.pak\r\n"
                           "[empty]\r\n");
  win::Profile p(ini);
  EXPECT_EQ(p.Read("System", "caption"), "测试产品");  // names compared without case
  EXPECT_EQ(p.Read("system", "ver"), "2.1");
  EXPECT_EQ(p.Read("System", "missing"), "");
  EXPECT_EQ(p.Read("nosection", "x"), "");
  // A gap still counts: three keys, and entry 3 reads as empty.
  ASSERT_EQ(p.CountKeys("getfile"), 3);
  EXPECT_EQ(p.ReadNumbered("getfile", "file", 2), "b.pak");
  EXPECT_EQ(p.ReadNumbered("getfile", "file", 3), "");
  EXPECT_EQ(p.CountKeys("empty"), 0);
  EXPECT_EQ(p.CountKeys("absent"), 0);
}

TEST(Profile, ValueAndKeyListLimits) {
  TempDir dir;
  std::string ini = dir / "limits.ini";
  std::string longValue(3000, 'v');
  std::string body = "[s]\r\nlong=" + longValue + "\r\n[many]\r\n";
  // 2000 keys of 9 bytes with terminator: more than the 16384-byte list holds.
  for (int i = 1; i <= 2000; ++i) body += "file" + std::to_string(10000 + i).substr(1) + "=x\r\n";
  testutil::WriteFileBytes(ini, body);
  win::Profile p(ini);
  EXPECT_EQ(p.Read("s", "long"), std::string(2047, 'v'));
  int n = p.CountKeys("many");
  EXPECT_GT(n, 1000);
  EXPECT_LE(n * 9, 16384);
}

TEST(Profile, RecordsAreKeysWithEmptyValuesOncePerSection) {
  TempDir dir;
  win::Profile rec(dir / "UnInstall.ini");
  rec.WriteRecord("files", "C:\\产品\\a b.txt");
  rec.WriteRecord("Program", "组");
  rec.WriteRecord("files", "C:\\x.dll");
  rec.WriteRecord("FILES", "c:\\产品\\A B.TXT");  // same key, other case: kept once
  EXPECT_EQ(rec.KeyNames("files"), (std::vector<std::string>{"C:\\产品\\a b.txt", "C:\\x.dll"}));
  std::string text = testutil::ReadFileBytes(dir / "UnInstall.ini");
  EXPECT_NE(text.find("[files]"), std::string::npos);
  EXPECT_NE(text.find("C:\\x.dll="), std::string::npos);
}

TEST(Profile, RecordInMissingDirectoryRaises) {
  TempDir dir;
  win::Profile rec(dir / "no\\such\\UnInstall.ini");
  EXPECT_THROW(rec.WriteRecord("files", "x"), std::runtime_error);
}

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
  k.Close();

  EXPECT_EQ(win::DeleteKeyTree(HKEY_LOCAL_MACHINE, base), ERROR_SUCCESS);
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, base));
  EXPECT_NE(win::DeleteKeyTree(HKEY_LOCAL_MACHINE, base), ERROR_SUCCESS);
}

TEST(Files, DirectoryTreeWithDoubleByteNames) {
  TempDir dir;
  // 0x5C as the second byte of a character is not a separator.
  std::string tricky = "\xB1\x5C";  // a GBK character whose trail byte is '\'
  std::string target = dir / ("层一\\" + tricky + "\\层三");
  EXPECT_TRUE(win::CreateDirTree(target));
  EXPECT_TRUE(win::DirectoryExists(target));
  EXPECT_TRUE(win::DirectoryExists(dir / ("层一\\" + tricky)));
  EXPECT_FALSE(win::FileExists(target));
}

TEST(System, DirectoriesAndDiskSpace) {
  std::string windows = win::WindowsDir();
  ASSERT_FALSE(windows.empty());
  EXPECT_NE(windows.back(), '\\');
  EXPECT_EQ(win::TempDir().back(), '\\');
  auto free = win::DiskFreeBytes(windows.substr(0, 1) + ":");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  std::string unmapped;
  for (char d = 'Q'; d <= 'Y' && unmapped.empty(); ++d)
    if (win::DriveType(std::string(1, d) + ":\\") == DRIVE_NO_ROOT_DIR) unmapped = std::string(1, d) + ":";
  ASSERT_FALSE(unmapped.empty());
  EXPECT_FALSE(win::DiskFreeBytes(unmapped).has_value());
  EXPECT_TRUE(win::IsAnsiLeadByte(0xB1));
  EXPECT_FALSE(win::IsAnsiLeadByte('\\'));
}

}  // namespace
