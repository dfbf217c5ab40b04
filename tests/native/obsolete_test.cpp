/*
 * Checks how an upgrade picks the old version's files to delete. One test judges single paths with
 * RemovableByUpgrade, the next runs ObsoleteFiles over whole lists, and the last holds the names
 * from EntryFileNames against those ExtractPackage records. Paths are GBK bytes, and the lead-byte
 * test and the case fold are handed in as functions.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "pack/obsolete.h"

using namespace packtest;

namespace {

// Folds single-byte letters only: a GBK trail byte that looks like a letter stays as it is, so two
// different characters do not fold into one path.
std::string Fold(const std::string& s) { return pack::FoldAsciiCase(s, pack::IsGbkLeadByte); }

// The final backslash is needed: with the folder given as C:\App, even C:\App\a.dll is not
// removable.
const std::string kDir = "C:\\Program Files\\App\\";

TEST(Obsolete, OnlyPlainFilesInsideTheInstallFolderCanGo) {
  const struct {
    const char* path;
    bool removable;
  } cases[] = {
      {"C:\\Program Files\\App\\a.dll", true},
      {"c:\\program files\\APP\\Sub\\b.dll", true},  // letter case is the system's
      // A GBK character whose trail byte is 0x5C, then a separator.
      {"C:\\Program Files\\App\\\x81\\\\x.txt", true},
      {"C:\\Program Files\\App\\", false},              // the folder itself
      {"C:\\Program Files\\App", false},
      {"C:\\Program Files\\Apple\\a.dll", false},       // a folder that only starts alike
      {"C:\\Program Files\\App\\..\\x.dll", false},
      {"C:\\Program Files\\App\\sub\\..\\..\\x.dll", false},
      {"C:\\Program Files\\App\\.\\x.dll", false},
      {"C:\\Program Files\\App\\sub\\\\x.dll", false},  // an empty part
      {"C:\\Program Files\\App\\a/../../x.dll", false},
      {"C:\\Program Files\\App\\a.dll:stream", false},
      {"C:\\Program Files\\App\\*.dll", false},
      {"C:\\Program Files\\App\\CON", false},
      {"C:\\Program Files\\App\\nul.txt", false},
      {"C:\\Program Files\\App\\a.dll.", false},  // Windows would name another file
      {"C:\\Program Files\\App\\a\x01.dll", false},
      {"D:\\a.dll", false},
      {"\\\\?\\C:\\Program Files\\App\\a.dll", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pack::RemovableByUpgrade(c.path, kDir, pack::IsGbkLeadByte, Fold), c.removable) << c.path;
  EXPECT_FALSE(pack::RemovableByUpgrade("C:\\App\\a.dll", "C:\\App", pack::IsGbkLeadByte, Fold))
      << "a folder without its final backslash names no inside";
}

TEST(Obsolete, WhatTheNewVersionDroppedInRecordedOrder) {
  pack::UpgradeFiles files;
  files.installDir = kDir;
  // z.exe and Keep.DLL are installed again, customer.db and UnInstall.ini are kept, x.ocx lies
  // outside, and OLD.dll repeats old.dll. Two names remain, in the spelling and order first
  // recorded.
  files.recorded = {kDir + "z.exe", kDir + "old.dll",  kDir + "lib\\gone.dll", kDir + "Keep.DLL",
                    kDir + "data\\customer.db", "C:\\Windows\\system32\\x.ocx", kDir + "OLD.dll", kDir + "UnInstall.ini"};
  files.installs = {kDir + "z.exe", kDir + "keep.dll", kDir + "new.dll"};
  files.kept = {kDir + "DATA\\customer.db", kDir + "uninstall.ini"};
  // Outside the folder (a system file) stays however it was recorded; a
  // name recorded twice in two letter cases goes once.
  EXPECT_EQ(pack::ObsoleteFiles(files, pack::IsGbkLeadByte, Fold),
            (std::vector<std::string>{kDir + "old.dll", kDir + "lib\\gone.dll"}));
  // With nothing recorded there is nothing to delete, however full the other two lists are.
  files.recorded.clear();
  EXPECT_TRUE(pack::ObsoleteFiles(files, pack::IsGbkLeadByte, Fold).empty());
}

TEST(Obsolete, EntryFileNamesAreTheExtractedNamesWithoutTheirContent) {
  Bytes pkg = Header();
  PutEntry(pkg, "bin\\a.exe", Encode(TextBytes(70000)));
  PutEntry(pkg, "b.txt", Encode(Bytes{}));
  pack::SpanSource source(pkg);
  EXPECT_EQ(pack::EntryFileNames(source, pack::IsGbkLeadByte), (std::vector<std::string>{"a.exe", "b.txt"}));

  // What ExtractPackage names is what the listing names.
  RecordingTarget target;
  pack::SpanSource again(pkg);
  ASSERT_TRUE(pack::ExtractPackage(again, "C:\\T", target, pack::IsGbkLeadByte));
  std::vector<std::string> recorded;
  for (const std::string& e : target.events)
    if (e.rfind("record ", 0) == 0) recorded.push_back(e.substr(7));
  EXPECT_EQ(recorded, (std::vector<std::string>{"C:\\T\\a.exe", "C:\\T\\b.txt"}));

  // As long as a whole header, so it is refused for its content: no value, but no exception
  // either.
  Bytes notPackage = ToBytes(std::string(24, 'x'));
  pack::SpanSource bad(notPackage);
  EXPECT_FALSE(pack::EntryFileNames(bad, pack::IsGbkLeadByte).has_value());
  // Header 24, name length 4, name 9 and content length 4 make 41 bytes, so the cut falls 19 bytes
  // into the first entry's content.
  Bytes cut(pkg.begin(), pkg.begin() + 60);
  pack::SpanSource truncated(cut);
  EXPECT_THROW(pack::EntryFileNames(truncated, pack::IsGbkLeadByte), pack::FormatError);
}

}  // namespace
