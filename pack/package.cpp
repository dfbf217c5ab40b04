#include "pack/package.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "pack/block_pipeline.h"

namespace pack {

namespace {

constexpr uint8_t kMagic[5] = {4, 'Q', 'R', 'H', 'Z'};

// Overrun and OverLimit count as Corrupt too: the bytes are there, but they contradict their
// lengths.
ErrorKind KindOf(BlockStatus status) {
  return status == BlockStatus::Truncated ? ErrorKind::Truncated : ErrorKind::Corrupt;
}

FormatError BlockFault(BlockStatus status, const std::string& detail, uint64_t offset, const std::string& entry) {
  std::string message = BlockStatusText(status);
  if (!detail.empty()) message += " (" + detail + ")";
  return FormatError(KindOf(status), message, offset, entry);
}

}  // namespace

// Expects four little-endian 32-bit fields, 1, 0, 0 and 0, and the signature from byte 16 on.
bool IsPackageHeader(const uint8_t* header) {
  return LoadLE32(header) == 1 && LoadLE32(header + 4) == 0 && LoadLE32(header + 8) == 0 &&
         LoadLE32(header + 12) == 0 && std::memcmp(header + 16, kMagic, sizeof kMagic) == 0;
}

void WritePackageHeader(uint8_t* header) {
  std::memset(header, 0, kHeaderSize);
  StoreLE32(header, 1);
  std::memcpy(header + 16, kMagic, sizeof kMagic);
}

// An empty name is unsafe as well, because no character clears the flag. Bytes from 0x80 up pass,
// as they may belong to a multibyte character.
bool IsUnsafeFileName(std::string_view fileName) {
  bool onlyDotsAndBlanks = true;
  for (const char c : fileName) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
    if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
  }
  // Windows drops trailing dots and blanks, so "..." or ".. " would name
  // the directory itself or its parent.
  return onlyDotsAndBlanks;
}

// The sizes are equal only when FileNamePart had nothing to cut off.
bool IsPlainFileName(std::string_view name, LeadByteTest isLead) {
  return !IsUnsafeFileName(name) && FileNamePart(name, isLead).size() == name.size();
}

PackageReader::PackageReader(ByteSource& source, LeadByteTest isLead) : source_(source), isLead_(isLead) {}

// Throws with the current entry's stored name, which is empty until NextName has read one.
void PackageReader::Fail(ErrorKind kind, const std::string& message, uint64_t offset) const {
  throw FormatError(kind, message, offset, current_.stored);
}

// A source too short for a header throws; a full header that does not match returns false, so the
// caller can tell the two apart.
bool PackageReader::ReadHeader() {
  uint8_t header[kHeaderSize];
  const size_t got = ReadFull(source_, header, kHeaderSize);
  offset_ = got;
  if (got < kHeaderSize) Fail(ErrorKind::Truncated, "shorter than a package header", got);
  remaining_ = static_cast<int64_t>(source_.Size()) - static_cast<int64_t>(kHeaderSize);
  return IsPackageHeader(header);
}

// Checks the count of bytes left first and then what the source really delivers. The position
// moves only after a full read, so a fault is reported at the start of the field.
int32_t PackageReader::ReadLength(const char* what) {
  if (remaining_ < static_cast<int64_t>(kLengthSize)) {
    Fail(ErrorKind::Truncated, std::string(what) + " cut short", offset_);
  }
  uint8_t field[kLengthSize];
  if (ReadFull(source_, field, kLengthSize) < kLengthSize) {
    Fail(ErrorKind::Truncated, std::string(what) + " cut short", offset_);
  }
  offset_ += kLengthSize;
  remaining_ -= kLengthSize;
  return LoadLE32(field);
}

