// win/retry: the file functions wait for a file that a scanner holds.
#include "win/retry.h"
#include "test_util.h"
#include "win/files.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace {

using testutil::TempDir;

// A file that another handle holds without sharing, as a scanner does for
// a moment: the file functions wait for it, and tell the hook of each wait;
// an access denied that the file's attributes explain is not waited for.
std::atomic<int> busyRetries{0};
void CountRetry(const win::BusyRetry&) { ++busyRetries; }

TEST(BusyFiles, AHeldFileIsWaitedForAndAReadOnlyOneIsNot) {
  TempDir dir;
  const std::string held = dir / "扫描中.exe", copy = dir / "副本.exe", readOnly = dir / "只读.txt";
  testutil::WriteFileBytes(held, "MZ");
  testutil::WriteFileBytes(readOnly, "r");
  SetFileAttributesW(win::ToWide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY);
  win::SetBusyRetryHook(CountRetry);

  for (auto [name, op] : std::initializer_list<std::pair<const char*, std::function<bool()>>>{
           {"copy", [&] { return win::CopyFileReplace(held, copy); }},
           {"rename", [&] { return win::MoveReplacing(copy, copy + ".moved"); }},
           {"delete", [&] { return win::RemoveFile(held); }}}) {
    SCOPED_TRACE(name);
    const std::string target = std::string(name) == "rename" ? copy : held;
    HANDLE h = CreateFileW(win::ToWide(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    busyRetries = 0;
    std::thread release([&] {
      Sleep(400);
      CloseHandle(h);
    });
    const bool done = op();
    release.join();
    EXPECT_TRUE(done) << GetLastError();
    EXPECT_GE(busyRetries, 1) << "the system let the held file go at once";
  }
  EXPECT_FALSE(win::PathExists(held));
  EXPECT_TRUE(win::FileExists(copy + ".moved"));

  busyRetries = 0;
  EXPECT_FALSE(win::RemoveFile(readOnly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(busyRetries, 0);
  // Errors that no waiting cures end at once, their code kept.
  EXPECT_FALSE(win::RenameFile(dir / "没有.txt", dir / "y.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(busyRetries, 0);
  win::SetBusyRetryHook(nullptr);
  SetFileAttributesW(win::ToWide(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
