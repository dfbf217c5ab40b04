// Acting on a path through a handle that does not follow a link, against
// Wine's files: what the final path of the handle says, and the delete and
// the rename through the handle.
#include "test_util.h"
#include "win/files.h"
#include "win/nofollow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testutil::TempDir;
using testutil::Wide;

TEST(PathWithin, FoldsCaseAndPrefixesAndRespectsNameBoundaries) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  const Case cases[] = {
      {"C:\\Tools\\Notes\\a.dll", "C:\\Tools\\Notes\\", true},
      {"C:\\Tools\\Notes", "C:\\Tools\\Notes\\", true},
      {"c:\\tools\\NOTES\\Sub\\a.dll", "C:\\Tools\\Notes", true},
      {"\\\\?\\C:\\Tools\\Notes\\a.dll", "C:\\Tools\\Notes", true},
      {"C:\\Tools\\Notes\\a.dll", "\\\\?\\C:\\Tools\\Notes\\", true},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share", true},
      {"C:\\Tools\\Notes2\\a.dll", "C:\\Tools\\Notes", false},
      {"C:\\Tools", "C:\\Tools\\Notes", false},
      {"C:\\Windows\\System32\\a.dll", "C:\\Tools\\Notes", false},
      {"C:\\产品\\文件.txt", "c:\\产品", true},
      {"C:\\Tools\\Notes\\a.dll", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(win::PathWithin(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

class NoFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryW(Wide(inside_).c_str(), nullptr);
    CreateDirectoryW(Wide(outside_).c_str(), nullptr);
    testutil::WriteFileBytes(outside_ + "\\victim.txt", "victim");
    testutil::WriteFileBytes(inside_ + "\\own.txt", "own");
  }
  // A folder link inside that leads outside, where the system can make one.
  bool MakeLink() {
    for (const std::string& target : {outside_, std::string("..\\outside")}) {
      RemoveDirectoryW(Wide(link_).c_str());
      if (CreateSymbolicLinkW(Wide(link_).c_str(), Wide(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
          win::FileExists(link_ + "\\victim.txt"))
        return true;
    }
    return false;
  }
  void TearDown() override { RemoveDirectoryW(Wide(link_).c_str()); }

  TempDir temp_;
  const std::string inside_ = temp_ / "inside";
  const std::string outside_ = temp_ / "outside";
  const std::string link_ = inside_ + "\\link";
};

TEST_F(NoFollow, AFileIsDeletedAndRenamedThroughItsHandle) {
  {
    win::UniqueFile f = win::OpenNoFollow(inside_ + "\\own.txt", DELETE | FILE_READ_ATTRIBUTES);
    ASSERT_TRUE(f);
    EXPECT_TRUE(win::HandleWithin(f.get(), {inside_}));
    EXPECT_FALSE(win::HandleWithin(f.get(), {outside_}));
    win::UniqueFile dir = win::OpenNoFollow(inside_, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE);
    ASSERT_TRUE(dir);
    ASSERT_TRUE(win::RenameByHandle(f.get(), dir.get(), "renamed.txt", false)) << GetLastError();
    // Not over an existing name unless asked.
    testutil::WriteFileBytes(inside_ + "\\taken.txt", "taken");
    EXPECT_FALSE(win::RenameByHandle(f.get(), dir.get(), "taken.txt", false));
    EXPECT_EQ(testutil::ReadFileBytes(inside_ + "\\taken.txt"), "taken");
    ASSERT_TRUE(win::RenameByHandle(f.get(), dir.get(), "taken.txt", true)) << GetLastError();
    EXPECT_TRUE(win::PathWithin(win::FinalPath(f.get()), inside_ + "\\taken.txt")) << win::FinalPath(f.get());
    ASSERT_TRUE(win::DeleteByHandle(f.get())) << GetLastError();
  }
  EXPECT_FALSE(win::PathExists(inside_ + "\\taken.txt"));
  EXPECT_FALSE(win::PathExists(inside_ + "\\renamed.txt"));
  EXPECT_FALSE(win::PathExists(inside_ + "\\own.txt"));
}

// A folder given by its short name is the folder a handle's final path
// names with the long one.
TEST_F(NoFollow, AShortNameIsSpeltOutForTheComparison) {
  const std::string longName = inside_ + "\\a rather long folder name";
  CreateDirectoryW(Wide(longName).c_str(), nullptr);
  testutil::WriteFileBytes(longName + "\\f.txt", "f");
  wchar_t shortName[MAX_PATH];
  const DWORD n = GetShortPathNameW(Wide(longName).c_str(), shortName, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string given = testutil::Utf8(std::wstring(shortName, n));
  if (given == longName) GTEST_SKIP() << "no short name here";
  win::UniqueFile f = win::OpenNoFollow(longName + "\\f.txt", FILE_READ_ATTRIBUTES);
  ASSERT_TRUE(f);
  EXPECT_FALSE(win::HandleWithin(f.get(), {given})) << given;
  EXPECT_TRUE(win::HandleWithin(f.get(), {win::LongPath(given)})) << win::LongPath(given);
  EXPECT_EQ(win::LongPath(inside_ + "\\missing"), inside_ + "\\missing");
}

TEST_F(NoFollow, ReadsTheWholeContentFromItsStart) {
  testutil::WriteFileBytes(inside_ + "\\data", std::string(70000, 'x') + "end");
  win::UniqueFile f = win::OpenNoFollow(inside_ + "\\data", GENERIC_READ);
  ASSERT_TRUE(f);
  char byte;
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(f.get(), &byte, 1, &n, nullptr));  // moved on: read again from the start
  EXPECT_EQ(win::ReadAllByHandle(f.get()), std::string(70000, 'x') + "end");
}

// A path through a link resolves outside on the handle, whatever its text
// says; the link itself, opened as it is, is a reparse point inside.
TEST_F(NoFollow, APathThroughALinkShowsWhereItLeads) {
  if (!MakeLink()) GTEST_SKIP() << "no folder link could be made here (error " << GetLastError() << ")";
  win::UniqueFile through = win::OpenNoFollow(link_ + "\\victim.txt", DELETE | FILE_READ_ATTRIBUTES);
  ASSERT_TRUE(through);
  EXPECT_FALSE(win::HandleWithin(through.get(), {inside_})) << win::FinalPath(through.get());
  EXPECT_TRUE(win::HandleWithin(through.get(), {outside_})) << win::FinalPath(through.get());
  through.reset();

  win::UniqueFile itself = win::OpenNoFollow(link_, DELETE | FILE_READ_ATTRIBUTES);
  ASSERT_TRUE(itself);
  const std::optional<DWORD> a = win::HandleAttributes(itself.get());
  ASSERT_TRUE(a);
  EXPECT_TRUE(*a & FILE_ATTRIBUTE_REPARSE_POINT);
  // Deleting the link takes the link, never what it leads to.
  ASSERT_TRUE(win::DeleteByHandle(itself.get())) << GetLastError();
  itself.reset();
  EXPECT_FALSE(win::PathExists(link_));
  EXPECT_EQ(testutil::ReadFileBytes(outside_ + "\\victim.txt"), "victim");
}

}  // namespace
