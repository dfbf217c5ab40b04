// win/profile: profile (INI) files against Wine's own profile functions,
// on the file itself and through a UTF-16 copy.
#include "win/profile.h"
#include "test_util.h"
#include "win/error.h"
#include "win/folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testutil::Gbk;
using testutil::TempDir;
using testutil::Wide;

// The profile's two ways: on the file itself (the system's ANSI code page is
// GBK) and through a UTF-16 copy (any other code page), which must give the
// same bytes.
class ProfileWay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { win::profile_detail::alwaysCopy = GetParam(); }
  void TearDown() override { win::profile_detail::alwaysCopy = false; }
};
INSTANTIATE_TEST_SUITE_P(Ways, ProfileWay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThroughCopy" : "OnTheFile"; });

bool SystemRecord(const std::string& section, const std::string& key, const std::string& ini) {
  return WritePrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), L"", Wide(ini).c_str());
}

TEST_P(ProfileWay, ReadsLikeTheSystemProfileFunctions) {
  TempDir dir;
  std::string ini = dir / "initconfig";
  testutil::WriteFileBytes(ini, Gbk("[SYSTEM]\r\nCAPTION=测试产品\r\nver=2.1\r\n"
                                    "[getfile]\r\nfile1=a.pak\r\nfile2=b.pak\r\nfile5=e.pak\r\n"
                                    "[empty]\r\n"));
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

// The profile's copies in the temporary directory.
size_t CopiesLeft() {
  const std::string temp = win::TempDir();
  const std::string mine = "~ini" + std::to_string(GetCurrentProcessId()) + "-";
  size_t n = 0;
  for (const std::string& name : testutil::ListDir(temp.substr(0, temp.size() - 1))) n += name.rfind(mine, 0) == 0;
  return n;
}

TEST_P(ProfileWay, RecordsAreKeysWithEmptyValuesOncePerSection) {
  TempDir dir;
  std::optional<win::Profile> kept(dir / "UnInstall.ini");
  win::Profile& rec = *kept;
  rec.WriteRecord("files", "C:\\产品\\a b.txt");
  rec.WriteRecord("Program", "组");
  rec.WriteRecord("files", "C:\\x.dll");
  rec.WriteRecord("FILES", "c:\\产品\\A B.TXT");  // same key, other case: kept once
  EXPECT_EQ(rec.KeyNames("files"), (std::vector<std::string>{"C:\\产品\\a b.txt", "C:\\x.dll"}));
  EXPECT_EQ(testutil::ReadFileBytes(dir / "UnInstall.ini"),
            Gbk("[files]\r\nC:\\产品\\a b.txt=\r\nC:\\x.dll=\r\n[Program]\r\n组=\r\n"));
  EXPECT_EQ(CopiesLeft(), GetParam() ? 1u : 0u);
  kept.reset();  // no copy outlives its profile
  EXPECT_EQ(CopiesLeft(), 0u);
}

// A name that GBK cannot hold is refused before anything is written: the
// file stays as it was, and no look-alike ("a" for "ä") takes its place.
TEST_P(ProfileWay, NamesOutsideGbkAreRefused) {
  TempDir dir;
  const std::string ini = dir / "UnInstall.ini";
  win::Profile rec(ini);
  rec.WriteRecord("files", "C:\\产品\\a.txt");
  const std::string before = testutil::ReadFileBytes(ini);
  for (const char* name : {"C:\\Bär\\a.txt", "C:\\한\\a.txt", "C:\\\xF0\x9F\x98\x80.txt"}) {
    SCOPED_TRACE(name);
    try {
      rec.WriteRecord("files", name);
      ADD_FAILURE() << "written";
    } catch (const win::Error& e) {
      EXPECT_EQ(e.code(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
    EXPECT_THROW(rec.WriteRecords("files", {"C:\\b.txt", name}), win::Error);
    EXPECT_THROW(rec.WriteRecord(name, "x"), win::Error);
  }
  // The batch wrote its keys up to the refused one.
  EXPECT_EQ(testutil::ReadFileBytes(ini), Gbk("[files]\r\nC:\\产品\\a.txt=\r\nC:\\b.txt=\r\n"));
  EXPECT_NE(before, testutil::ReadFileBytes(ini));
}

// Many records in one write leave the file byte for byte as one system
// write per record does, for each start: the reference is made here with
// WritePrivateProfileStringW itself (GBK in the file where the ANSI code
// page is GBK, as the tests' prefixes have it). Files as the system writes them are
// written by the profile's own writer, others through the system's
// functions; either way a system write that follows sees every record (no
// stale cached copy), and no temporary file is left.
TEST_P(ProfileWay, RecordsWrittenTogetherEqualOneWritePerRecord) {
  ASSERT_EQ(GetACP(), 936u);
  const std::string written =
      "[datafile]\r\nD:\\数据\\a.db=\r\n[files]\r\nD:\\产品\\主程序.exe=\r\n"
      "D:\\产品\\Ωmega.txt=\r\nD:\\产品\\b.txt=\r\n[Program]\r\n组=\r\n"
      "[Programs]\r\n主程序=\r\n[Desktop]\r\n主程序=\r\n";
  struct Case {
    const char* name;
    std::string before;  // "-" for no file
    std::string section;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"no file yet", "-", "files", {"D:\\产品\\a.txt", "D:\\产品\\说明 书.txt", "d:\\产品\\A.TXT", "D:\\x"}},
      {"keys in the middle of the file, before later sections",
       written,
       "files",
       {"D:\\产品\\c.txt", "d:\\产品\\B.TXT", "D:\\产品\\主程序.exe", "D:\\产品\\帮助\\使用手册.txt"}},
      {"every key present, in other cases", written, "files", {"d:\\产品\\主程序.EXE", "D:\\产品\\B.txt"}},
      // Letters beyond ASCII that have a case, among others: compared as
      // the system compares them.
      {"Greek and Cyrillic letters in other cases",
       written,
       "files",
       {"D:\\产品\\c.txt", "d:\\产品\\ωMEGA.TXT", "D:\\产品\\e.txt", "D:\\产品\\Ж.txt", "D:\\产品\\ж.txt",
        "D:\\产品\\末.txt", "D:\\产品\\C.TXT"}},
      {"a section the file lacks", written, "RegComment", {"D:\\产品\\CellCtrl5.ocx", "D:\\产品\\Other.ocx"}},
      {"the last section", written, "Desktop", {"主程序", "说明"}},
      {"a file without a line end at its end", "[files]\r\nD:\\a=", "files", {"D:\\b", "D:\\A"}},
      {"blank lines, a comment and blanks around a key",
       "[files]\r\nD:\\a=\r\n\r\n; note\r\n d:\\B =\r\n[Program]\r\n组=\r\n",
       "files",
       {"D:\\b", "D:\\C", "d:\\A", "D:\\c"}},
      {"blanks and quotes around values, blanks inside a section's brackets",
       "[files]\r\nD:\\a= x \r\nD:\\q=\"v\"\r\n[ Program ]\r\n组=\r\n",
       "files",
       {"D:\\b", "D:\\A", "D:\\c"}},
      {"keys the system writes otherwise: blanks around them, an equals sign",
       written,
       "files",
       {"D:\\产品\\c.txt", " D:\\产品\\d.txt ", "D:\\产品\\e=f", "D:\\产品\\D.TXT", "D:\\产品\\g.txt"}},
      // A product without links records them as empty keys.
      {"empty keys, in other sections and in this one",
       "[files]\r\n=\r\nD:\\a=\r\n[Program]\r\n=\r\n[Desktop]\r\n=\r\n",
       "files",
       {"D:\\b", "D:\\A", "D:\\c"}},
      {"Latin letters that differ only in case, many of them",
       written,
       "files",
       {"D:\\产品\\Abc.TXT", "d:\\产品\\aBC.txt", "D:\\产品\\ABC.txt", "D:\\产品\\x\\Y.z", "d:\\产品\\X\\y.Z",
        "D:\\产品\\主程序.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string one = dir / "one.ini", together = dir / "together.ini";
    if (c.before != "-") {
      testutil::WriteFileBytes(one, Gbk(c.before));
      testutil::WriteFileBytes(together, Gbk(c.before));
    }
    for (const std::string& key : c.keys) ASSERT_TRUE(SystemRecord(c.section, key, one));
    win::Profile(together).WriteRecords(c.section, c.keys);
    EXPECT_EQ(testutil::ReadFileBytes(together), testutil::ReadFileBytes(one));
    for (const std::string& ini : {one, together}) ASSERT_TRUE(SystemRecord(c.section, "D:\\after", ini));
    EXPECT_EQ(testutil::ReadFileBytes(together), testutil::ReadFileBytes(one));
    EXPECT_EQ(testutil::ListDir(dir.path()), (std::vector<std::string>{"one.ini", "together.ini"}));
  }
}

// The system may keep a profile's text in a cache: each of its writes right
// after the file was replaced here must see the replacement, and each
// replacement the system's write before it.
TEST_P(ProfileWay, SystemWritesBetweenOwnWritesLoseNothing) {
  TempDir dir;
  const std::string ini = dir / "u.ini";
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    const std::string a = "k" + n + "a", b = "k" + n + "b";
    ASSERT_TRUE(WritePrivateProfileStringW(L"files", testutil::Wide(a).c_str(), L"", testutil::Wide(ini).c_str()));
    win::Profile(ini).WriteRecords("files", {b});
    want.push_back(a);
    want.push_back(b);
  }
  std::string expect = "[files]\r\n";
  for (auto& k : want) expect += k + "=\r\n";
  EXPECT_EQ(testutil::ReadFileBytes(ini), expect);
}

TEST_P(ProfileWay, RecordInMissingDirectoryRaises) {
  TempDir dir;
  win::Profile rec(dir / "no\\such\\UnInstall.ini");
  EXPECT_THROW(rec.WriteRecord("files", "x"), std::runtime_error);
  EXPECT_THROW(rec.WriteRecords("files", {"x", "y"}), std::runtime_error);
}

}  // namespace
