// The win/ layer against Wine's real profile functions, registry and files.
#include "test_util.h"
#include "win/drives.h"
#include "win/error.h"
#include "win/files.h"
#include "win/flush_queue.h"
#include "win/folders.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/replacing_file.h"
#include "win/retry.h"
#include "win/text.h"
#include "win/zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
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

TEST(Files, DirectoryTreeWithDoubleByteNames) {
  TempDir dir;
  // A character whose GBK form ends in 0x5C ('\\') is no separator.
  const std::string tricky = "盶";
  ASSERT_EQ(Gbk(tricky), "\xB1\x5C");
  std::string target = dir / ("层一\\" + tricky + "\\层三");
  EXPECT_TRUE(win::CreateDirTree(target));
  EXPECT_TRUE(win::DirectoryExists(target));
  EXPECT_TRUE(win::DirectoryExists(dir / ("层一\\" + tricky)));
  EXPECT_FALSE(win::FileExists(target));
}

// A journal records an old file's identity from its folder's listing and
// later compares it with the file's own: both must read the same, one per
// file, the same for its two names.
TEST(Files, AListingGivesEachFileTheIdentityOfItsHandle) {
  TempDir dir;
  testutil::WriteFileBytes(dir / "甲.txt", "a");
  testutil::WriteFileBytes(dir / "乙.txt", "b");
  ASSERT_TRUE(win::LinkFile(dir / "甲.txt", dir / "丙.txt"));
  ASSERT_TRUE(win::CreateDirTree(dir / "子"));
  std::map<std::string, std::string> ids;
  for (const win::FolderEntry& e : win::ListFolder(dir.path())) ids[e.name] = e.id;
  ASSERT_EQ(ids.size(), 4u);
  for (const auto& [name, id] : ids) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id, win::FileIdentity(dir / name));
  }
  EXPECT_EQ(ids["甲.txt"], ids["丙.txt"]);
  EXPECT_NE(ids["甲.txt"], ids["乙.txt"]);
  EXPECT_TRUE(win::ListFolder(dir / "无").empty());
}

