// win/path: the UTF-8 path helpers, on drive roots, UNC paths, trailing
// backslashes and names outside ASCII.
#include "win/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FolderCase {
  const char* path;
  const char* folderPart;
  const char* parent;
};

TEST(Path, FolderPartAndParentFolder) {
  const FolderCase cases[] = {
      {"C:\\a\\b.txt", "C:\\a\\", "C:\\a"},
      {"C:\\b.txt", "C:\\", "C:"},
      {"C:\\", "C:\\", "C:"},
      {"C:", "C:", "C:"},
      {"C:x.txt", "C:", "C:"},
      {"C:\\a\\b\\", "C:\\a\\b\\", "C:\\a\\b"},
      {"\\\\server\\share\\f.txt", "\\\\server\\share\\", "\\\\server\\share"},
      {"\\\\server\\share", "\\\\server\\", "\\\\server"},
      // A forward slash is not a folder's separator here.
      {"C:/a/b.txt", "C:", "C:"},
      {"D:\\软件\\表.txt", "D:\\软件\\", "D:\\软件"},
      {"name.txt", "", ""},
      {"", "", ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(win::FolderPart(c.path), c.folderPart);
    EXPECT_EQ(win::ParentFolder(c.path), c.parent);
  }
}

struct BackslashCase {
  const char* path;
  bool ends;
  const char* with;
  const char* without;
};

TEST(Path, FinalBackslash) {
  const BackslashCase cases[] = {
      {"", false, "", ""},
      {"C:", false, "C:\\", "C:"},
      {"C:\\", true, "C:\\", "C:"},
      {"C:\\a", false, "C:\\a\\", "C:\\a"},
      {"C:\\a\\", true, "C:\\a\\", "C:\\a"},
      {"C:\\a\\\\", true, "C:\\a\\\\", "C:\\a\\"},  // one only
      {"\\\\server\\share", false, "\\\\server\\share\\", "\\\\server\\share"},
      {"\\\\server\\share\\", true, "\\\\server\\share\\", "\\\\server\\share"},
      {"C:/a/", false, "C:/a/\\", "C:/a/"},
      {"D:\\软件\\", true, "D:\\软件\\", "D:\\软件"},
      {"D:\\软件", false, "D:\\软件\\", "D:\\软件"},
  };
  for (const BackslashCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(win::EndsWithBackslash(c.path), c.ends);
    EXPECT_EQ(win::WithFinalBackslash(c.path), c.with);
    EXPECT_EQ(win::WithoutFinalBackslash(c.path), c.without);
  }
}

TEST(Path, JoinWithOneBackslash) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\a", "b.txt", "C:\\a\\b.txt"},
      {"C:\\a\\", "b.txt", "C:\\a\\b.txt"},
      {"C:\\a\\", "\\b.txt", "C:\\a\\b.txt"},
      {"C:\\a", "\\b.txt", "C:\\a\\b.txt"},
      {"C:\\", "软件", "C:\\软件"},
      {"\\\\server\\share", "f", "\\\\server\\share\\f"},
      {"", "b.txt", "b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    EXPECT_EQ(win::JoinPath(c.dir, c.name), c.joined);
  }
}

TEST(Path, KeysFoldCaseAsTheSystemDoes) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Program Files\\Maker\\", "c:\\PROGRAM FILES\\maker\\", true},
      {"D:\\Ärger\\ΩMEGA.txt", "d:\\ärger\\ωmega.TXT", true},
      {"D:\\软件\\Setup.exe", "d:\\软件\\setup.EXE", true},
      {"\\\\Server\\Share", "\\\\server\\share", true},
      {"C:\\a", "C:\\a\\", false},  // no backslash is added or taken
      {"C:\\a", "C:\\b", false},
      {"D:\\软件", "D:\\软体", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(win::SamePath(c.a, c.b), c.same);
    EXPECT_EQ(win::PathKey(c.a) == win::PathKey(c.b), c.same);
  }
  EXPECT_EQ(win::PathKey("D:\\ÄB\\软件"), "d:\\äb\\软件");
}

}  // namespace
