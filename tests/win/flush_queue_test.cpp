// win/flush_queue: handles flushed and closed off the caller's thread.
#include "win/flush_queue.h"
#include "test_util.h"
#include "win/handles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testutil::TempDir;
using testutil::Wide;

// Handles flushed and closed off the caller's thread: more than the queue
// holds at once, each closed by Finish() (a file opened without sharing can
// only be deleted after its close), and a flush that fails (a handle
// without write access) named in the failure once, the rest still closed.
TEST(FlushQueue, EveryFileIsClosedByFinishAndAFailureIsNamed) {
  TempDir dir;
  auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
    return win::UniqueFile(
        CreateFileW(Wide(path).c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) paths.push_back(dir / std::string("f").append(std::to_string(i)));
  const std::string readOnly = dir / "只读";
  const std::string later = dir / "later";
  testutil::WriteFileBytes(readOnly, "r");
  {
    win::FlushQueue queue;
    for (size_t i = 0; i < paths.size(); ++i) {
      win::UniqueFile f = open(paths[i], GENERIC_WRITE, CREATE_NEW);
      ASSERT_TRUE(f) << paths[i];
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(f.get(), "data", 4, &written, nullptr));
      queue.Add(std::move(f), paths[i]);
      if (i == 100) queue.Add(open(readOnly, GENERIC_READ, OPEN_EXISTING), readOnly);
    }
    std::optional<win::FlushQueue::Failure> failure = queue.Finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, readOnly);
    EXPECT_EQ(failure->error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    for (const std::string& path : paths) EXPECT_TRUE(DeleteFileW(Wide(path).c_str())) << path << " still open";
    EXPECT_TRUE(DeleteFileW(Wide(readOnly).c_str()));
    // Reported once; a queue with nothing failed since says nothing.
    EXPECT_FALSE(queue.Finish());
    queue.Add(open(later, GENERIC_WRITE, CREATE_NEW), later);
  }  // the destructor closes what it still holds
  EXPECT_TRUE(DeleteFileW(Wide(later).c_str()));
}

}  // namespace
