// win/zone: the mark of a downloaded file.
#include "win/zone.h"
#include "test_util.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testutil::TempDir;

// Wine keeps a stream written to a file on this host's file systems, so
// the stream itself is made and looked for here.
TEST(Files, DropZoneIdentifierRemovesTheMarkOnly) {
  TempDir dir;
  const std::string file = dir / "手册.chm";
  testutil::WriteFileBytes(file, "help");
  const std::wstring stream = win::ToWide(file + win::kZoneIdentifierStream);
  HANDLE h = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);
  ASSERT_NE(GetFileAttributesW(stream.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(win::DropZoneIdentifier(file));
  EXPECT_EQ(GetFileAttributesW(stream.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(testutil::ReadFileBytes(file), "help");
  EXPECT_TRUE(win::DropZoneIdentifier(file)) << "a file without the mark is fine as it is";
}

}  // namespace
