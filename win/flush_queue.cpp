/*
 * Passes open files from the writer to one thread that flushes and closes them in batches. Add
 * starts that thread on first use and queues the file, Run takes the whole queue and works through
 * it unlocked, and Finish waits until queue and batch are both done. lock_ guards what the threads
 * share; thread_ and noThread_ lie outside it, so Add needs a single calling thread.
 */
#include "win/flush_queue.h"

#include <system_error>
#include <utility>

namespace win {

FlushQueue::FlushQueue() = default;

FlushQueue::~FlushQueue() {
  if (!thread_.joinable()) return;
  AcquireSRWLockExclusive(&lock_);
  stopping_ = true;
  WakeAllConditionVariable(&changed_);
  ReleaseSRWLockExclusive(&lock_);
  thread_.join();  // the thread empties the queue before it ends
}

void FlushQueue::Flush(Item& item) {
  DWORD error = 0;
  // The code is fetched at once, since the close that follows could replace it.
  if (!FlushFileBuffers(item.file.get())) error = GetLastError();
  // A failed write may show only at the close.
  if (!CloseHandle(item.file.release()) && error == 0) error = GetLastError();
  if (error == 0) return;
  AcquireSRWLockExclusive(&lock_);
  if (!failure_) failure_ = Failure{item.path, error};
  ReleaseSRWLockExclusive(&lock_);
}

void FlushQueue::Add(UniqueFile file, std::string path) {
  Item item{std::move(file), std::move(path)};
  if (!thread_.joinable() && !noThread_) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      noThread_ = true;  // no worse than flushing each file in turn
    }
  }
  if (noThread_) {
    Flush(item);
    return;
  }
  AcquireSRWLockExclusive(&lock_);
  while (pending_.size() >= kMaxPending) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  pending_.push_back(std::move(item));
  // Add, Run and Finish all wait on changed_; waking just one could pick a waiter whose condition
  // still fails.
  WakeAllConditionVariable(&changed_);
  ReleaseSRWLockExclusive(&lock_);
}

std::optional<FlushQueue::Failure> FlushQueue::Finish() {
  AcquireSRWLockExclusive(&lock_);
  while (!pending_.empty() || busy_ > 0) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  std::optional<Failure> failure = std::exchange(failure_, std::nullopt);
  ReleaseSRWLockExclusive(&lock_);
  return failure;
}

void FlushQueue::Run() {
  AcquireSRWLockExclusive(&lock_);
  for (;;) {
    while (pending_.empty() && !stopping_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    if (pending_.empty()) break;
    // Everything pending at once: one wake of the writer per batch.
    std::deque<Item> batch = std::exchange(pending_, {});
    // Set before the lock is released: pending_ is now empty, and without busy_ Finish would
    // return during the flushes.
    busy_ = batch.size();
    // Lets a waiting Add continue already, so 64 files may be in the batch while 64 more are
    // pending.
    WakeAllConditionVariable(&changed_);
    ReleaseSRWLockExclusive(&lock_);
    for (Item& item : batch) Flush(item);
    AcquireSRWLockExclusive(&lock_);
    busy_ = 0;
    WakeAllConditionVariable(&changed_);
  }
  ReleaseSRWLockExclusive(&lock_);
}

}  // namespace win
