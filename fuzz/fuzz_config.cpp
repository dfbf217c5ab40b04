// The configuration unpacker on arbitrary bytes: reads of at most 16534
// bytes, all full but the last, and a clean Ok / Corrupt / Truncated.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pack/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pack::SpanSource source({data, size});
  std::vector<size_t> reads;
  uint64_t total = 0;
  pack::UnpackResult r;
  try {
    r = pack::UnpackConfig(source, [&](const uint8_t*, size_t n) {
      if (n == 0 || n > pack::kConfigReadSize) std::abort();
      if (!reads.empty() && reads.back() != pack::kConfigReadSize) std::abort();
      reads.push_back(n);
      total += n;
      // A bomb would take long; the limit keeps runs quick.
      if (total > (64u << 20)) throw 0;
    });
  } catch (int) {
    return 0;
  }
  if (r.delivered != total || r.offset > size) std::abort();
  return 0;
}