bool PackageReader::NextName(EntryName& name) {
  current_ = EntryName{};
  if (ended_ || remaining_ <= 0) {
    ended_ = true;
    return false;
  }
  const uint64_t at = offset_;
  const int32_t length = ReadLength("name length");
  // Two ways to end: the marker -1, or a length field with nothing after it, whose value is then
  // not judged. endMarker_ records which of them it was.
  if (remaining_ <= 0 || length == -1) {
    ended_ = true;
    endMarker_ = length == -1;
    return false;
  }
  if (length < 0) Fail(ErrorKind::Corrupt, "negative name length " + std::to_string(length), at);
  if (length > remaining_) Fail(ErrorKind::Truncated, "name runs past the end of the package", at);
  // This limit and the two tests above come before the resize, so a damaged length cannot cause a
  // huge allocation.
  if (length > kMaxStoredName) Fail(ErrorKind::BadName, "stored name too long", at);
  current_.offset = at;
  current_.stored.resize(static_cast<size_t>(length));
  if (ReadFull(source_, current_.stored.data(), current_.stored.size()) < current_.stored.size()) {
    // Keeps a half-read name out of the error text.
    current_.stored.clear();
    Fail(ErrorKind::Truncated, "name cut short", at);
  }
  offset_ += static_cast<uint64_t>(length);
  remaining_ -= length;
  current_.fileName = FileNamePart(current_.stored, isLead_);
  if (IsUnsafeFileName(current_.fileName)) {
    Fail(ErrorKind::BadName, "unusable file name \"" + current_.fileName + "\"", at);
  }
  // setuppack refuses these by the same rule: Windows would write such an
  // entry under another name (or a device), maybe over an old file whose
  // name the listing did not match.
  if (const char* problem = WindowsNameProblem(current_.fileName, isLead_)) {
    Fail(ErrorKind::BadName, "file name \"" + current_.fileName + "\": " + problem, at);
  }
  name = current_;
  return true;
}

// Has three outcomes: nothing left (lengthRead false), a length with nothing behind it (lengthRead
// only), or content to decode (follows true).
EntryContent PackageReader::NextContent() {
  content_ = EntryContent{};
  if (remaining_ <= 0) {
    ended_ = true;
    return content_;
  }
  content_.offset = offset_;
  // Taken before the length is read, so it includes the four bytes of that field.
  content_.progressMax = remaining_;
  content_.length = ReadLength("content length");
  content_.lengthRead = true;
  content_.offset = offset_;
  if (remaining_ <= 0) {
    ended_ = true;
    return content_;
  }
  content_.follows = true;
  return content_;
}

// To be called before the length is used as an unsigned count: a negative one would turn into a
// huge limit. The offset reported is that of the length field, four bytes before the content.
void PackageReader::BeginContent() {
  const uint64_t at = content_.offset - kLengthSize;
  if (content_.length < 0) {
    Fail(ErrorKind::Corrupt, "negative content length " + std::to_string(content_.length), at);
  }
  if (content_.length > remaining_) Fail(ErrorKind::Truncated, "content runs past the end of the package", at);
}

// Moves past the whole content, whatever part of it the decoder used. With length 100 and used 60,
// the other 40 bytes are skipped so that the next name is read from the right place. `used` must
// not exceed the length, which the limit given to DecodeBlockStream ensures.
void PackageReader::ContentDone(uint64_t used) {
  const auto length = static_cast<uint64_t>(content_.length);
  if (used < length && source_.Skip(length - used) < length - used) {
    Fail(ErrorKind::Truncated, "content cut short", content_.offset + used);
  }
  offset_ += length;
  remaining_ -= content_.length;
}

std::optional<std::vector<std::string>> EntryFileNames(ByteSource& package, LeadByteTest isLead) {
  PackageReader reader(package, isLead);
  if (!reader.ReadHeader()) return std::nullopt;
  std::vector<std::string> names;
  EntryName name;
  while (reader.NextName(name)) {
    names.push_back(name.fileName);
    const EntryContent content = reader.NextContent();
    if (!content.follows) break;
    reader.BeginContent();
    reader.ContentDone(0);
  }
  return names;
}

bool ExtractPackage(ByteSource& package, const std::string& targetDir, ExtractTarget& target, LeadByteTest isLead) {
  return ExtractPackage(package, targetDir, target, isLead, nullptr);
}

