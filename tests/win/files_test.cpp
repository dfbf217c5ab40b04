// win/files: directory trees, listings with each file's identity, and the
// removal's own calls.
#include "win/files.h"
#include "test_util.h"
#include "win/registry.h"
#include "win/retry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using testutil::Gbk;
using testutil::TempDir;
using testutil::Wide;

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

}  // namespace
