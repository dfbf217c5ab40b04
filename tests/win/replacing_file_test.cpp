// win/replacing_file: a file replaced whole or not at all.
#include "win/replacing_file.h"
#include "test_util.h"
#include "win/files.h"
#include "win/handles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testutil::TempDir;
using testutil::Wide;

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

}  // namespace