bool ExtractPackage(ByteSource& package, const std::string& targetDir, ExtractTarget& target, LeadByteTest isLead,
                    NameConverter toTarget) {
  // Counts what the reader takes, for ReadUpTo: the end of each block.
  class Counted final : public ByteSource {
   public:
    explicit Counted(ByteSource& source) : source_(source) {}
    size_t Read(void* buf, size_t n) override {
      const size_t got = source_.Read(buf, n);
      taken += got;
      return got;
    }
    uint64_t Size() const override { return source_.Size(); }
    uint64_t Skip(uint64_t n) override {
      const uint64_t skipped = source_.Skip(n);
      taken += skipped;
      return skipped;
    }
    uint64_t taken = 0;

   private:
    ByteSource& source_;
  } counted(package);
  PackageReader reader(counted, isLead);
  if (!reader.ReadHeader()) return false;
  target.SetProgressPosition(0);
  BlockDecoder decoder;
  int64_t position = 0;
  EntryName name;
  for (bool first = true;; first = false) {
    if (!first) target.PassGate();
    if (!reader.NextName(name)) break;
    const std::string path = toTarget ? JoinPath(targetDir, toTarget(name.fileName), IsNeverLeadByte)
                                      : JoinPath(targetDir, name.fileName, isLead);
    target.RecordFile(path);
    target.ShowCurrentFile(path);
    const EntryContent content = reader.NextContent();
    if (!content.lengthRead) break;
    target.SetProgressMax(content.progressMax);
    if (!content.follows) break;
    reader.BeginContent();
    std::unique_ptr<EntryWriter> writer = target.CreateFile(path);
    const StreamResult result = DecodeBlockStream(reader.source(), static_cast<uint64_t>(content.length), decoder,
                                                  [&](const uint8_t* data, size_t n) {
                                                    writer->Write(data, n);
                                                    target.ReadUpTo(counted.taken);
                                                    target.PassGate();
                                                  });
    // The writer goes out of scope uncommitted: the old file stays.
    if (result.status != BlockStatus::End)
      throw BlockFault(result.status, result.detail, content.offset + result.offset, name.stored);
    reader.ContentDone(result.consumed);
    writer->Commit();
    position += content.length;
    target.SetProgressPosition(position);
  }
  return true;
}

int BlockThreads(int cap) {
  const unsigned cores = std::thread::hardware_concurrency();
  // On two cores the reading and the writing thread leave none to expand
  // on: there the threads were measured slower than the calling thread alone.
  if (cores <= 2) return 1;
  return static_cast<int>(std::min(cores, static_cast<unsigned>(cap < 1 ? 1 : cap)));
}

namespace {

// Where a hand-off is dear (a server round trip under Wine): larger batches,
// and enough of them that no thread waits for another's hand-off. 32 blocks
// a batch, 1 MiB with their room to expand; 26 MiB at 8 threads, 14 MiB at
// 4 (measured under Wine: 4 threads expand 2.6 times as fast as one).
constexpr PipelineShape kExtractShape{32, 3, 2};

// What the reading thread tells the writing one, in the package's order.
struct ExtractStep {
  enum Kind : uint8_t { kBlocks, kName, kContent, kListEnd } kind = kBlocks;
  std::string stored, path;  // kName
  EntryContent content;      // kContent
  bool last = false;         // kBlocks: the entry's end marker read, its rest passed
  // kBlocks: a block that could not be read, after the good ones.
  BlockStatus readStatus = BlockStatus::Ok;
  uint64_t readOffset = 0;
  std::string readDetail;
};
using ExtractBatch = BlockBatch<ExtractStep>;

void ReadAhead(PackageReader& reader, const std::string& targetDir, LeadByteTest isLead, NameConverter toTarget,
               BlockPipeline<ExtractStep>& pipeline) {
  try {
    for (;;) {
      EntryName name;
      if (!reader.NextName(name)) {
        ExtractBatch* end = pipeline.Acquire();
        end->meta.kind = ExtractStep::kListEnd;
        pipeline.Submit(end);
        break;
      }
      ExtractBatch* b = pipeline.Acquire();
      b->meta.kind = ExtractStep::kName;
      b->meta.stored = name.stored;
      b->meta.path = toTarget ? JoinPath(targetDir, toTarget(name.fileName), IsNeverLeadByte)
                              : JoinPath(targetDir, name.fileName, isLead);
      pipeline.Submit(b);
      const EntryContent content = reader.NextContent();
      b = pipeline.Acquire();
      b->meta.kind = ExtractStep::kContent;
      b->meta.content = content;
      pipeline.Submit(b);
      if (!content.lengthRead || !content.follows) break;
      reader.BeginContent();
      const uint64_t limit = static_cast<uint64_t>(content.length);
      uint64_t left = limit;
      b = pipeline.Acquire();
      for (;;) {
        if (b->full()) {
          pipeline.Submit(b);
          b = pipeline.Acquire();
        }
        const size_t i = b->blocks;
        const uint64_t at = limit - left;
        const BlockStatus status = ReadRawBlock(reader.source(), left, b->in.data() + i * kBlockSize, b->lengths[i]);
        if (status == BlockStatus::End) break;
        if (status != BlockStatus::Ok) {
          b->meta.readStatus = status;
          b->meta.readOffset = at;
          if (status == BlockStatus::OverLimit) b->meta.readDetail = LengthFieldText(b->lengths[i]);
          pipeline.Submit(b);
          pipeline.EndInput();
          return;
        }
        b->offsets[i] = at;
        b->inSizes[i] = static_cast<size_t>(b->lengths[i] < 0 ? -static_cast<int64_t>(b->lengths[i]) : b->lengths[i]);
        b->blocks++;
      }
      try {
        reader.ContentDone(limit - left);
      } catch (...) {
        pipeline.Submit(b);
        throw;
      }
      b->meta.last = true;
      pipeline.Submit(b);
    }
  } catch (const PipelineStopped&) {
    pipeline.EndInput();
    return;
  } catch (...) {
    try {
      ExtractBatch* b = pipeline.Acquire();
      b->error = std::current_exception();
      pipeline.Submit(b);
    } catch (const PipelineStopped&) {
    }
    pipeline.EndInput();
    return;
  }
  pipeline.EndInput();
}

}  // namespace

