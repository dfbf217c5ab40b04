/*
 * Packs the configuration text in one call and unpacks it as a stream. UnpackConfig refills its
 * input buffer from the source, lets zlib fill one chunk, and hands that chunk to the callback
 * when it is full or the data ends. Faults in the data come back in the result, while a failure to
 * start zlib is thrown.
 */
#include "pack/config.h"

#include <zlib.h>

#include <memory>
#include <new>

namespace pack {

std::vector<uint8_t> PackConfig(std::span<const uint8_t> plain, int level) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), level) != Z_OK) {
    throw std::bad_alloc();
  }
  out.resize(size);
  return out;
}

namespace {

// Ends the inflater on every way out, including an exception from the source or the callback.
struct Inflater {
  z_stream zs{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

}  // namespace

UnpackResult UnpackConfig(ByteSource& packed, const ConfigChunkFn& write) {
  UnpackResult result;
  Inflater inf;
  if (inflateInit(&inf.zs) != Z_OK) throw std::bad_alloc();
  inf.ready = true;
  z_stream& zs = inf.zs;

  std::vector<uint8_t> in(16384);
  std::vector<uint8_t> chunk(kConfigReadSize);
  bool inputEnded = false;
  zs.next_out = chunk.data();
  zs.avail_out = static_cast<uInt>(chunk.size());
  auto deliver = [&] {
    const size_t n = chunk.size() - zs.avail_out;
    if (n) write(chunk.data(), n);
    result.delivered += n;
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
  };

  for (;;) {
    // Refilled only once zlib has used everything up, because the buffer is overwritten from its
    // start.
    if (zs.avail_in == 0 && !inputEnded) {
      const size_t got = packed.Read(in.data(), in.size());
      if (got == 0) {
        inputEnded = true;
      } else {
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(got);
      }
    }
    const int rc = inflate(&zs, Z_NO_FLUSH);
    result.offset = zs.total_in;
    if (rc == Z_STREAM_END) {
      deliver();
      return result;
    }
    // Z_BUF_ERROR only means that no progress was possible in this call; the tests below decide
    // whether that is final.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result.status = UnpackStatus::Corrupt;
      result.message = rc == Z_NEED_DICT ? "needs a preset dictionary" : (zs.msg ? zs.msg : "Error");
      return result;
    }
    if (zs.avail_out == 0) {
      deliver();
      continue;
    }
    // Comes after the test for a full chunk, since zlib may still hold output that had no room.
    if (zs.avail_in == 0 && inputEnded) {
      deliver();
      result.status = UnpackStatus::Truncated;
      result.message = "input ends inside the zlib stream";
      return result;
    }
  }
}

}  // namespace pack
