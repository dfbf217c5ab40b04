/*
 * Packs and expands packages on several threads. The calling thread reads blocks into batches,
 * workers encode or inflate them, and a single writing thread takes the finished batches in the
 * order they were submitted, so the result does not depend on which worker is fastest.
 * ExtractOrVerify and WritePackage each supply the work and consume callbacks and run the reading
 * loop themselves. Reading faults travel through the same queue, so the one reported is the first
 * in that order. Finish joins the threads and rethrows that fault; the destructor alone joins them
 * but drops it.
 */
#include "pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "codec.h"
#include "fsys.h"
#include "pack/blockstream.h"
#include "pack/error.h"
#include "pack/package.h"

namespace setuppack {

using pack::BlockStatus;
using pack::ErrorKind;
using pack::FormatError;
using pack::kBlockSize;
using pack::kLengthSize;

int DefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

// More workers than cores only cost memory: every one has its batches and
// its codec (several MiB at the best levels).
int WorkerCount(int requested) { return requested > 0 ? std::min(requested, DefaultThreads()) : DefaultThreads(); }

namespace {

// Blocks per batch: large enough that the hand-offs cost nothing next to the
// work, small enough that all batches in flight stay within a few MiB.
constexpr size_t kBatchBlocks = 16;

// Belongs to one thread at a time: the reader from Acquire to Submit, then a worker if it has
// blocks, then the writing thread, which puts it back in the pool. The hand-overs go through the
// pipeline's mutex, so the work itself runs without a lock.
struct Batch {
  // Set by the reading thread.
  bool entryStart = false;
  bool entryEnd = false;
  bool noContent = false;                // the package ends before this entry's content
  std::string stored;                    // entry's stored name, as in the package
  std::string display;                   // ... converted for messages
  const char* windowsProblem = nullptr;  // see EntryReport
  std::string path;                      // output path (extract) or input path (pack)
  // Extraction keeps the package offset of the entry's name here; packing keeps the entry's index
  // in inputs.
  uint64_t entryOffset = 0;
  uint64_t progress = 0;  // pack: input bytes done at the end of this batch
  size_t blocks = 0;
  int32_t lengths[kBatchBlocks] = {};
  uint64_t offsets[kBatchBlocks] = {};  // package offset of each block
  size_t inSizes[kBatchBlocks] = {};
  std::vector<uint8_t> in = std::vector<uint8_t>(kBatchBlocks * kBlockSize);
  std::vector<uint8_t> out = std::vector<uint8_t>(kBatchBlocks * (kLengthSize + kBlockSize));
  std::exception_ptr error;  // a fault found in reading, reported in order
  // Set by a worker.
  size_t outSize = 0;
  size_t failedBlock = 0;
  BlockStatus status = BlockStatus::Ok;
  std::string detail;
  bool done = false;
};

// Thrown by Acquire to get the reader out of its loop; it carries nothing, as the real fault is in
// firstError_.
struct Stopped {};

// Hands batches from the reading thread to the workers and, in submission
// order, to one writing thread. The first fault stops everything.
class Pipeline {
 public:
  using WorkFn = std::function<void(Batch&, int worker)>;
  using ConsumeFn = std::function<void(Batch&)>;

  Pipeline(int workers, WorkFn work, ConsumeFn consume) : work_(std::move(work)), consume_(std::move(consume)) {
    // Makes 4 batches for one worker and 18 for eight. The fixed pool bounds the memory: a reader
    // that gets ahead waits in Acquire.
    const size_t count = static_cast<size_t>(workers) * 2 + 2;
    for (size_t i = 0; i < count; ++i) {
      pool_.push_back(std::make_unique<Batch>());
      free_.push_back(pool_.back().get());
    }
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { WorkLoop(i); });
    threads_.emplace_back([this] { ConsumeLoop(); });
  }

  ~Pipeline() { Close(); }

