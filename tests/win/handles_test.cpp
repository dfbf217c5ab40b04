// win/handles: a file closed at once, with the outcome of its close.
#include "win/handles.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testutil::TempDir;
using testutil::Wide;

HANDLE OpenUnshared(const std::string& path) {
  return CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
}

// The file is closed by the call itself (opened without sharing, it can be
// opened again only then), and its owner is left empty.
TEST(Handles, CloseClosesTheFileAtOnceAndEmptiesItsOwner) {
  TempDir dir;
  const std::string path = dir / "关闭.txt";
  win::UniqueFile file(OpenUnshared(path));
  ASSERT_TRUE(file);
  ASSERT_FALSE(win::UniqueFile(OpenUnshared(path))) << "open without sharing";
  EXPECT_TRUE(win::Close(file));
  EXPECT_FALSE(file);
  win::UniqueFile again(OpenUnshared(path));
  EXPECT_TRUE(again) << "still open after Close: " << GetLastError();
}

// An owner with nothing in it has nothing to close; a handle the system
// no longer knows fails with the system's reason, which reset() would hide.
TEST(Handles, CloseSaysWhenTheSystemRefusesTheClose) {
  win::UniqueFile none;
  EXPECT_TRUE(win::Close(none));
  EXPECT_FALSE(none);

  TempDir dir;
  const HANDLE h = OpenUnshared(dir / "已关闭.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(h));
  win::UniqueFile stale(h);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(win::Close(stale));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(stale);
}

}  // namespace
