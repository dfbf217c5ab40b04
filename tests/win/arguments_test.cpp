// setupwork/Arguments: the command line as the program reads it.
#include "setupwork/Arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using setupwork::StartMode;

// One row of the table: a command line and what parsing it must give. The defaults are the result
// for an empty line, so a row spells out just the fields up to the last one that differs, and a
// refused row needs no more than its line and false.
struct ArgCase {
  const char* line;
  bool ok;
  StartMode mode = StartMode::Check;
  bool silent = false;
  // Unset means the line gave no directory; otherwise the directory in its final form, with
  // backslashes and a closing one: "/D=d:/a/b" is expected as "d:\a\b\", the drive letter's case
  // kept.
  std::optional<std::string> dir = std::nullopt;
  // Three states: unset without /LOG, an empty string for /LOG alone, and the path for /LOG=path.
  std::optional<std::string> log = std::nullopt;
  bool help = false;
  // The rows fill the fields by position, so a new field belongs at the end; put in earlier, it
  // would shift the values of the rows that reach past it.
  bool allowDowngrade = false;
};

TEST(Arguments, TableOfCommandLines) {
  const ArgCase cases[] = {
      {"", true},
      {"  \t ", true},
      {"/install", true, StartMode::Install},
      {"/INSTALL", true, StartMode::Install},
      {"/s", true, StartMode::Check, true},
      {"/S /Install", true, StartMode::Install, true},
      {"/install /s", true, StartMode::Install, true},
      {"/?", true, StartMode::Check, false, std::nullopt, std::nullopt, true},
      // The directory is the rest of the line, blanks included, with its backslash.
      {"/S /install /D=C:\\Program Files\\测试 产品", true, StartMode::Install, true, "C:\\Program Files\\测试 产品\\"},
      {"/install /d=D:\\x\\  ", true, StartMode::Install, false, "D:\\x\\"},
      {"/install /D=\"D:\\a b\"", true, StartMode::Install, false, "D:\\a b\\"},
      {"/install /D=d:/a/b", true, StartMode::Install, false, "d:\\a\\b\\"},
      // Quoted by the caller, whole or in its value; then switches may follow.
      {"/install \"/D=C:\\Program Files\\My App\"", true, StartMode::Install, false, "C:\\Program Files\\My App\\"},
      {"\"/d=C:\\x y\" /install /S", true, StartMode::Install, true, "C:\\x y\\"},
      {"/install /D=\"C:\\x y\" /S", true, StartMode::Install, true, "C:\\x y\\"},
      {"/install \"/D=C:\\x y\\\"  ", true, StartMode::Install, false, "C:\\x y\\"},
      // A trail byte of 0x5C is no separator: "淺" ends in one.
      {"/install /D=C:\\淺", true, StartMode::Install, false, "C:\\淺\\"},
      {"/uninstall", true, StartMode::Uninstall},
      {"/Uninstall /S", true, StartMode::Uninstall, true},
      {"/LOG", true, StartMode::Check, false, std::nullopt, ""},
      {"/log=C:\\logs\\a.log /S", true, StartMode::Check, true, std::nullopt, "C:\\logs\\a.log"},
      {"/LOG=\"C:\\my logs\\a.log\"", true, StartMode::Check, false, std::nullopt, "C:\\my logs\\a.log"},
      {"/S /ALLOWDOWNGRADE", true, StartMode::Check, true, std::nullopt, std::nullopt, false, true},
      {"/install /AllowDowngrade /S", true, StartMode::Install, true, std::nullopt, std::nullopt, false, true},
      {"/allowdowngrade", true, StartMode::Check, false, std::nullopt, std::nullopt, false, true},
      // Refused.
      {"/upgrade", false},
      {"/S /x", false},
      {"/S /S", false},
      {"/install /install", false},
      {"/uninstall /install", false},
      {"/uninstall /uninstall", false},
      {"/uninstall /D=C:\\x", false},
      {"/LOG /LOG=a.log", false},
      {"/LOG=", false},
      {"/Sx", false},
      {"/ALLOWDOWNGRADE /allowdowngrade", false},
      {"/ALLOWDOWNGRADE=1", false},
      {"/ALLOWDOWN", false},
      {"install", false},
      {"/D=C:\\x", false},  // only with /install
      {"/install /D=", false},
      {"/install /D=x\\y", false},
      {"/install /D=\\x", false},
      {"/install /D=C:x", false},
      {"/install /D=\\\\server\\share", false},
      {"/install /D=C:\\a\\..\\..\\Windows", false},
      {"/install /D=C:\\a\\.\\b", false},
      {"/install /D=C:\\a\\\\b", false},
      {"/install /D=C:\\a|b", false},
      {"/install /D=C:\\a:b", false},
      {"/install /D=C:\\a?", false},
      {"/install /D=C:\\\\", false},
      {"/install \"/D=C:\\x y", false},           // no closing quote
      {"/install /D=\"C:\\x y\"z", false},        // more after the closing quote
      {"/install \"/D=C:\\x\" /D=C:\\y", false},  // twice
      {"/install \"/D=\"", false},
  };
  for (const ArgCase& c : cases) {
    // All rows share the expectations below, so a failure needs the command line beside it to tell
    // which row broke.
    SCOPED_TRACE(c.line);
    const setupwork::Arguments a = setupwork::ParseArguments(c.line);
    // An empty error is the sign of an accepted line. The text is printed so that a row refused by
    // mistake shows the reason.
    EXPECT_EQ(a.error.empty(), c.ok) << a.error;
    // For a refused line the error alone counts; what the other fields hold then is not fixed by
    // this table.
    if (!c.ok) continue;
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.silent, c.silent);
    EXPECT_EQ(a.help, c.help);
    EXPECT_EQ(a.installDir, c.dir);
    // Compared as optionals, an unset path and an empty one differ: "/LOG" fails here if the
    // parser leaves logPath unset.
    EXPECT_EQ(a.logPath, c.log);
    EXPECT_EQ(a.allowDowngrade, c.allowDowngrade);
  }
}

TEST(Arguments, ARefusalNamesWhatWasRefused) {
  // The valid /S comes first, so the message has to pick out the switch at fault.
  EXPECT_NE(setupwork::ParseArguments("/S /bogus").error.find("/bogus"), std::string::npos);
  EXPECT_NE(setupwork::ParseArguments("/install /D=rel\\dir").error.find("rel\\dir"), std::string::npos);
  EXPECT_NE(setupwork::UsageText().find("/install"), std::string::npos);
  // No room left for the product's own names below it.
  EXPECT_FALSE(setupwork::ParseArguments("/install /D=C:\\" + std::string(250, 'x')).error.empty());
  // With "C:\" the directory has 203 characters here and 253 in the refused case above. The limit
  // lies somewhere between; these two lines do not pin its exact value.
  EXPECT_TRUE(setupwork::ParseArguments("/install /D=C:\\" + std::string(200, 'x')).error.empty());
}

// Drive types of the test prefix: C: and D: fixed, E: a CD-ROM, F: removable.
TEST(Arguments, OnlyFixedDrivesTakeTheInstall) {
  // The paths have the form the parser returns, with the closing backslash. The test creates none
  // of these folders: the answers rest on the drive letters as the prefix sets them up, and change
  // with that setup.
  EXPECT_TRUE(setupwork::OnFixedDrive("C:\\Program Files\\x\\"));
  EXPECT_TRUE(setupwork::OnFixedDrive("D:\\x\\"));
  EXPECT_FALSE(setupwork::OnFixedDrive("E:\\x\\"));
  EXPECT_FALSE(setupwork::OnFixedDrive("F:\\x\\"));
}

}  // namespace
