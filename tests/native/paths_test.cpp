#include <gtest/gtest.h>

#include "pack/package.h"
#include "pack/paths.h"

namespace {

using pack::IsGbkLeadByte;

struct PartCase {
  std::string path;
  std::string fileName;
  std::string directory;
};

TEST(PathParts, FileNameAndDirectoryTakeDoubleByteCharactersWhole) {
  const std::vector<PartCase> cases = {
      {"C:\\A\\b.txt", "b.txt", "C:\\A\\"},
      {"b.txt", "b.txt", ""},
      {"C:b.txt", "b.txt", "C:"},
      {"C:\\A\\", "", "C:\\A\\"},
      {"a/b/c.txt", "c.txt", ""},  // "/" cuts names, never directories
      {"C:\\A/b\\c", "c", "C:\\A/b\\"},
      {"\x95\x5C", "\x95\x5C", ""},  // one GBK character ending in 0x5C
      {"C:\\\x95\x5C\\x", "x", "C:\\\x95\x5C\\"},
      {"C:\\d\x95\x5C", "d\x95\x5C", "C:\\"},
      {"\x81:x", "\x81:x", ""},    // ":" as a second byte is no separator
      {"a\\\x81", "\x81", "a\\"},  // a lone lead byte at the end stands alone
      {"", "", ""},
  };
  for (const PartCase& c : cases) {
    EXPECT_EQ(pack::FileNamePart(c.path, IsGbkLeadByte), c.fileName) << c.path;
    EXPECT_EQ(pack::DirectoryPart(c.path, IsGbkLeadByte), c.directory) << c.path;
  }
  // Without double-byte characters the 0x5C byte is a separator.
  EXPECT_EQ(pack::FileNamePart("\x95\x5Cz", pack::IsNeverLeadByte), "z");
}

struct JoinCase {
  std::string dir;
  std::string name;
  std::string joined;
};

TEST(JoinPath, PutsExactlyOneBackslashAtTheSeam) {
  const std::vector<JoinCase> cases = {
      {"C:\\A", "b.txt", "C:\\A\\b.txt"},
      {"C:\\A\\", "b.txt", "C:\\A\\b.txt"},
      {"C:\\A", "\\b.txt", "C:\\A\\b.txt"},
      {"C:\\A\\", "\\ b.txt ", "C:\\A\\b.txt"},
      {"C:\\A\\", "\\\t\r\n b.txt\x01", "C:\\A\\b.txt"},
      {"C:\\A\\", "\\\\b", "C:\\A\\\\b"},  // only the first backslash goes
      {"C:\\A", "", "C:\\A\\"},
      {"C:\\A\\", "", "C:\\A\\"},
      {"C:\\\x95\x5C", "b", "C:\\\x95\x5C\\b"},  // the 0x5C of a character is no separator
      {"C:\\\x95\x5C\\", "b", "C:\\\x95\x5C\\b"},
      {"", "b.txt", "b.txt"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(pack::JoinPath(c.dir, c.name, IsGbkLeadByte), c.joined) << c.dir << " + " << c.name;
  }
}

TEST(WithFinalBackslash, AddsOneUnlessTheLastCharacterIsOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\A", "C:\\A\\"},
      {"C:\\A\\", "C:\\A\\"},
      {"C:\\\x95\x5C", "C:\\\x95\x5C\\"},  // the character's 0x5C is no backslash
      {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(pack::WithFinalBackslash(path, IsGbkLeadByte), expected) << path;
}

TEST(IsPlainName, OnlyOneComponentOfItsOwn) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\xD7\xE9", true},  // a GBK name
      {"\x95\x5C", true},  // ends in a character whose second byte is 0x5C
      {"a.b c", true},    {"...", true},   {"..", false},  {".", false},   {"", false},
      {"..\\x", false},   {"a\\b", false}, {"a/b", false}, {"C:x", false}, {"\\", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(pack::IsPlainName(name, IsGbkLeadByte), plain) << name;
}

struct ExpandCase {
  std::string value;
  pack::PlaceholderRules rules;
  std::string expanded;
};

TEST(ExpandPlaceholders, CutsByPositionNotByWhereThePlaceholderIs) {
  const pack::BaseDirs dirs{"D:\\Prog\\", "C:\\WINDOWS", "C:\\WINDOWS\\system32"};
  using R = pack::PlaceholderRules;
  const std::vector<ExpandCase> cases = {
      {"%app%\\bin\\main.exe", R::All, "D:\\Prog\\bin\\main.exe"},
      {"%app%", R::All, "D:\\Prog\\"},
      {"%win%", R::All, "C:\\WINDOWS"},
      {"%sys%", R::All, "C:\\WINDOWS\\system32"},
      {"%app%bin\\x.dll", R::All, "D:\\Prog\\in\\x.dll"},
      {"dir%app%", R::All, "D:\\Prog\\p%"},
      {"%App%\\x.dll", R::All, "%App%\\x.dll"},
      {"%win%\\fonts", R::All, "C:\\WINDOWS\\fonts"},
      {"%sys%\\cell.ocx", R::All, "C:\\WINDOWS\\system32\\cell.ocx"},
      {"%win%\\notepad.exe", R::AppOnly, "%win%\\notepad.exe"},
      {"%app%\\a.exe", R::AppOnly, "D:\\Prog\\a.exe"},
      {"relative\\x", R::All, "relative\\x"},
      {"", R::All, ""},
      // Rules apply in turn to the result before them.
      {"%app%\\%sys%", R::All, "C:\\WINDOWS\\system32og\\%sys%"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(pack::ExpandPlaceholders(c.value, c.rules, dirs), c.expanded) << c.value;
  }
}

struct NameCase {
  std::string name;
  bool plain;           // usable as one file name (GBK)
  bool windowsProblem;  // Windows cannot create it as meant (GBK)
};

// Every build judges names with these, so a second byte that happens to be
// "\", "|" or a letter must never be taken as a character of its own.
TEST(FileNameRules, JudgeDoubleByteCharactersWhole) {
  const std::vector<NameCase> cases = {
      {"\x81\x5C\xB1\xED.txt", true, false},  // 乗表.txt: 81 5C is one character
      {"\x81\x7C.txt", true, false},          // a second byte 0x7C is no "|"
      {"plain.txt", true, false},
      {"a\\b", false, false},
      {"a/b", false, false},
      {"c:x", false, false},
      {"..", false, true},
      {"tab\there", false, false},
      {"CON", true, true},
      {"con.txt", true, true},
      {"Nul .log", true, true},
      {"aux.tar.gz", true, true},
      {"COM1", true, true},
      {"lpt9.dat", true, true},
      {"COM0", true, false},
      {"com10", true, false},
      {"CONSOLE", true, false},
      {"xcon", true, false},
      {"name.", true, true},
      {"name ", true, true},
      {"a*b", true, true},
      {"a?b", true, true},
      {"a\"b", true, true},
      {"a<b", true, true},
      {"a>b", true, true},
      {"a|b", true, true},
      {"x\x81", true, false},  // a lone lead byte at the end
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(pack::IsPlainFileName(c.name, IsGbkLeadByte), c.plain) << c.name;
    EXPECT_EQ(pack::WindowsNameProblem(c.name, IsGbkLeadByte) != nullptr, c.windowsProblem) << c.name;
  }
  // Byte by byte, the same names would be refused.
  EXPECT_FALSE(pack::IsPlainFileName("\x81\x5C\xB1\xED.txt", pack::IsNeverLeadByte));
  EXPECT_NE(pack::WindowsNameProblem("\x81\x7C.txt", pack::IsNeverLeadByte), nullptr);
}

TEST(FoldAsciiCase, FoldsOnlySingleByteLetters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ReadMe.TXT", "readme.txt"},
      {"\x81\x41.TXT", "\x81\x41.txt"},  // 丄: its second byte "A" is no letter
      {"\x81\x61.txt", "\x81\x61.txt"},  // 乤
      {"A\x81", "a\x81"},
      {"", ""},
  };
  for (const auto& [in, folded] : cases) EXPECT_EQ(pack::FoldAsciiCase(in, IsGbkLeadByte), folded) << in;
  EXPECT_NE(pack::FoldAsciiCase("\x81\x41.txt", IsGbkLeadByte), pack::FoldAsciiCase("\x81\x61.txt", IsGbkLeadByte));
}

}  // namespace
