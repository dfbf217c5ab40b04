#include "codec.h"

#include <new>

#ifdef SETUPPACK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace setuppack {

namespace {

class ZlibInflater final : public BlockInflater {
 public:
  pack::BlockStatus Inflate(const uint8_t* in, size_t n, uint8_t* out, size_t& outSize, std::string& detail) override {
    const pack::BlockStatus status = decoder_.Inflate(in, n, out, outSize);
    detail = decoder_.detail();
    return status;
  }

 private:
  pack::BlockDecoder decoder_;
};

#ifdef SETUPPACK_HAVE_LIBDEFLATE

class DeflateCompressor final : public pack::BlockCompressor {
 public:
  explicit DeflateCompressor(int level) : c_(level > 0 ? libdeflate_alloc_compressor(level) : nullptr) {
    if (level > 0 && !c_) throw std::bad_alloc();
  }
  ~DeflateCompressor() override {
    if (c_) libdeflate_free_compressor(c_);
  }
  size_t Compress(const uint8_t* in, size_t n, uint8_t* out) override {
    if (!c_ || n < 2) return 0;
    return libdeflate_zlib_compress(c_, in, n, out, n - 1);
  }

 private:
  libdeflate_compressor* c_;
};

class DeflateInflater final : public BlockInflater {
 public:
  DeflateInflater() : d_(libdeflate_alloc_decompressor()) {
    if (!d_) throw std::bad_alloc();
  }
  ~DeflateInflater() override { libdeflate_free_decompressor(d_); }
  pack::BlockStatus Inflate(const uint8_t* in, size_t n, uint8_t* out, size_t& outSize, std::string& detail) override {
    outSize = 0;
    if (libdeflate_zlib_decompress(d_, in, n, out, pack::kBlockSize, &outSize) == LIBDEFLATE_SUCCESS) {
      return pack::BlockStatus::Ok;
    }
    // libdeflate only says "no room" or "bad data": a cut-off stored block
    // that declares 65535 bytes is "no room" to it. zlib, the product's
    // decoder, judges the rare failing block and says what is wrong.
    return zlib_.Inflate(in, n, out, outSize, detail);
  }

 private:
  libdeflate_decompressor* d_;
  ZlibInflater zlib_;
};

}  // namespace

int MaxLevel() { return 12; }
int DefaultLevel() { return 6; }
const char* CodecName() { return "libdeflate"; }
std::unique_ptr<pack::BlockCompressor> MakeCompressor(int level) { return std::make_unique<DeflateCompressor>(level); }
std::unique_ptr<BlockInflater> MakeInflater() { return std::make_unique<DeflateInflater>(); }

#else

}  // namespace

int MaxLevel() { return 9; }
int DefaultLevel() { return 6; }
const char* CodecName() { return "zlib"; }
std::unique_ptr<pack::BlockCompressor> MakeCompressor(int level) {
  return std::make_unique<pack::ZlibBlockCompressor>(level);
}
std::unique_ptr<BlockInflater> MakeInflater() { return std::make_unique<ZlibInflater>(); }

#endif

}  // namespace setuppack
