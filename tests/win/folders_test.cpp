// win/folders and win/drives: the system's folders and a disk's free space.
#include "win/folders.h"
#include "win/drives.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Asks the running system for its folders, then checks that the Windows folder's drive reports
// free bytes and an unmapped letter gives no value.
TEST(System, DirectoriesAndDiskSpace) {
  std::string windows = win::WindowsDir();
  ASSERT_FALSE(windows.empty());
  EXPECT_NE(windows.back(), '\\');
  EXPECT_EQ(win::TempDir().back(), '\\');
  // The first letter suffices: C:\Windows gives C: here.
  auto free = win::DiskFreeBytes(windows.substr(0, 1) + ":");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  // Stays empty if Q to Y are all taken, which fails the test below.
  std::string unmapped;
  for (char d = 'Q'; d <= 'Y' && unmapped.empty(); ++d)
    if (win::DriveType(std::string(1, d) + ":\\") == DRIVE_NO_ROOT_DIR) unmapped = std::string(1, d) + ":";
  ASSERT_FALSE(unmapped.empty());
  EXPECT_FALSE(win::DiskFreeBytes(unmapped).has_value());
}

}  // namespace