  // A clean batch; throws Stopped once the writing side has failed.
  Batch* Acquire() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !free_.empty() || failed_; });
    if (failed_) throw Stopped{};
    Batch* b = free_.front();
    free_.pop_front();
    b->entryStart = b->entryEnd = b->noContent = false;
    b->stored.clear();
    b->display.clear();
    b->windowsProblem = nullptr;
    b->path.clear();
    b->blocks = 0;
    b->outSize = 0;
    b->failedBlock = 0;
    b->status = BlockStatus::Ok;
    b->detail.clear();
    b->error = nullptr;
    b->done = false;
    return b;
  }

  void Submit(Batch* b) {
    std::lock_guard lock(m_);
    order_.push_back(b);
    // A batch without blocks, such as an empty entry or a reading fault, needs no worker but still
    // keeps its place in order_.
    if (b->blocks > 0 && !b->error) {
      work_q_.push_back(b);
    } else {
      b->done = true;
    }
    // The reader, the workers and the writing thread all wait on cv_, so notify_one could wake a
    // thread whose condition is still false and leave the right one asleep.
    cv_.notify_all();
  }

  // Reports a reading fault after everything read before it is written.
  void SubmitError(std::exception_ptr error) {
    // A batch the reader held when it threw may never return to free_. pool_ still owns it, and at
    // least three others circulate, so this does not block for good.
    Batch* b = Acquire();
    b->error = error;
    Submit(b);
  }

  // Waits for all batches, stops the threads, and rethrows the first fault.
  void Finish() {
    Close();
    if (firstError_) std::rethrow_exception(firstError_);
  }

 private:
  void Close() {
    {
      std::lock_guard lock(m_);
      if (closing_) return;
      closing_ = true;
      cv_.notify_all();
    }
    for (auto& t : threads_) t.join();
  }

  void WorkLoop(int worker) {
    for (;;) {
      Batch* b;
      {
        std::unique_lock lock(m_);
        // closing_ alone does not end a worker; the queue must be empty too, so batches already
        // submitted are still taken.
        cv_.wait(lock, [&] { return !work_q_.empty() || closing_; });
        if (work_q_.empty()) return;
        b = work_q_.front();
        work_q_.pop_front();
      }
      // After a failure batches are no longer worked on but are still marked done; otherwise the
      // writing thread would wait forever for the head of order_ and Close would hang in join.
      if (!failed_) {
        try {
          work_(*b, worker);
        } catch (...) {
          b->error = std::current_exception();
        }
      }
      std::lock_guard lock(m_);
      b->done = true;
      cv_.notify_all();
    }
  }

  void ConsumeLoop() {
    for (;;) {
      Batch* b;
      {
        std::unique_lock lock(m_);
        // Only the head of order_ counts: if the third batch is done before the first, it waits
        // until the first two are consumed.
        cv_.wait(lock, [&] { return (!order_.empty() && order_.front()->done) || (closing_ && order_.empty()); });
        if (order_.empty()) return;
        b = order_.front();
        order_.pop_front();
      }
      if (!failed_) {
        try {
          if (b->error) std::rethrow_exception(b->error);
          consume_(*b);
        } catch (...) {
          std::lock_guard lock(m_);
          // Set under the lock and followed by the notify below, so a reader asleep in Acquire
          // wakes and sees failed_. Later batches skip this block, so the first error is not
          // overwritten.
          firstError_ = std::current_exception();
          failed_ = true;
        }
      }
      std::lock_guard lock(m_);
      free_.push_back(b);
      cv_.notify_all();
    }
  }

  WorkFn work_;
  ConsumeFn consume_;
  std::vector<std::unique_ptr<Batch>> pool_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Batch*> free_, work_q_, order_;
  std::vector<std::thread> threads_;
  std::atomic<bool> failed_{false};
  bool closing_ = false;
  std::exception_ptr firstError_;
};

FormatError BlockFault(BlockStatus status, uint64_t offset, const std::string& entry, const std::string& detail) {
  std::string message = pack::BlockStatusText(status);
  if (!detail.empty()) message += " (" + detail + ")";
  return FormatError(status == BlockStatus::Truncated ? ErrorKind::Truncated : ErrorKind::Corrupt, message, offset,
                     entry);
}

}  // namespace

