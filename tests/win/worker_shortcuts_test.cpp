// CreateShortcuts on its own, as the hand-off runs it on the user-interface
// thread: which link files it makes, with which targets and working
// directories (read back through IShellLinkA), and what it records.
// With SETUP_LINK_EXPORT set to a directory, the links it made are also
// copied there with a list of what they should say, for a reader of link
// files that is not the system's (tests/win/worker_lnkinfo.sh).
#include "ui/app.h"
#include "setupwork/Shortcuts.h"
#include "setupwork/UnInstall.h"
#include "win/profile.h"
#include "worker_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

struct Expected {
  std::string link;  // relative to the user's folders: "programs\..." or "desktop\..."
  std::string path;
  std::string dir;
};

struct Case {
  const char* name;
  std::string config;   // in expectations %I% is the install directory, %J% the same without its backslash
  Strings programs;     // [Programs] records
  std::string desktop;  // [Desktop] record
  std::vector<Expected> links;
};

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::Get().Initialize();
    installDir_ = temp_ / "产品\\";
    CreateDirectoryW(testutil::Wide(installDir_).c_str(), nullptr);
    folders_ = workertest::PointShellFoldersAt(temp_.path());
  }

  std::string Fill(std::string s) const {
    const std::string bare = installDir_.substr(0, installDir_.size() - 1);
    for (size_t at; (at = s.find("%I%")) != std::string::npos;) s.replace(at, 3, installDir_);
    for (size_t at; (at = s.find("%J%")) != std::string::npos;) s.replace(at, 3, bare);
    return s;
  }
  std::string LinkPath(const std::string& rel) const {
    if (rel.rfind("programs\\", 0) == 0) return folders_.programs + rel.substr(8);
    return folders_.desktop + rel.substr(7);
  }

  // Writes the export for the independent reader, when asked for.
  void Export(const std::vector<std::pair<std::string, Expected>>& made) const {
    const char* dir = std::getenv("SETUP_LINK_EXPORT");
    if (!dir || !*dir) return;
    std::string list;
    int n = 0;
    for (const auto& [file, e] : made) {
      const std::string name = "link" + std::to_string(++n) + ".lnk";
      CopyFileW(testutil::Wide(file).c_str(), testutil::Wide((std::string(dir) + "\\" + name)).c_str(), FALSE);
      list += name + "|" + e.path + "|" + e.dir + "\n";
    }
    testutil::WriteFileBytes(std::string(dir) + "\\expected.txt", list);
  }

  testutil::TempDir temp_;
  std::string installDir_;
  workertest::UserFolders folders_;
};

TEST_F(ShortcutsTest, LinksTheirTargetsWorkingDirectoriesAndRecords) {
  // "淺" is 0x9C 0x5C in GBK: its second byte is no path separator.
  const Case cases[] = {
      {"group and desktop",
       "[shortcut1]\r\nname1=%app%\\bin\\main.exe\r\nname2=%app%\\帮助\\手册.txt\r\n"
       "[shortcut2]\r\nname1=主程序\r\nname2=手册\r\n[desktop]\r\nname=桌面程序\r\npoint=%app%\\bin\\main.exe\r\n",
       {"主程序", "手册"},
       "桌面程序",
       {{"programs\\组\\主程序.lnk", "%I%bin\\main.exe", "%I%bin"},
        {"programs\\组\\手册.lnk", "%I%帮助\\手册.txt", "%I%帮助"},
        // Each link starts in its own target's directory.
        {"desktop\\桌面程序.lnk", "%I%bin\\main.exe", "%I%bin"}}},
      {"no group shortcut",
       "[desktop]\r\nname=D\r\npoint=%app%\\x\\d.exe\r\n",
       {},
       "D",
       {{"desktop\\D.lnk", "%I%x\\d.exe", "%I%x"}}},
      {"double-byte character ending in 0x5C",
       "[shortcut1]\r\nname1=%app%\\淺.exe\r\nname2=%app%\\淺\\y.exe\r\n[shortcut2]\r\nname1=A\r\nname2=B\r\n"
       "[desktop]\r\nname=C\r\npoint=%app%\\淺.exe\r\n",
       {"A", "B"},
       "C",
       {{"programs\\组\\A.lnk", "%I%淺.exe", "%J%"},
        {"programs\\组\\B.lnk", "%I%淺\\y.exe", "%I%淺"},
        {"desktop\\C.lnk", "%I%淺.exe", "%J%"}}},
  };
  std::vector<std::pair<std::string, Expected>> made;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string configPath = temp_ / ("config" + std::to_string(++n));
    testutil::WriteFileBytes(configPath, testutil::Gbk(c.config));
    const std::string record = temp_ / ("UnInstall" + std::to_string(n) + "\\");
    CreateDirectoryW(testutil::Wide(record).c_str(), nullptr);
    setupwork::Where where("");
    setupwork::RunJournal untracked;
    setupwork::CreateShortcuts(win::Profile(configPath), setupwork::UninstallRecord(record), installDir_, "组", where,
                               untracked);

    const std::string ini = record + "UnInstall.ini";
    EXPECT_EQ(workertest::SectionKeys(ini, "Program"), Strings{"组"});
    EXPECT_EQ(workertest::SectionKeys(ini, "Programs"), c.programs);
    EXPECT_EQ(workertest::SectionKeys(ini, "Desktop"), Strings{c.desktop});
    EXPECT_TRUE(workertest::ListDir(folders_.programs + "\\组").size() >= c.programs.size());
    for (const Expected& e : c.links) {
      SCOPED_TRACE(e.link);
      const std::string file = LinkPath(e.link);
      auto info = workertest::ReadLink(file);
      ASSERT_TRUE(info.has_value());
      Expected filled{e.link, Fill(e.path), Fill(e.dir)};
      EXPECT_EQ(info->path, filled.path);
      EXPECT_EQ(info->workingDirectory, filled.dir);
      made.emplace_back(file, filled);
    }
  }
  Export(made);
}