bool ExtractPackage(ByteSource& package, const std::string& targetDir, ExtractTarget& target, LeadByteTest isLead,
                    NameConverter toTarget, int threads) {
  if (threads <= 1) return ExtractPackage(package, targetDir, target, isLead, toTarget);
  PackageReader reader(package, isLead);
  if (!reader.ReadHeader()) return false;
  target.SetProgressPosition(0);

  std::vector<std::unique_ptr<BlockDecoder>> decoders;
  for (int i = 0; i < threads; ++i) decoders.push_back(std::make_unique<BlockDecoder>());
  BlockPipeline<ExtractStep> pipeline(
      threads,
      [&](ExtractBatch& b, int worker) {
        BlockDecoder& decoder = *decoders[static_cast<size_t>(worker)];
        ExpandBatch(b, [&](const uint8_t* in, size_t n, uint8_t* out, size_t& outSize, std::string& detail) {
          const BlockStatus status = decoder.Inflate(in, n, out, outSize);
          detail = decoder.detail();
          return status;
        });
      },
      kExtractShape);
  std::thread reading([&] { ReadAhead(reader, targetDir, isLead, toTarget, pipeline); });
  // Whatever ends the writing, the reading stops and is waited for before
  // the pipeline and the source go.
  struct Join {
    BlockPipeline<ExtractStep>& pipeline;
    std::thread& reading;
    ~Join() {
      pipeline.Stop();
      reading.join();
    }
  } join{pipeline, reading};

  bool first = true;        // no gate before the first entry
  bool atBoundary = true;   // between entries: the next step passes the gate
  std::string stored, path;
  EntryContent content;
  std::unique_ptr<EntryWriter> writer;
  int64_t position = 0;
  for (;;) {
    ExtractBatch* b = pipeline.Next();
    if (!b) return true;  // not reached: the reading ends with a step
    struct Release {
      BlockPipeline<ExtractStep>& pipeline;
      ExtractBatch* b;
      ~Release() { pipeline.Release(b); }
    } release{pipeline, b};
    const ExtractStep& step = b->meta;
    if (atBoundary && (b->error || step.kind == ExtractStep::kName || step.kind == ExtractStep::kListEnd)) {
      if (!first) target.PassGate();
      atBoundary = false;
    }
    if (b->error) std::rethrow_exception(b->error);
    switch (step.kind) {
      case ExtractStep::kListEnd:
        return true;
      case ExtractStep::kName:
        stored = step.stored;
        path = step.path;
        target.RecordFile(path);
        target.ShowCurrentFile(path);
        break;
      case ExtractStep::kContent:
        content = step.content;
        if (!content.lengthRead) return true;
        target.SetProgressMax(content.progressMax);
        if (!content.follows) return true;
        break;
      case ExtractStep::kBlocks: {
        if (!writer) writer = target.CreateFile(path);
        const size_t good = b->status == BlockStatus::Ok ? b->blocks : b->failedBlock;
        const uint8_t* out = b->out.data();
        for (size_t i = 0; i < good; out += b->outSizes[i], ++i) {
          writer->Write(out, b->outSizes[i]);
          target.ReadUpTo(content.offset + b->offsets[i] + kLengthSize + b->inSizes[i]);
          target.PassGate();
        }
        // The writer goes out of scope uncommitted: the old file stays.
        if (b->status != BlockStatus::Ok)
          throw BlockFault(b->status, b->detail, content.offset + b->offsets[b->failedBlock], stored);
        if (step.readStatus != BlockStatus::Ok)
          throw BlockFault(step.readStatus, step.readDetail, content.offset + step.readOffset, stored);
        if (step.last) {
          writer->Commit();
          writer.reset();
          position += content.length;
          target.SetProgressPosition(position);
          first = false;
          atBoundary = true;
        }
        break;
      }
    }
  }
}