// The calling thread reads while the callbacks run on the others. An empty options.dir means
// verifying: the steps are the same, but no path is set and so no file is made.
ExtractSummary ExtractOrVerify(pack::ByteSource& package, const ExtractOptions& options) {
  const NameCodec& names = *options.names;
  const int workers = WorkerCount(options.threads);
  // One inflater per worker, picked by worker number, so none is shared between threads.
  std::vector<std::unique_ptr<BlockInflater>> inflaters;
  for (int i = 0; i < workers; ++i) inflaters.push_back(MakeInflater());

  ExtractSummary summary;
  summary.threads = workers;
  EntryReport report;
  std::unique_ptr<AtomicFile> file;

  auto work = [&](Batch& b, int worker) {
    BlockInflater& inflater = *inflaters[static_cast<size_t>(worker)];
    size_t pos = 0;
    for (size_t i = 0; i < b.blocks; ++i) {
      const uint8_t* data = b.in.data() + i * kBlockSize;
      uint8_t* out = b.out.data() + pos;
      // A negative length marks a block stored as it is, so its bytes are only copied.
      if (b.lengths[i] < 0) {
        std::memcpy(out, data, b.inSizes[i]);
        pos += b.inSizes[i];
        continue;
      }
      size_t n = 0;
      b.status = inflater.Inflate(data, b.inSizes[i], out, n, b.detail);
      if (b.status != BlockStatus::Ok) {
        b.failedBlock = i;
        break;
      }
      pos += n;
    }
    b.outSize = pos;
  };

  // Runs on the writing thread alone, so report and file need no lock. An entry's batches come one
  // after another: the first opens the file, the last commits it.
  auto consume = [&](Batch& b) {
    if (b.entryStart) {
      report = EntryReport{};
      // The report gets the converted name; the raw bytes in b.stored are kept for BlockFault.
      report.stored = b.display;
      report.windowsProblem = b.windowsProblem;
      report.offset = b.entryOffset;
      report.packed = -1;
      if (!b.path.empty()) {
        file = std::make_unique<AtomicFile>(b.path);
        report.path = b.path;
      }
    }
    if (file && b.outSize) file->Write(b.out.data(), b.outSize);
    report.expanded += b.outSize;
    if (b.status != BlockStatus::Ok) {
      file.reset();
      throw BlockFault(b.status, b.offsets[b.failedBlock], b.stored, b.detail);
    }
    if (b.entryEnd) {
      // Each entry is committed on its own, so the entries before a later fault stay in the
      // directory.
      if (file) file->Commit();
      file.reset();
      report.packed = b.noContent ? -1 : static_cast<int64_t>(b.progress);
      summary.entries++;
      summary.packed += b.progress;
      summary.expanded += report.expanded;
      if (options.onEntry) options.onEntry(report);
    }
  };

  // Declared after everything the callbacks capture, so on any way out its destructor joins the
  // threads before that state is destroyed.
  Pipeline pipeline(workers, work, consume);
  try {
    pack::PackageReader reader(package, names.leadTest());
    if (!reader.ReadHeader()) throw FormatError(ErrorKind::NotPackage, "no package header", 0);
    pack::EntryName name;
    while (reader.NextName(name)) {
      std::string fsName;
      if (!names.ToFs(name.fileName, fsName)) {
        throw FormatError(ErrorKind::BadName, "name does not convert from " + names.codePage(), name.offset,
                          name.stored);
      }
      // Some code pages can turn other bytes into a separator.
      if (!pack::IsPlainFileName(fsName, names.fsLeadTest())) {
        throw FormatError(ErrorKind::BadName, "name is no plain file name once converted", name.offset, name.stored);
      }
      const std::string display = names.Display(name.stored);
      const char* windowsProblem = pack::WindowsNameProblem(name.fileName, names.leadTest());
      const pack::EntryContent content = reader.NextContent();
      if (!content.follows) {
        // The package ends before this entry's content: like the product,
        // nothing is written for it.
        Batch* b = pipeline.Acquire();
        b->stored = name.stored;
        b->display = display;
        b->windowsProblem = windowsProblem;
        b->entryOffset = name.offset;
        b->entryStart = b->entryEnd = b->noContent = true;
        pipeline.Submit(b);
        break;
      }
      reader.BeginContent();
      Batch* b = pipeline.Acquire();
      b->entryStart = true;
      b->stored = name.stored;
      b->display = display;
      b->windowsProblem = windowsProblem;
      b->entryOffset = name.offset;
      if (!options.dir.empty()) b->path = JoinFs(options.dir, fsName);
      uint64_t left = static_cast<uint64_t>(content.length);
      for (;;) {
        if (b->blocks == kBatchBlocks) {
          pipeline.Submit(b);
          b = pipeline.Acquire();
          b->stored = name.stored;
        }
        const size_t i = b->blocks;
        // left is what remains of the content: with content at 500, length 300 and 80 left, the
        // block starts at 720.
        b->offsets[i] = content.offset + (static_cast<uint64_t>(content.length) - left);
        const BlockStatus status =
            pack::ReadRawBlock(reader.source(), left, b->in.data() + i * kBlockSize, b->lengths[i]);
        if (status == BlockStatus::End) break;
        if (status != BlockStatus::Ok) {
          // Blocks read before the fault go ahead of it, so a damaged one among them is reported
          // first. The offsets and lengths read below still hold, since only this thread writes
          // them.
          pipeline.Submit(b);
          throw BlockFault(status, b->offsets[i], name.stored,
                           status == BlockStatus::OverLimit ? pack::LengthFieldText(b->lengths[i]) : std::string());
        }
        // A length of -100 becomes 100. Widening comes first because the negation of the lowest
        // int32_t does not fit in 32 bits.
        b->inSizes[i] = static_cast<size_t>(b->lengths[i] < 0 ? -static_cast<int64_t>(b->lengths[i]) : b->lengths[i]);
        b->blocks++;
      }
      reader.ContentDone(static_cast<uint64_t>(content.length) - left);
      b->entryEnd = true;
      b->progress = static_cast<uint64_t>(content.length);
      pipeline.Submit(b);
    }
    summary.endMarker = reader.endMarker();
    summary.size = reader.offset();
  } catch (const Stopped&) {
    // The writing side failed first; Finish reports that fault.
  } catch (...) {
    try {
      // Throws Stopped if the writing side has failed meanwhile; that fault came earlier in the
      // package and stands.
      pipeline.SubmitError(std::current_exception());
    } catch (const Stopped&) {
    }
  }
  pipeline.Finish();
  return summary;
}

