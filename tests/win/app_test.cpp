// The entry's pieces that need no window: the command line as the program
// reads it, the exit code of a failed run, and the run's log.
#include "setupwork/Arguments.h"
#include "pack/error.h"
#include "setupwork/ExitCode.h"
#include "setupwork/RunFailure.h"
#include "setupwork/RunLog.h"
#include "setupwork/ProductKey.h"
#include "setupwork/SetupFolderFault.h"
#include "setupwork/UninstallEntry.h"
#include "test_util.h"
#include "win/error.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using setupwork::StartMode;

struct ArgCase {
  const char* line;
  bool ok;
  StartMode mode = StartMode::Check;
  bool silent = false;
  std::optional<std::string> dir = std::nullopt;
  std::optional<std::string> log = std::nullopt;
  bool help = false;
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
    SCOPED_TRACE(c.line);
    const setupwork::Arguments a = setupwork::ParseArguments(c.line);
    EXPECT_EQ(a.error.empty(), c.ok) << a.error;
    if (!c.ok) continue;
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.silent, c.silent);
    EXPECT_EQ(a.help, c.help);
    EXPECT_EQ(a.installDir, c.dir);
    EXPECT_EQ(a.logPath, c.log);
  }
}

TEST(Arguments, ARefusalNamesWhatWasRefused) {
  EXPECT_NE(setupwork::ParseArguments("/S /bogus").error.find("/bogus"), std::string::npos);
  EXPECT_NE(setupwork::ParseArguments("/install /D=rel\\dir").error.find("rel\\dir"), std::string::npos);
  EXPECT_NE(setupwork::UsageText().find("/install"), std::string::npos);
  // No room left for the product's own names below it.
  EXPECT_FALSE(setupwork::ParseArguments("/install /D=C:\\" + std::string(250, 'x')).error.empty());
  EXPECT_TRUE(setupwork::ParseArguments("/install /D=C:\\" + std::string(200, 'x')).error.empty());
}

// Drive types of the test prefix: C: and D: fixed, E: a CD-ROM, F: removable.
TEST(Arguments, OnlyFixedDrivesTakeTheInstall) {
  EXPECT_TRUE(setupwork::OnFixedDrive("C:\\Program Files\\x\\"));
  EXPECT_TRUE(setupwork::OnFixedDrive("D:\\x\\"));
  EXPECT_FALSE(setupwork::OnFixedDrive("E:\\x\\"));
  EXPECT_FALSE(setupwork::OnFixedDrive("F:\\x\\"));
}

TEST(ExitCodes, EachFailureHasItsCode) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    int code;  // as the README's table numbers it: a script tests these numbers
  };
  const Case cases[] = {
      {"none", nullptr, 0},
      {"rollback incomplete", std::make_exception_ptr(setupwork::RollbackIncomplete("C:\\x")), 7},
      // A setup-folder fault is also a win::Error: it must not read as the target's.
      {"loose file unreadable", std::make_exception_ptr(setupwork::SetupFolderFault("x", ERROR_FILE_NOT_FOUND)), 3},
      {"not a package", std::make_exception_ptr(pack::FormatError(pack::ErrorKind::NotPackage, "x")), 3},
      {"package corrupt", std::make_exception_ptr(pack::FormatError(pack::ErrorKind::Corrupt, "x")), 3},
      {"package unreadable", std::make_exception_ptr(pack::FormatError(pack::ErrorKind::CannotRead, "x")), 3},
      {"entry cannot be written", std::make_exception_ptr(pack::FormatError(pack::ErrorKind::CannotWrite, "x")), 4},
      {"target refuses", std::make_exception_ptr(win::Error("x", ERROR_ACCESS_DENIED)), 4},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(setupwork::ExitCodeOf(c.error)), c.code) << c.name;
}

class RunLogTest : public ::testing::Test {
 protected:
  void TearDown() override { setupwork::CloseRunLog(); }
  testutil::TempDir dir_;
};