// The target holds the old bytes or the new ones, never a part, and no
// temporary file outlives the writer, whatever step fails.
TEST(ReplacingFile, WholeNewContentOrTheOldFile) {
  struct Case {
    const char* name;
    const char* old;  // nullptr: no target before
    bool commit;      // false: the writer goes without Commit()
    bool targetHeld;  // held open without sharing: it cannot be replaced
    bool committed;
  };
  const Case cases[] = {
      {"new target", nullptr, true, false, true},
      {"existing target replaced", "old content that was longer", true, false, true},
      {"dropped before Commit, no target", nullptr, false, false, false},
      {"dropped before Commit, target kept", "old", false, false, false},
      {"target in use", "old", true, true, false},
  };
  const std::string content(100000, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir / "目标.dat";
    if (c.old) testutil::WriteFileBytes(target, c.old);
    win::UniqueFile held;
    if (c.targetHeld)
      held.reset(CreateFileW(Wide(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    {
      win::ReplacingFile file(target, dir.path());
      ASSERT_TRUE(file.Create());
      EXPECT_EQ(file.tempPath().rfind(dir.path() + "\\", 0), 0u) << file.tempPath();
      ASSERT_TRUE(file.Write(content.data(), content.size() / 2));
      ASSERT_TRUE(file.Write(content.data() + content.size() / 2, content.size() - content.size() / 2));
      // Nothing under the target's name until the move.
      if (c.old && !c.targetHeld) {
        EXPECT_EQ(testutil::ReadFileBytes(target), c.old);
      }
      if (c.commit) {
        EXPECT_EQ(file.Commit(), c.committed);
      }
    }
    held.reset();
    const bool present = c.committed || c.old;
    EXPECT_EQ(testutil::ListDir(dir.path()),
              present ? std::vector<std::string>{"目标.dat"} : std::vector<std::string>{});
    if (present) {
      EXPECT_EQ(testutil::ReadFileBytes(target), c.committed ? content : std::string(c.old));
    }
  }
}

TEST(ReplacingFile, TemporaryFolderAndItsFailures) {
  TempDir dir;
  // A folder whose name's GBK form ends in 0x5C, without and with its
  // separator: the temporary file is made inside it.
  const std::string tricky = dir / "盶";
  ASSERT_TRUE(win::CreateDir(tricky));
  for (const std::string& folder : {tricky, tricky + "\\"}) {
    SCOPED_TRACE(folder);
    win::ReplacingFile file(dir / "t.txt", folder);
    ASSERT_TRUE(file.Create());
    EXPECT_EQ(testutil::ListDir(tricky).size(), 1u);
    ASSERT_TRUE(file.Write("x", 1));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(testutil::ReadFileBytes(dir / "t.txt"), "x");
    EXPECT_TRUE(testutil::ListDir(tricky).empty());
  }
  // A missing folder: nothing is made, and the system says why.
  win::ReplacingFile missing(dir / "t.txt", dir / "缺少");
  EXPECT_FALSE(missing.Create());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(missing.Write("x", 1));
  EXPECT_FALSE(missing.Commit());
  EXPECT_EQ(testutil::ReadFileBytes(dir / "t.txt"), "x");
}

// Handles flushed and closed off the caller's thread: more than the queue
// holds at once, each closed by Finish() (a file opened without sharing can
// only be deleted after its close), and a flush that fails (a handle
// without write access) named in the failure once, the rest still closed.
TEST(FlushQueue, EveryFileIsClosedByFinishAndAFailureIsNamed) {
  TempDir dir;
  auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
    return win::UniqueFile(
        CreateFileW(Wide(path).c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) paths.push_back(dir / std::string("f").append(std::to_string(i)));
  const std::string readOnly = dir / "只读";
  const std::string later = dir / "later";
  testutil::WriteFileBytes(readOnly, "r");
  {
    win::FlushQueue queue;
    for (size_t i = 0; i < paths.size(); ++i) {
      win::UniqueFile f = open(paths[i], GENERIC_WRITE, CREATE_NEW);
      ASSERT_TRUE(f) << paths[i];
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(f.get(), "data", 4, &written, nullptr));
      queue.Add(std::move(f), paths[i]);
      if (i == 100) queue.Add(open(readOnly, GENERIC_READ, OPEN_EXISTING), readOnly);
    }
    std::optional<win::FlushQueue::Failure> failure = queue.Finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, readOnly);
    EXPECT_EQ(failure->error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    for (const std::string& path : paths) EXPECT_TRUE(DeleteFileW(Wide(path).c_str())) << path << " still open";
    EXPECT_TRUE(DeleteFileW(Wide(readOnly).c_str()));
    // Reported once; a queue with nothing failed since says nothing.
    EXPECT_FALSE(queue.Finish());
    queue.Add(open(later, GENERIC_WRITE, CREATE_NEW), later);
  }  // the destructor closes what it still holds
  EXPECT_TRUE(DeleteFileW(Wide(later).c_str()));
}

// A file that another handle holds without sharing, as a scanner does for
// a moment: the file functions wait for it, and tell the hook of each wait;
// an access denied that the file's attributes explain is not waited for.
std::atomic<int> busyRetries{0};
void CountRetry(const win::BusyRetry&) { ++busyRetries; }

TEST(BusyFiles, AHeldFileIsWaitedForAndAReadOnlyOneIsNot) {
  TempDir dir;
  const std::string held = dir / "扫描中.exe", copy = dir / "副本.exe", readOnly = dir / "只读.txt";
  testutil::WriteFileBytes(held, "MZ");
  testutil::WriteFileBytes(readOnly, "r");
  SetFileAttributesW(win::ToWide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY);
  win::SetBusyRetryHook(CountRetry);

  for (auto [name, op] : std::initializer_list<std::pair<const char*, std::function<bool()>>>{
           {"copy", [&] { return win::CopyFileReplace(held, copy); }},
           {"rename", [&] { return win::MoveReplacing(copy, copy + ".moved"); }},
           {"delete", [&] { return win::RemoveFile(held); }}}) {
    SCOPED_TRACE(name);
    const std::string target = std::string(name) == "rename" ? copy : held;
    HANDLE h = CreateFileW(win::ToWide(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    busyRetries = 0;
    std::thread release([&] {
      Sleep(400);
      CloseHandle(h);
    });
    const bool done = op();
    release.join();
    EXPECT_TRUE(done) << GetLastError();
    EXPECT_GE(busyRetries, 1) << "the system let the held file go at once";
  }
  EXPECT_FALSE(win::PathExists(held));
  EXPECT_TRUE(win::FileExists(copy + ".moved"));

  busyRetries = 0;
  EXPECT_FALSE(win::RemoveFile(readOnly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(busyRetries, 0);
  // Errors that no waiting cures end at once, their code kept.
  EXPECT_FALSE(win::RenameFile(dir / "没有.txt", dir / "y.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(busyRetries, 0);
  win::SetBusyRetryHook(nullptr);
  SetFileAttributesW(win::ToWide(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The removal's own calls: one attempt that neither the fault hook nor a
// wait delays, a delete left to the next restart, attributes put back.
DWORD RefuseEveryDelete(const char* operation, const std::string&) {
  return std::string(operation) == "delete" ? ERROR_WRITE_PROTECT : 0;
}

TEST(Files, RemovalsNowAndAtTheRestart) {
  TempDir dir;
  const std::string file = dir / "删除.txt", held = dir / "占用.txt", later = dir / "重启后.txt";
  for (const std::string& f : {file, held, later}) testutil::WriteFileBytes(f, "x");
  win::SetFileFaultHook(RefuseEveryDelete);
  EXPECT_FALSE(win::RemoveFile(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  EXPECT_TRUE(win::RemoveFileNow(file)) << "seen by the hook";
  win::SetFileFaultHook(nullptr);
  EXPECT_FALSE(win::PathExists(file));

  HANDLE h = CreateFileW(Wide(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(win::RemoveFileNow(held));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  EXPECT_TRUE(win::FileExists(held));
  EXPECT_FALSE(win::RemoveFileNow(dir / "没有.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  ASSERT_TRUE(win::SetAttributes(held, FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(win::FileAttributes(held).value_or(0) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(win::RemoveFileNow(held));
  ASSERT_TRUE(win::SetAttributes(held, FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(win::RemoveFileNow(held));

  ASSERT_TRUE(win::RemoveAtRestart(later)) << GetLastError();
  EXPECT_TRUE(win::FileExists(later)) << "there until the restart";
  win::RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", KEY_READ),
            ERROR_SUCCESS);
  std::vector<wchar_t> pending(1 << 16);
  DWORD bytes = static_cast<DWORD>(pending.size() * sizeof(wchar_t));
  ASSERT_EQ(RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(pending.data()), &bytes),
            ERROR_SUCCESS);
  EXPECT_NE(std::wstring(pending.data(), bytes / sizeof(wchar_t)).find(Wide(later)), std::wstring::npos);
}

// Wine keeps a stream written to a file on this host's file systems, so
// the stream itself is made and looked for here.
TEST(Files, DropZoneIdentifierRemovesTheMarkOnly) {
  TempDir dir;
  const std::string file = dir / "手册.chm";
  testutil::WriteFileBytes(file, "help");
  const std::wstring stream = win::ToWide(file + win::kZoneIdentifierStream);
  HANDLE h = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);
  ASSERT_NE(GetFileAttributesW(stream.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(win::DropZoneIdentifier(file));
  EXPECT_EQ(GetFileAttributesW(stream.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(testutil::ReadFileBytes(file), "help");
  EXPECT_TRUE(win::DropZoneIdentifier(file)) << "a file without the mark is fine as it is";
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
}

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