namespace {

// Lets PackageWriter write into an AtomicFile, with Patch for going back to bytes already written.
// It holds only a reference, so the file must outlive it.
class FileSink final : public pack::ByteSink {
 public:
  explicit FileSink(AtomicFile& file) : file_(file) {}
  void Write(const void* data, size_t n) override { file_.Write(data, n); }
  void Patch(uint64_t offset, const void* data, size_t n) override { file_.WriteAt(offset, data, n); }
  uint64_t Position() const override { return file_.Position(); }

 private:
  AtomicFile& file_;
};

}  // namespace

PackSummary WritePackage(const std::vector<PackInput>& inputs, const std::string& out, const PackOptions& options) {
  const int workers = WorkerCount(options.threads);
  std::vector<std::unique_ptr<pack::BlockCompressor>> compressors;
  for (int i = 0; i < workers; ++i) compressors.push_back(MakeCompressor(options.level));

  // Opened before any input is read and committed last, so a failure on the way leaves an earlier
  // package at this path untouched.
  AtomicFile file(out);
  FileSink sink(file);
  pack::PackageWriter writer(sink);
  PackSummary summary;
  summary.threads = workers;
  const PackInput* current = nullptr;

  auto work = [&](Batch& b, int worker) {
    pack::BlockCompressor& compressor = *compressors[static_cast<size_t>(worker)];
    size_t pos = 0;
    for (size_t i = 0; i < b.blocks; ++i) {
      pos += pack::EncodeBlock(compressor, b.in.data() + i * kBlockSize, b.inSizes[i], b.out.data() + pos);
    }
    b.outSize = pos;
  };

  auto consume = [&](Batch& b) {
    if (b.entryStart) {
      // Kept across batches, as only the first batch of an entry carries its index.
      current = &inputs[b.entryOffset];
      writer.BeginEntry(b.stored, options.leadTest);
    }
    writer.AddEncodedBlock(b.out.data(), b.outSize);
    // Called on the writing thread, not the caller's, and once per batch rather than per block.
    if (options.onProgress) options.onProgress(*current, b.progress);
    if (b.entryEnd) {
      writer.EndEntry();
      summary.entries++;
    }
  };

  {
    Pipeline pipeline(workers, work, consume);
    try {
      for (size_t k = 0; k < inputs.size(); ++k) {
        const PackInput& input = inputs[k];
        pack::FileSource source(input.path);
        Batch* b = pipeline.Acquire();
        b->entryStart = true;
        b->stored = input.stored;
        b->entryOffset = k;
        uint64_t done = 0;
        for (;;) {
          if (b->blocks == kBatchBlocks) {
            b->progress = done;
            pipeline.Submit(b);
            b = pipeline.Acquire();
          }
          const size_t i = b->blocks;
          const size_t n = pack::ReadFull(source, b->in.data() + i * kBlockSize, kBlockSize);
          // An empty input stops here on its first read and still submits one batch, which both
          // starts and ends its entry.
          if (n == 0) break;
          b->inSizes[i] = n;
          b->blocks++;
          done += n;
          // A short read means the end of the input: 2.5 blocks take three reads, while exactly 2
          // take a third that returns 0.
          if (n < kBlockSize) break;
        }
        b->progress = done;
        b->entryEnd = true;
        pipeline.Submit(b);
        summary.input += done;
      }
    } catch (const Stopped&) {
    } catch (...) {
      try {
        pipeline.SubmitError(std::current_exception());
      } catch (const Stopped&) {
      }
    }
    pipeline.Finish();
  }
  // The writing thread has been joined by now, so this thread may use writer and file.
  writer.Finish();
  summary.output = file.Position();
  file.Commit();
  return summary;
}

}  // namespace setuppack