TEST_F(RunLogTest, NothingWithoutALogAndAnUnopenableLogIsReported) {
  setupwork::Log("not written anywhere");
  EXPECT_FALSE(setupwork::LogOn());
  DWORD error = 0;
  EXPECT_FALSE(setupwork::OpenRunLog(dir_ / "missing\\folder\\run.log", error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(setupwork::LogOn());
}

// An HRESULT (a shortcut that cannot be saved) shows as Windows documents
// it, in hex, with the text of the Win32 code it carries.
TEST_F(RunLogTest, HresultsInHexWithTheirText) {
  const DWORD hr = 0x8007007B;  // HRESULT_FROM_WIN32(ERROR_INVALID_NAME)
  EXPECT_NE(std::string(win::Error("cannot save the shortcut", hr).what()).find("(error 0x8007007B)"),
            std::string::npos);
  EXPECT_NE(std::string(win::Error("x", ERROR_ACCESS_DENIED).what()).find("(error 5)"), std::string::npos);
  const std::string path = dir_ / "hr.log";
  DWORD error = 0;
  ASSERT_TRUE(setupwork::OpenRunLog(path, error)) << error;
  setupwork::LogError("cannot save the shortcut", "C:\\x.lnk", hr);
  setupwork::CloseRunLog();
  const std::string text = testutil::ReadFileBytes(path);
  EXPECT_EQ(text.find("2147942523"), std::string::npos) << text;
  const std::string wanted = "(code 0x8007007B: " + win::SystemErrorText(ERROR_INVALID_NAME);
  EXPECT_FALSE(win::SystemErrorText(ERROR_INVALID_NAME).empty());
  EXPECT_NE(text.find(wanted), std::string::npos) << text;
}

// GBK texts become UTF-8, each line with its time; lines of two threads
// never mix; a later run appends.
TEST_F(RunLogTest, WholeUtf8LinesFromManyThreads) {
  const std::string path = dir_ / "运行.log";
  testutil::WriteFileBytes(path, "earlier run\r\n");
  DWORD error = 0;
  ASSERT_TRUE(setupwork::OpenRunLog(path, error)) << error;
  constexpr int kLines = 300;
  auto writer = [](char tag) {
    for (int i = 0; i < kLines; ++i) setupwork::Log(std::string("文件 ") + tag + std::to_string(i));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  setupwork::LogError("cannot write", "C:\\x", ERROR_ACCESS_DENIED);
  setupwork::CloseRunLog();

  const std::string text = testutil::ReadFileBytes(path);
  ASSERT_EQ(text.rfind("earlier run\r\n", 0), 0u);
  std::vector<std::string> lines;
  for (size_t at = 13, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 2u * kLines + 1);
  const std::string utf8File = "\xE6\x96\x87\xE4\xBB\xB6 ";  // "文件 " in UTF-8
  int next[2] = {0, 0};
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    // "YYYY-MM-DD hh:mm:ss.mmm " then the text.
    ASSERT_GT(l.size(), 24u) << l;
    EXPECT_EQ(l[4], '-');
    EXPECT_EQ(l[13], ':');
    EXPECT_EQ(l[23], ' ');
    const std::string body = l.substr(24);
    ASSERT_EQ(body.rfind(utf8File, 0), 0u) << l;
    const char tag = body[utf8File.size()];
    ASSERT_TRUE(tag == 'a' || tag == 'b') << l;
    EXPECT_EQ(body.substr(utf8File.size() + 1), std::to_string(next[tag - 'a']++)) << "in order, whole";
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
  const std::string& err = lines.back();
  EXPECT_NE(err.find("error: cannot write [C:\\x] (code 5: "), std::string::npos) << err;
}

// A named log that has a second name (another account's link to a file it
// could not write itself) is refused and neither of its names is written.
TEST_F(RunLogTest, ANamedLogWithASecondNameIsRefused) {
  const std::string target = dir_ / "admins.log", link = dir_ / "setup.log";
  testutil::WriteFileBytes(target, "administrators only\r\n");
  ASSERT_TRUE(CreateHardLinkW(testutil::Wide(link).c_str(), testutil::Wide(target).c_str(), nullptr));
  DWORD error = 1;
  std::string refused;
  EXPECT_FALSE(setupwork::OpenRunLog(link, error, &refused));
  EXPECT_EQ(error, 0u);
  EXPECT_NE(refused.find(link), std::string::npos) << refused;
  EXPECT_FALSE(setupwork::LogOn());
  setupwork::Log("not written");
  EXPECT_EQ(testutil::ReadFileBytes(target), "administrators only\r\n");
}

// /LOG alone: the names of the coming seconds taken first (files of someone
// else's) are left alone; the log is a new file under the next name.
TEST_F(RunLogTest, ANewLogNeverTakesAFileThatWasThere) {
  std::vector<std::string> taken;
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME start;
  SystemTimeToFileTime(&now, &start);
  for (int s = 0; s <= 10; ++s) {
    ULARGE_INTEGER t{{start.dwLowDateTime, start.dwHighDateTime}};
    t.QuadPart += static_cast<ULONGLONG>(s) * 10000000ULL;
    const FILETIME f{t.LowPart, t.HighPart};
    SYSTEMTIME st;
    FileTimeToSystemTime(&f, &st);
    char name[64];
    std::snprintf(name, sizeof(name), "Setup-%04u%02u%02u-%02u%02u%02u.log", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    taken.push_back(dir_ / name);
    testutil::WriteFileBytes(taken.back(), "someone else's\r\n");
  }
  DWORD error = 0;
  const std::string path = setupwork::OpenNewRunLog(dir_.path() + "\\", error);
  ASSERT_FALSE(path.empty()) << error;
  setupwork::Log("this run");
  setupwork::CloseRunLog();
  EXPECT_EQ(path.substr(path.size() - 6), "-2.log") << path;
  for (const std::string& t : taken) EXPECT_EQ(testutil::ReadFileBytes(t), "someone else's\r\n") << t;
  EXPECT_NE(testutil::ReadFileBytes(path).find("this run"), std::string::npos);
}

// The product's identity: the defaults give exactly the names products have
// always used; another maker and key give names of their own.
TEST(ProductIdentity, NamesOfTheDefaultAndOfAVendor) {
  const setupwork::ProductIdentity shipped;
  EXPECT_TRUE(shipped.IsDefault());
  EXPECT_EQ(shipped.ProductKey(), "SOFTWARE\\Talvenor\\ZKPV");
  EXPECT_EQ(shipped.MakerKey(), "SOFTWARE\\Talvenor");
  EXPECT_EQ(shipped.RunMarkerKey(), "SOFTWARE\\Talvenor ZKPV Setup");
  EXPECT_EQ(shipped.OneCopyMutex(), "Global\\Setup.initconfig.{6C1E2B7A-4F0D-4E8B-9A53-2D7F1C0B8E64}");
  const setupwork::ProductIdentity vendor{"潮汐软件", "潮汐笔记"};
  EXPECT_FALSE(vendor.IsDefault());
  EXPECT_EQ(vendor.ProductKey(), "SOFTWARE\\潮汐软件\\潮汐笔记");
  EXPECT_EQ(vendor.RunMarkerKey(), "SOFTWARE\\潮汐软件 潮汐笔记 Setup");
  EXPECT_EQ(vendor.UninstallEntryKey(), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\潮汐软件_潮汐笔记");
  EXPECT_NE(vendor.OneCopyMutex(), shipped.OneCopyMutex());
  EXPECT_EQ(vendor.OneCopyMutex().find('\\', 7), std::string::npos) << "a mutex name holds one backslash";
  // The registry takes other letter cases for the same key: the same
  // product, then, with one mutex for its setups.
  const setupwork::ProductIdentity lower{"talvenor", "zkpv"};
  EXPECT_TRUE(lower.IsDefault());
  EXPECT_EQ(lower.OneCopyMutex(), shipped.OneCopyMutex());
  EXPECT_EQ((setupwork::ProductIdentity{"TideSoft", "Notes"}.OneCopyMutex()),
            (setupwork::ProductIdentity{"tidesoft", "NOTES"}.OneCopyMutex()));
}

TEST(ProductIdentity, TableOfNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"Talvenor", true},
      {"潮汐软件", true},
      {"My Company, Inc.", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a\\b", false},
      {"\\", false},
      {".", false},
      {"..", false},
      {" a", false},
      {"a ", false},
      {"a\tb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setupwork::CheckIdentityName(c.name).empty(), c.ok);
    EXPECT_EQ(setupwork::CheckMakerName(c.name).empty(), c.ok);
  }
  // Windows' own keys under SOFTWARE are no maker: the removal would
  // delete among the system's keys.
  for (const char* own : {"Microsoft", "microsoft", "WOW6432Node", "Classes", "Policies"}) {
    SCOPED_TRACE(own);
    EXPECT_FALSE(setupwork::CheckMakerName(own).empty());
    EXPECT_TRUE(setupwork::CheckIdentityName(own).empty()) << "a key may have such a name";
  }
  EXPECT_TRUE(setupwork::CheckMakerName("Microsoftware").empty());
}

}  // namespace
