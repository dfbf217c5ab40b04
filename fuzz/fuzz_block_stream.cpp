// The block decoder on arbitrary bytes: never reads or writes out of
// bounds, keeps a prefix of blocks on failure, and (with libdeflate) accepts
// and refuses the same single blocks as libdeflate, with the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pack/blockstream.h"
#include "pack/common.h"

#ifdef FUZZ_WITH_LIBDEFLATE
#include <libdeflate.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pack::TCompressCtrl ctrl;
  std::vector<uint8_t> dest;
  const bool ok = ctrl.DecompressStream({data, size}, dest);
  if (!ok && dest.size() > size * 1032 + 16384) std::abort();  // no block grows past its limit

  // The same bytes through the streaming core with a limit: the output must
  // be identical as far as the limit lets it go.
  pack::SpanSource source({data, size});
  pack::BlockDecoder decoder;
  std::vector<uint8_t> streamed;
  const pack::StreamResult r = pack::DecodeBlockStream(source, size, decoder, [&](const uint8_t* p, size_t n) {
    if (n > pack::kBlockSize) std::abort();
    streamed.insert(streamed.end(), p, p + n);
  });
  if ((r.status == pack::BlockStatus::End) != ok || streamed != dest) std::abort();
  if (r.consumed > size) std::abort();

#ifdef FUZZ_WITH_LIBDEFLATE
  // Whole input as one compressed block.
  if (size <= pack::kBlockSize) {
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    uint8_t a[pack::kBlockSize], b[pack::kBlockSize];
    size_t na = 0, nb = 0;
    const pack::BlockStatus za = decoder.Inflate(data, size, a, na);
    const libdeflate_result lb = libdeflate_zlib_decompress(d, data, size, b, sizeof b, &nb);
    const bool zlibOk = za == pack::BlockStatus::Ok;
    const bool deflateOk = lb == LIBDEFLATE_SUCCESS;
    if (zlibOk != deflateOk) std::abort();
    // Only the verdict and the bytes matter: why a block is refused may
    // differ (libdeflate calls a cut-off stored block that declares more
    // than the room "no room", zlib "ends early").
    if (zlibOk && (na != nb || std::memcmp(a, b, na) != 0)) std::abort();
  }
#endif
  return 0;
}
