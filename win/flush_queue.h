// Files made durable off the writer's thread. Each file's flush waits for
// the disk (an fsync under Wine); done one after another on the thread that
// writes the files, that wait is most of a small file's time. Here the
// writer hands over the open handle and goes on, and a thread of the queue
// flushes and closes it. Finish() waits for all of them: whoever needs the
// files on the disk (a commit) calls it first.
#pragma once
#include "win/handles.h"

#include <windows.h>

#include <deque>
#include <optional>
#include <string>
#include <thread>

namespace win {

class FlushQueue {
 public:
  struct Failure {
    std::string path;
    DWORD error = 0;
  };

  FlushQueue();
  // Waits for every file handed over; failures are dropped.
  ~FlushQueue();
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;

  // Takes file (open for writing) to be flushed and closed; path names it
  // in a failure. Waits while many are pending, so that open handles stay
  // few. Where no thread can be started, flushes it here.
  void Add(UniqueFile file, std::string path);
  // Waits until every file handed over is flushed and closed; the first
  // that failed since the last call, if one did.
  std::optional<Failure> Finish();

 private:
  struct Item {
    UniqueFile file;
    std::string path;
  };
  void Run();
  void Flush(Item& item);

  static constexpr size_t kMaxPending = 64;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::deque<Item> pending_;
  size_t busy_ = 0;  // items the thread has taken and not finished
  bool stopping_ = false;
  std::optional<Failure> failure_;
  std::thread thread_;
  bool noThread_ = false;
};

}  // namespace win
