// setupwork/RunLog: the run's log.
#include "setupwork/RunLog.h"
#include "test_util.h"
#include "win/error.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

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

}  // namespace
