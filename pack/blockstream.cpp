/*
 * Turns content into length-prefixed blocks and back. DecodeBlockStream loops over ReadRawBlock,
 * which fetches one block and counts down the bytes left; the sign of the length sends the data
 * straight to the sink or through BlockDecoder, until the end marker or the first fault. In the
 * other direction EncodeBlockStream cuts the content up and EncodeBlock stores what the compressor
 * cannot shrink. Both zlib wrappers keep one z_stream and reset it per block, so one object cannot
 * serve two streams at the same time.
 */
#include "pack/blockstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace pack {

const char* BlockStatusText(BlockStatus status) {
  switch (status) {
    case BlockStatus::Ok:
      return "ok";
    case BlockStatus::End:
      return "end";
    case BlockStatus::Truncated:
      return "block stream cut short";
    case BlockStatus::Overrun:
      return "block stream runs past its stated length";
    case BlockStatus::OverLimit:
      return "block beyond the 16384-byte limit";
    case BlockStatus::Corrupt:
      return "compressed block rejected";
  }
  return "?";
}

std::string LengthFieldText(int32_t length) { return "its length field says " + std::to_string(length); }

// Tells apart which side ran out: Truncated when the source gives less than was asked, Overrun
// when `left` is too small. With left = 2, both bytes are read and the result is Overrun; if the
// source holds only one of them, it is Truncated.
BlockStatus ReadRawBlock(ByteSource& source, uint64_t& left, uint8_t* data, int32_t& length) {
  uint8_t field[kLengthSize];
  const size_t want = left < kLengthSize ? static_cast<size_t>(left) : kLengthSize;
  const size_t got = ReadFull(source, field, want);
  left -= got;
  if (got < want) return BlockStatus::Truncated;
  if (want < kLengthSize) return BlockStatus::Overrun;
  length = LoadLE32(field);
  if (length == 0) return BlockStatus::End;
  // In 64 bits: -INT32_MIN does not fit in 32.
  const int64_t size = length < 0 ? -static_cast<int64_t>(length) : length;
  // Tested before any data is read, because `data` has room for kBlockSize bytes only. `length`
  // keeps the refused value for the caller's message.
  if (size > static_cast<int64_t>(kBlockSize)) return BlockStatus::OverLimit;
  const auto n = static_cast<size_t>(size);
  if (n > left) {
    // Read what there is, so that the caller's offset count stays true.
    left -= source.Skip(left);
    return BlockStatus::Overrun;
  }
  const size_t read = ReadFull(source, data, n);
  left -= read;
  return read < n ? BlockStatus::Truncated : BlockStatus::Ok;
}

BlockDecoder::BlockDecoder() : stream_(new z_stream{}) {}

BlockDecoder::~BlockDecoder() {
  if (ready_) inflateEnd(stream_);
  delete stream_;
}

BlockStatus BlockDecoder::Inflate(const uint8_t* in, size_t n, uint8_t* out, size_t& outSize) {
  outSize = 0;
  detail_.clear();
  z_stream& zs = *stream_;
  // The inflater is started by the first block, so a stream of stored blocks never sets one up;
  // `ready_` also tells the destructor whether there is anything to end.
  if (!ready_) {
    if (inflateInit(&zs) != Z_OK) {
      detail_ = "cannot start the inflater";
      return BlockStatus::Corrupt;
    }
    ready_ = true;
  } else if (inflateReset(&zs) != Z_OK) {
    detail_ = "cannot reset the inflater";
    return BlockStatus::Corrupt;
  }
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(kBlockSize);
  int rc = inflate(&zs, Z_NO_FLUSH);
  // Taken before the probe below, which reuses avail_out for its own single byte.
  outSize = kBlockSize - zs.avail_out;
  if (rc == Z_STREAM_END) return BlockStatus::Ok;
  if ((rc == Z_OK || rc == Z_BUF_ERROR) && zs.avail_out == 0) {
    // The window is full: either the stream ends exactly here, or it would
    // go on beyond 16384 bytes. One byte of room tells which.
    uint8_t probe;
    zs.next_out = &probe;
    zs.avail_out = 1;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (zs.avail_out == 0) {
      detail_ = "it expands to more than 16384 bytes";
      return BlockStatus::OverLimit;
    }
    if (rc == Z_STREAM_END) return BlockStatus::Ok;
  }
  // No error, yet no end of stream either: the block's input is used up while zlib still expects
  // more.
  if (rc == Z_OK || rc == Z_BUF_ERROR) {
    detail_ = "zlib stream ends early";
  } else if (rc == Z_NEED_DICT) {
    detail_ = "zlib stream needs a preset dictionary";
  } else {
    detail_ = zs.msg ? zs.msg : "zlib error " + std::to_string(rc);
  }
  return BlockStatus::Corrupt;
}

