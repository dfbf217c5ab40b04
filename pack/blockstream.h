// The block-compressed stream: signed 32-bit little-endian lengths, each
// followed by one zlib stream (L > 0) or stored bytes (L < 0), ended by 0.
// No block holds or expands to more than 16384 bytes; the decoder rejects
// any that would, and works in two fixed 16384-byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pack/source.h"

typedef struct z_stream_s z_stream;

namespace pack {

inline constexpr size_t kBlockSize = 16384;
inline constexpr size_t kLengthSize = 4;

enum class BlockStatus {
  Ok,         // a block was read or expanded
  End,        // the end marker (length 0) was read
  Truncated,  // the source ended inside a length field or a block
  Overrun,    // the stream runs past the length its container gave it
  OverLimit,  // a length beyond 16384, or a block expanding beyond 16384
  Corrupt,    // zlib rejected a block (header, data, Adler-32, or no inflater)
};

const char* BlockStatusText(BlockStatus status);
// The detail for an OverLimit result of ReadRawBlock.
std::string LengthFieldText(int32_t length);

// Reads one block's length field and data from `source`, of which `left`
// bytes belong to the stream (decremented by what is read). `data` has room
// for kBlockSize bytes; nothing beyond the limit is read into it.
BlockStatus ReadRawBlock(ByteSource& source, uint64_t& left, uint8_t* data, int32_t& length);

// Expands compressed blocks with zlib: one inflater, reset per block, so a
// block costs no allocation after the first.
class BlockDecoder {
 public:
  BlockDecoder();
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // `in` holds one whole zlib stream; `out` has room for kBlockSize bytes.
  BlockStatus Inflate(const uint8_t* in, size_t n, uint8_t* out, size_t& outSize);
  // zlib's message for the last Corrupt result, if any.
  const std::string& detail() const { return detail_; }

 private:
  z_stream* stream_ = nullptr;
  bool ready_ = false;
  std::string detail_;
};

struct StreamResult {
  BlockStatus status = BlockStatus::End;  // End when the whole stream decoded
  uint64_t offset = 0;                    // stream offset of the block (or field) that failed
  uint64_t consumed = 0;                  // stream bytes read, end marker included
  uint64_t expanded = 0;                  // bytes handed to the sink
  std::string detail;                     // zlib's message, if it gave one
};

using BlockSinkFn = std::function<void(const uint8_t* data, size_t n)>;

// Decodes the stream from `source`, reading at most `limit` bytes of it and
// none after the end marker. Every block's output goes to `sink` in order;
// on failure the blocks before the bad one have been delivered.
StreamResult DecodeBlockStream(ByteSource& source, uint64_t limit, BlockDecoder& decoder, const BlockSinkFn& sink);

// Compresses one block into a zlib stream, or reports that it would not
// come out smaller than the input.
class BlockCompressor {
 public:
  virtual ~BlockCompressor() = default;
  // Writes a zlib stream of in[0..n) to `out` (room n - 1); returns its
  // size, or 0 when it does not fit.
  virtual size_t Compress(const uint8_t* in, size_t n, uint8_t* out) = 0;
};

// zlib at `level` 0..9; level 0 stores every block.
class ZlibBlockCompressor final : public BlockCompressor {
 public:
  explicit ZlibBlockCompressor(int level);
  ~ZlibBlockCompressor() override;
  ZlibBlockCompressor(const ZlibBlockCompressor&) = delete;
  ZlibBlockCompressor& operator=(const ZlibBlockCompressor&) = delete;
  size_t Compress(const uint8_t* in, size_t n, uint8_t* out) override;

 private:
  z_stream* stream_ = nullptr;
  int level_;
};

// Encodes in[0..n), 0 < n <= kBlockSize, as one block (length field first)
// into `out` (room kLengthSize + kBlockSize); returns the bytes written.
size_t EncodeBlock(BlockCompressor& compressor, const uint8_t* in, size_t n, uint8_t* out);

// Encodes a whole content, end marker included, appending to `out`.
void EncodeBlockStream(std::span<const uint8_t> content, BlockCompressor& compressor, std::vector<uint8_t>& out);

}  // namespace pack