TEST_F(ShortcutsTest, TheDesktopTargetExpandsEveryPlaceholder) {
  testutil::WriteFileBytes(temp_ / "config",
                           testutil::Gbk("[desktop]\r\nname=N\r\npoint=%win%\\notepad.exe\r\n"
                                         "[shortcut1]\r\nname1=%app%\\a.exe\r\n[shortcut2]\r\nname1=G\r\n"));
  setupwork::Where where("");
  setupwork::RunJournal untracked;
  setupwork::CreateShortcuts(win::Profile(temp_ / "config"), setupwork::UninstallRecord(installDir_), installDir_, "组",
                             where, untracked);
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  auto desktop = workertest::ReadLink(folders_.desktop + "\\N.lnk");
  ASSERT_TRUE(desktop.has_value());
  EXPECT_EQ(desktop->path, std::string(windows) + "\\notepad.exe");
  EXPECT_EQ(desktop->workingDirectory, windows) << "not the group shortcut's directory";
}

TEST_F(ShortcutsTest, WithoutADesktopSectionTheNameIsEmpty) {
  testutil::WriteFileBytes(temp_ / "config", testutil::Gbk("[shortcut1]\r\n"));
  setupwork::Where where("");
  setupwork::RunJournal untracked;
  setupwork::CreateShortcuts(win::Profile(temp_ / "config"), setupwork::UninstallRecord(installDir_), installDir_, "组",
                             where, untracked);
  EXPECT_TRUE(workertest::FileExists(folders_.desktop + "\\.lnk"));
  EXPECT_EQ(workertest::SectionKeys(installDir_ + "UnInstall.ini", "Program"), Strings{"组"});
  EXPECT_EQ(workertest::Attributes(folders_.programs + "\\组") & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(ShortcutsTest, ARecordThatCannotBeWrittenRaisesAndSaysWhere) {
  testutil::WriteFileBytes(temp_ / "config", "[shortcut1]\r\nname1=%app%\\a.exe\r\n[shortcut2]\r\nname1=A\r\n");
  const std::string missing = temp_ / "no such dir\\";
  setupwork::Where where("");
  setupwork::RunJournal untracked;
  EXPECT_THROW(setupwork::CreateShortcuts(win::Profile(temp_ / "config"), setupwork::UninstallRecord(missing),
                                          installDir_, "组", where, untracked),
               std::runtime_error);
  EXPECT_EQ(where.Place(), missing + "UnInstall.ini");
  EXPECT_FALSE(workertest::FileExists(folders_.programs + "\\组\\A.lnk")) << "the group record comes first";
}

// A link that cannot be saved stops the run there, names its file, and is
// not recorded: the removal is never told of a link that is not there.
TEST_F(ShortcutsTest, ALinkThatCannotBeSavedRaisesAndIsNotRecorded) {
  struct Case {
    const char* name;
    std::string blocked;  // the link's folder, made unusable
    bool groupLink;
    Strings programs;  // [Programs] records left
  };
  const Case cases[] = {
      {"the group folder cannot be written", folders_.programs + "\\组", true, {}},
      {"the desktop folder cannot be written", folders_.desktop, false, {"A"}},
  };
  testutil::WriteFileBytes(temp_ / "config",
                           testutil::Gbk("[shortcut1]\r\nname1=%app%\\a.exe\r\n[shortcut2]\r\nname1=A\r\n"
                                         "[desktop]\r\nname=D\r\npoint=%app%\\a.exe\r\n"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file where the folder should be: nothing can be saved inside it.
    testutil::RemoveTree(c.blocked);
    testutil::WriteFileBytes(c.blocked, "not a folder");
    const std::string record = temp_ / ("blocked" + std::to_string(++n) + "\\");
    CreateDirectoryW(testutil::Wide(record).c_str(), nullptr);
    setupwork::Where where("");
    setupwork::RunJournal untracked;
    EXPECT_THROW(setupwork::CreateShortcuts(win::Profile(temp_ / "config"), setupwork::UninstallRecord(record),
                                            installDir_, "组", where, untracked),
                 std::runtime_error);
    EXPECT_EQ(where.Place(), c.blocked + (c.groupLink ? "\\A.lnk" : "\\D.lnk"));
    const std::string ini = record + "UnInstall.ini";
    EXPECT_EQ(workertest::SectionKeys(ini, "Programs"), c.programs);
    EXPECT_EQ(workertest::SectionKeys(ini, "Desktop"), Strings{});
    DeleteFileW(testutil::Wide(c.blocked).c_str());
    CreateDirectoryW(testutil::Wide(c.blocked).c_str(), nullptr);
  }
}

}  // namespace
