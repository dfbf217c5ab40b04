// Ordered parallel block work, shared by the package reader of the setup
// program and by setuppack's extraction and packing.
//
// How it works: a producer hands in batches of up to kBatchBlocks raw blocks
// (Acquire, fill, Submit); a pool of worker threads works each batch (expand
// or compress) in any order; a consumer takes them back in the order they
// were handed in (Next, use, Release). Which threads produce and consume is
// the caller's choice: setuppack produces on the calling thread and consumes
// on a thread of its own; the setup program's pass reads ahead on a thread
// and writes on its own, so that every file it writes goes through its
// journal on the one thread that owns it.
//
// Memory is bounded whatever the package's size: the pipeline holds a fixed
// number of batches (its PipelineShape), each with room for its blocks raw
// and worked (32 KiB a block), and nothing else grows. A producer that runs
// ahead waits for a free batch.
//
// The first fault stops the producer: Acquire throws PipelineStopped once the
// consumer called Stop, and a batch handed in with `error` set skips the
// workers, so a producer's fault reaches the consumer in its place in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pack/blockstream.h"

namespace pack {

// How many batches of how many blocks. Blocks per batch: large enough that
// the hand-offs cost nothing next to the work (a hand-off is a system call
// for each side that waits, a server round trip under Wine), small enough
// that all batches in flight stay within a few MiB. Batches: enough for
// every worker and for the producer to run ahead.
struct PipelineShape {
  size_t blocksPerBatch = 16;
  size_t batchesPerWorker = 2;
  size_t moreBatches = 2;
  size_t Batches(int workers) const { return static_cast<size_t>(workers) * batchesPerWorker + moreBatches; }
  // The bytes that the batches hold.
  size_t Bytes(int workers) const { return Batches(workers) * blocksPerBatch * (2 * kBlockSize + kLengthSize); }
};

struct PipelineStopped {};

// The block part of a batch; `Meta` is what its producer and consumer tell
// each other about it (the entry it belongs to, where it ends).
template <typename Meta>
struct BlockBatch {
  explicit BlockBatch(size_t capacity)
      : lengths(capacity), inSizes(capacity), offsets(capacity), outSizes(capacity),
        in(capacity * kBlockSize), out(capacity * (kLengthSize + kBlockSize)) {}
  size_t capacity() const { return lengths.size(); }
  bool full() const { return blocks == capacity(); }

  Meta meta;
  size_t blocks = 0;
  std::vector<int32_t> lengths;   // each block's length field (< 0: stored)
  std::vector<size_t> inSizes;    // bytes of each raw block, one kBlockSize slot each in `in`
  std::vector<uint64_t> offsets;  // where each block's field lies, as the producer counts
  std::vector<size_t> outSizes;   // bytes of each worked block, one after another in `out`
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  size_t outSize = 0;  // bytes of `out` in use
  // A worker's verdict: blocks before failedBlock are good.
  BlockStatus status = BlockStatus::Ok;
  size_t failedBlock = 0;
  std::string detail;
  std::exception_ptr error;  // a producer's fault, or a worker's exception
  bool worked = false;       // the pipeline's own: ready for the consumer

  void Clear() {
    meta = Meta{};
    blocks = 0;
    outSize = 0;
    status = BlockStatus::Ok;
    failedBlock = 0;
    detail.clear();
    error = nullptr;
  }
};

template <typename Meta>
class BlockPipeline {
 public:
  using Batch = BlockBatch<Meta>;
  using WorkFn = std::function<void(Batch&, int worker)>;

