/*
 * Expands or builds a package with one reader, several workers and one consumer. The calling
 * thread cuts the input into blocks and fills batches, the workers expand or encode them, and a
 * consumer thread takes the results in input order and writes them. A Step travels with its batch
 * and tells the consumer where entries start and end. A fault on either side is kept as an
 * exception, and Finish rethrows the first one on the calling thread once the consumer has ended.
 * Outputs go through AtomicFile and take their final name only on Commit.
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
#include "pack/block_pipeline.h"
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

// What the reading side tells the writing side about a batch.
struct Step {
  bool entryStart = false;
  bool entryEnd = false;
  bool noContent = false;                // the package ends before this entry's content
  std::string stored;                    // entry's stored name, as in the package
  std::string display;                   // ... converted for messages
  const char* windowsProblem = nullptr;  // see EntryReport
  std::string path;                      // output path (extract) or input path (pack)
  // On extraction this is the name's offset in the package, when packing the index into inputs.
  // progress has a second use as well: extraction puts the entry's packed length there on its last
  // batch.
  uint64_t entryOffset = 0;
  uint64_t progress = 0;  // pack: input bytes done at the end of this batch
};
using Batch = pack::BlockBatch<Step>;

// Unwinds the reading loop when the consumer has failed. It carries no message, because the fault
// itself waits in firstError_ for Finish.
struct Stopped {};

// The shared block pipeline with its writing side on a thread of its own: the
// calling thread reads, the workers work, one thread consumes in order. The
// first fault stops everything.
class Pipeline {
 public:
  using ConsumeFn = std::function<void(Batch&)>;

  Pipeline(int workers, pack::BlockPipeline<Step>::WorkFn work, ConsumeFn consume)
      : blocks_(workers, std::move(work)), consume_(std::move(consume)), consumer_([this] { ConsumeLoop(); }) {}
  // Joins the consumer even when an exception skips Finish, since destroying a joinable
  // std::thread ends the process. A fault still in firstError_ is then dropped.
  ~Pipeline() { Close(); }

  // A clean batch; throws Stopped once the writing side has failed.
  Batch* Acquire() {
    try {
      return blocks_.Acquire();
    } catch (const pack::PipelineStopped&) {
      throw Stopped{};
    }
  }
  void Submit(Batch* b) { blocks_.Submit(b); }
  // Reports a reading fault after everything read before it is written.
  void SubmitError(std::exception_ptr error) {
    // The error rides in a batch of its own, so the consumer meets it only after the batches
    // submitted before it. Acquire may throw Stopped here, and callers must expect that.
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
    if (closed_) return;
    closed_ = true;
    // The input must be ended before the join: ConsumeLoop returns only when Next hands out no
    // more batches.
    blocks_.EndInput();
    consumer_.join();
  }
  void ConsumeLoop() {
    while (Batch* b = blocks_.Next()) {
      // After the first fault the loop goes on taking and releasing batches without consuming
      // them, until Next returns null.
      if (!firstError_) {
        try {
          if (b->error) std::rethrow_exception(b->error);
          consume_(*b);
        } catch (...) {
          firstError_ = std::current_exception();
          blocks_.Stop();
        }
      }
      blocks_.Release(b);
    }
  }

  pack::BlockPipeline<Step> blocks_;
  ConsumeFn consume_;
  std::exception_ptr firstError_;  // the consumer's; read after it is joined
  bool closed_ = false;
  // Declared last because members are initialised in this order: the thread starts ConsumeLoop at
  // once and uses the members above.
  std::thread consumer_;
};

FormatError BlockFault(BlockStatus status, uint64_t offset, const std::string& entry, const std::string& detail) {
  std::string message = pack::BlockStatusText(status);
  if (!detail.empty()) message += " (" + detail + ")";
  return FormatError(status == BlockStatus::Truncated ? ErrorKind::Truncated : ErrorKind::Corrupt, message, offset,
                     entry);
}

}  // namespace

// With an empty options.dir nothing is written, and the same path serves as a check. While the
// threads run, report and file belong to the consumer, and each inflater to one worker.
ExtractSummary ExtractOrVerify(pack::ByteSource& package, const ExtractOptions& options) {
  const NameCodec& names = *options.names;
  const int workers = WorkerCount(options.threads);
  std::vector<std::unique_ptr<BlockInflater>> inflaters;
  for (int i = 0; i < workers; ++i) inflaters.push_back(MakeInflater());

  ExtractSummary summary;
  summary.threads = workers;
  EntryReport report;
  std::unique_ptr<AtomicFile> file;

  auto work = [&](Batch& b, int worker) {
    BlockInflater& inflater = *inflaters[static_cast<size_t>(worker)];
    pack::ExpandBatch(b, [&](const uint8_t* in, size_t n, uint8_t* out, size_t& outSize, std::string& detail) {
      return inflater.Inflate(in, n, out, outSize, detail);
    });
  };

  auto consume = [&](Batch& b) {
    if (b.meta.entryStart) {
      report = EntryReport{};
      report.stored = b.meta.display;
      report.windowsProblem = b.meta.windowsProblem;
      report.offset = b.meta.entryOffset;
      report.packed = -1;
      if (!b.meta.path.empty()) {
        file = std::make_unique<AtomicFile>(b.meta.path);
        report.path = b.meta.path;
      }
    }
    // Output of a faulty batch is written first and then thrown away with the temporary file, as
    // file is reset without Commit.
    if (file && b.outSize) file->Write(b.out.data(), b.outSize);
    report.expanded += b.outSize;
    if (b.status != BlockStatus::Ok) {
      file.reset();
      throw BlockFault(b.status, b.offsets[b.failedBlock], b.meta.stored, b.detail);
    }
    if (b.meta.entryEnd) {
      if (file) file->Commit();
      file.reset();
      report.packed = b.meta.noContent ? -1 : static_cast<int64_t>(b.meta.progress);
      summary.entries++;
      summary.packed += b.meta.progress;
      summary.expanded += report.expanded;
      // Runs on the consumer thread after the file is committed; an exception from it stops the
      // run like a write fault.
      if (options.onEntry) options.onEntry(report);
    }
  };

  // Built after everything its lambdas capture, so that it is destroyed first and the consumer is
  // joined before those locals go.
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
        b->meta.stored = name.stored;
        b->meta.display = display;
        b->meta.windowsProblem = windowsProblem;
        b->meta.entryOffset = name.offset;
        b->meta.entryStart = b->meta.entryEnd = b->meta.noContent = true;
        pipeline.Submit(b);
        break;
      }
      reader.BeginContent();
      Batch* b = pipeline.Acquire();
      b->meta.entryStart = true;
      b->meta.stored = name.stored;
      b->meta.display = display;
      b->meta.windowsProblem = windowsProblem;
      b->meta.entryOffset = name.offset;
      if (!options.dir.empty()) b->meta.path = JoinFs(options.dir, fsName);
      uint64_t left = static_cast<uint64_t>(content.length);
      for (;;) {
        // Room is checked before the end of the content is known, so an entry that exactly fills a
        // batch gets one more, empty batch to carry entryEnd.
        if (b->full()) {
          pipeline.Submit(b);
          b = pipeline.Acquire();
          b->meta.stored = name.stored;
        }
        const size_t i = b->blocks;
        // ReadRawBlock counts left down, so length minus left is the distance read so far: with
        // 100 bytes of content and 40 left, the block lies 60 past content.offset.
        b->offsets[i] = content.offset + (static_cast<uint64_t>(content.length) - left);
        const BlockStatus status =
            pack::ReadRawBlock(reader.source(), left, b->in.data() + i * kBlockSize, b->lengths[i]);
        if (status == BlockStatus::End) break;
        if (status != BlockStatus::Ok) {
          pipeline.Submit(b);
          throw BlockFault(status, b->offsets[i], name.stored,
                           status == BlockStatus::OverLimit ? pack::LengthFieldText(b->lengths[i]) : std::string());
        }
        // The size is the length field without its sign: -300 gives 300. It is widened before the
        // sign changes, since the lowest 32-bit integer has no positive counterpart in 32 bits.
        b->inSizes[i] = static_cast<size_t>(b->lengths[i] < 0 ? -static_cast<int64_t>(b->lengths[i]) : b->lengths[i]);
        b->blocks++;
      }
      reader.ContentDone(static_cast<uint64_t>(content.length) - left);
      b->meta.entryEnd = true;
      b->meta.progress = static_cast<uint64_t>(content.length);
      pipeline.Submit(b);
    }
    // Set while the consumer may still be counting entries; these are separate members, and Finish
    // joins the consumer before summary is returned.
    summary.endMarker = reader.endMarker();
    summary.size = reader.offset();
  } catch (const Stopped&) {
    // The writing side failed first; Finish reports that fault.
  } catch (...) {
    try {
      pipeline.SubmitError(std::current_exception());
    } catch (const Stopped&) {
    }
  }
  pipeline.Finish();
  return summary;
}

namespace {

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

// Only the consumer uses writer while the pipeline runs. Both it and the calling thread read
// inputs, which must not change until the call returns.
PackSummary WritePackage(const std::vector<PackInput>& inputs, const std::string& out, const PackOptions& options) {
  const int workers = WorkerCount(options.threads);
  std::vector<std::unique_ptr<pack::BlockCompressor>> compressors;
  for (int i = 0; i < workers; ++i) compressors.push_back(MakeCompressor(options.level));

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
      // EncodeBlock returns the bytes it wrote, so the encoded blocks lie end to end in out and
      // the consumer can add the whole batch with one call.
      pos += pack::EncodeBlock(compressor, b.in.data() + i * kBlockSize, b.inSizes[i], b.out.data() + pos);
    }
    b.outSize = pos;
  };

  auto consume = [&](Batch& b) {
    if (b.meta.entryStart) {
      current = &inputs[b.meta.entryOffset];
      writer.BeginEntry(b.meta.stored, options.leadTest);
    }
    writer.AddEncodedBlock(b.out.data(), b.outSize);
    if (options.onProgress) options.onProgress(*current, b.meta.progress);
    if (b.meta.entryEnd) {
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
        b->meta.entryStart = true;
        b->meta.stored = input.stored;
        b->meta.entryOffset = k;
        uint64_t done = 0;
        for (;;) {
          if (b->full()) {
            b->meta.progress = done;
            pipeline.Submit(b);
            b = pipeline.Acquire();
          }
          const size_t i = b->blocks;
          const size_t n = pack::ReadFull(source, b->in.data() + i * kBlockSize, kBlockSize);
          // A file that is a whole number of blocks long ends on a read of 0 bytes, others on a
          // short block. An empty file leaves a batch without blocks that still starts and ends
          // its entry.
          if (n == 0) break;
          b->inSizes[i] = n;
          b->blocks++;
          done += n;
          if (n < kBlockSize) break;
        }
        b->meta.progress = done;
        b->meta.entryEnd = true;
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
    // Rethrows a fault before writer.Finish and Commit are reached, so a failed run leaves the old
    // output in place. The join also hands writer back to this thread.
    pipeline.Finish();
  }
  writer.Finish();
  summary.output = file.Position();
  file.Commit();
  return summary;
}

}  // namespace setuppack