StreamResult DecodeBlockStream(ByteSource& source, uint64_t limit, BlockDecoder& decoder, const BlockSinkFn& sink) {
  uint8_t in[kBlockSize];
  uint8_t out[kBlockSize];
  StreamResult result;
  uint64_t left = limit;
  for (;;) {
    // Set before each read, so that on a fault it points at the failing block's length field.
    // After one stored block of 10 bytes, the next block starts at offset 14.
    result.offset = limit - left;
    int32_t length = 0;
    BlockStatus status = ReadRawBlock(source, left, in, length);
    result.consumed = limit - left;
    if (status == BlockStatus::End) {
      result.status = BlockStatus::End;
      return result;
    }
    if (status != BlockStatus::Ok) {
      result.status = status;
      // ReadRawBlock gives no text of its own, so the refused length is named here.
      if (status == BlockStatus::OverLimit) result.detail = LengthFieldText(length);
      return result;
    }
    // A negative length marks stored bytes: they go to the sink from the input buffer, without
    // passing through the decoder.
    if (length < 0) {
      const auto n = static_cast<size_t>(-static_cast<int64_t>(length));
      sink(in, n);
      result.expanded += n;
      continue;
    }
    size_t n = 0;
    status = decoder.Inflate(in, static_cast<size_t>(length), out, n);
    if (status != BlockStatus::Ok) {
      result.status = status;
      result.detail = decoder.detail();
      return result;
    }
    sink(out, n);
    result.expanded += n;
  }
}

ZlibBlockCompressor::ZlibBlockCompressor(int level) : level_(level) {
  // Without a stream, Compress returns 0 for every block, which makes EncodeBlock store them all.
  if (level_ > 0) {
    stream_ = new z_stream{};
    if (deflateInit(stream_, level_ > 9 ? 9 : level_) != Z_OK) {
      // The destructor does not run when a constructor throws, so the stream has to be freed here.
      delete stream_;
      throw std::bad_alloc();
    }
  }
}

ZlibBlockCompressor::~ZlibBlockCompressor() {
  if (stream_) {
    deflateEnd(stream_);
    delete stream_;
  }
}

size_t ZlibBlockCompressor::Compress(const uint8_t* in, size_t n, uint8_t* out) {
  if (!stream_ || n < 2) return 0;
  z_stream& zs = *stream_;
  deflateReset(&zs);
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out;
  // One byte less than the input, so only a result that saves space can finish. When the room runs
  // out, deflate does not return Z_STREAM_END and the answer is 0. An input of one byte would
  // leave no room at all, hence the test for n < 2 above.
  zs.avail_out = static_cast<uInt>(n - 1);
  const int rc = deflate(&zs, Z_FINISH);
  return rc == Z_STREAM_END ? (n - 1) - zs.avail_out : 0;
}

size_t EncodeBlock(BlockCompressor& compressor, const uint8_t* in, size_t n, uint8_t* out) {
  const size_t packed = compressor.Compress(in, n, out + kLengthSize);
  if (packed > 0 && packed < n) {
    StoreLE32(out, static_cast<int32_t>(packed));
    return kLengthSize + packed;
  }
  // Stored form, written over whatever the compressor left in `out`: 16384 bytes that do not
  // shrink become length -16384 and 16388 bytes in all. An n of 0 would write length 0, which
  // reads as the end marker.
  StoreLE32(out, -static_cast<int32_t>(n));
  std::memcpy(out + kLengthSize, in, n);
  return kLengthSize + n;
}

void EncodeBlockStream(std::span<const uint8_t> content, BlockCompressor& compressor, std::vector<uint8_t>& out) {
  uint8_t block[kLengthSize + kBlockSize];
  // Content of 40000 bytes gives blocks of 16384, 16384 and 7232 bytes; empty content gives the
  // end marker alone.
  for (size_t pos = 0; pos < content.size(); pos += kBlockSize) {
    const size_t n = std::min(kBlockSize, content.size() - pos);
    const size_t size = EncodeBlock(compressor, content.data() + pos, n, block);
    out.insert(out.end(), block, block + size);
  }
  const uint8_t end[kLengthSize] = {0, 0, 0, 0};
  out.insert(out.end(), end, end + kLengthSize);
}

}  // namespace pack