  BlockPipeline(int workers, WorkFn work, PipelineShape shape = {}) : work_(std::move(work)) {
    const size_t count = shape.Batches(workers);
    for (size_t i = 0; i < count; ++i) {
      pool_.push_back(std::make_unique<Batch>(shape.blocksPerBatch));
      free_.push_back(pool_.back().get());
    }
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { WorkLoop(i); });
  }
  ~BlockPipeline() {
    Stop();
    EndInput();
    for (auto& t : threads_) t.join();
  }
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // Producer: a clean batch; throws PipelineStopped once Stop was called.
  Batch* Acquire() {
    std::unique_lock lock(m_);
    freed_.wait(lock, [&] { return !free_.empty() || stopped_; });
    if (stopped_) throw PipelineStopped{};
    Batch* b = free_.front();
    free_.pop_front();
    b->Clear();
    b->worked = false;
    return b;
  }
  // Producer: hands a batch on; one without blocks or with `error` set goes
  // straight to the consumer.
  void Submit(Batch* b) {
    std::lock_guard lock(m_);
    order_.push_back(b);
    if (b->blocks > 0 && !b->error) {
      work_q_.push_back(b);
      queued_.notify_one();
    } else {
      b->worked = true;
      if (b == order_.front()) worked_.notify_one();
    }
  }
  // Producer: no more batches.
  void EndInput() {
    std::lock_guard lock(m_);
    ended_ = true;
    queued_.notify_all();
    worked_.notify_all();
  }

  // Consumer: the next batch in order once worked; null after EndInput when
  // every batch has been taken.
  Batch* Next() {
    std::unique_lock lock(m_);
    worked_.wait(lock, [&] { return (!order_.empty() && order_.front()->worked) || (ended_ && order_.empty()); });
    if (order_.empty()) return nullptr;
    Batch* b = order_.front();
    order_.pop_front();
    return b;
  }
  void Release(Batch* b) {
    std::lock_guard lock(m_);
    free_.push_back(b);
    freed_.notify_one();
  }
  // Consumer: stops the producer (its Acquire throws) and the workers' work.
  void Stop() {
    std::lock_guard lock(m_);
    stopped_ = true;
    freed_.notify_all();
  }

 private:
  void WorkLoop(int worker) {
    for (;;) {
      Batch* b;
      {
        std::unique_lock lock(m_);
        queued_.wait(lock, [&] { return !work_q_.empty() || ended_; });
        if (work_q_.empty()) return;
        b = work_q_.front();
        work_q_.pop_front();
      }
      if (!stopped_) {
        try {
          work_(*b, worker);
        } catch (...) {
          b->error = std::current_exception();
        }
      }
      std::lock_guard lock(m_);
      b->worked = true;
      // Only the batch at the front lets the consumer go on.
      if (b == order_.front()) worked_.notify_one();
    }
  }

  WorkFn work_;
  std::vector<std::unique_ptr<Batch>> pool_;
  std::mutex m_;
  // One for each side that waits, so that a change wakes only who can use it:
  // a free batch the producer, a queued one a worker, the front one worked
  // the consumer. Each wake-up costs a system call (a server round trip
  // under Wine).
  std::condition_variable freed_, queued_, worked_;
  std::deque<Batch*> free_, work_q_, order_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
  bool ended_ = false;
};

// Expands the blocks of a batch one after another into `out` (stored blocks
// are copied), each block's bytes in outSizes, all of them in outSize;
// stops at the first that fails.
template <typename Meta, typename Inflate>
void ExpandBatch(BlockBatch<Meta>& b, Inflate&& inflate) {
  size_t pos = 0;
  for (size_t i = 0; i < b.blocks; ++i) {
    const uint8_t* data = b.in.data() + i * kBlockSize;
    uint8_t* out = b.out.data() + pos;
    if (b.lengths[i] < 0) {
      std::copy(data, data + b.inSizes[i], out);
      b.outSizes[i] = b.inSizes[i];
    } else {
      b.status = inflate(data, b.inSizes[i], out, b.outSizes[i], b.detail);
      if (b.status != BlockStatus::Ok) {
        b.failedBlock = i;
        break;
      }
    }
    pos += b.outSizes[i];
  }
  b.outSize = pos;
}

}  // namespace pack