PackageWriter::PackageWriter(ByteSink& sink) : sink_(sink) {
  uint8_t header[kHeaderSize];
  WritePackageHeader(header);
  sink_.Write(header, kHeaderSize);
}

// Applies the name rules of PackageReader::NextName, before anything is written, so a refused name
// leaves the sink as it was.
void PackageWriter::BeginEntry(std::string_view storedName, LeadByteTest isLead) {
  name_ = std::string(storedName);
  if (storedName.empty() || storedName.size() > static_cast<size_t>(kMaxStoredName) ||
      IsUnsafeFileName(FileNamePart(storedName, isLead)) ||
      WindowsNameProblem(FileNamePart(storedName, isLead), isLead)) {
    throw FormatError(ErrorKind::BadName, "cannot store this name", sink_.Position(), name_);
  }
  uint8_t field[kLengthSize];
  StoreLE32(field, static_cast<int32_t>(storedName.size()));
  sink_.Write(field, kLengthSize);
  sink_.Write(storedName.data(), storedName.size());
  // Remembers where the content length stands; the zero written there is a placeholder until
  // EndEntry patches it.
  lengthAt_ = sink_.Position();
  StoreLE32(field, 0);
  sink_.Write(field, kLengthSize);
  contentBytes_ = 0;
  inEntry_ = true;
}

// `block` has to include its length field, as EncodeBlock produces it.
void PackageWriter::AddEncodedBlock(const uint8_t* block, size_t n) {
  sink_.Write(block, n);
  contentBytes_ += n;
}

// The end marker counts as content: a file of 10 bytes, stored, has the length 4 + 10 + 4 = 18.
void PackageWriter::EndEntry() {
  uint8_t field[kLengthSize] = {0, 0, 0, 0};
  sink_.Write(field, kLengthSize);
  contentBytes_ += kLengthSize;
  inEntry_ = false;
  // Tested before the cast to the signed 32-bit field, where a larger count would turn negative
  // and be refused by the reader.
  if (contentBytes_ > static_cast<uint64_t>(INT32_MAX)) {
    throw FormatError(ErrorKind::Corrupt, "content too large for a package entry (over 2 GiB packed)", lengthAt_,
                      name_);
  }
  StoreLE32(field, static_cast<int32_t>(contentBytes_));
  sink_.Patch(lengthAt_, field, kLengthSize);
}

// The marker stands where the next entry's name length would be, which is how NextName recognizes
// it.
void PackageWriter::Finish() {
  uint8_t field[kLengthSize];
  StoreLE32(field, -1);
  sink_.Write(field, kLengthSize);
}

// Works block by block, so the content is never held in memory as a whole.
void PackageWriter::AddEntry(std::string_view storedName, ByteSource& content, BlockCompressor& compressor,
                             LeadByteTest isLead) {
  BeginEntry(storedName, isLead);
  uint8_t in[kBlockSize];
  uint8_t block[kLengthSize + kBlockSize];
  for (;;) {
    const size_t n = ReadFull(content, in, kBlockSize);
    if (n == 0) break;
    AddEncodedBlock(block, EncodeBlock(compressor, in, n, block));
    // ReadFull gives a short count only at the end of the content. Content of exactly 16384 bytes
    // takes a second read, which returns 0.
    if (n < kBlockSize) break;
  }
  EndEntry();
}

}  // namespace pack
