// TCompressCtrl, the product's in-memory decoder of a block-compressed
// stream: true when the end marker was reached, false on any fault, with
// the blocks before the fault kept. It never throws.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

class TCompressCtrl {
 public:
  // Empties `dest`, then appends the expansion of the stream that starts at
  // the first byte of `source`. Bytes after the end marker are not read.
  bool DecompressStream(std::span<const uint8_t> source, std::vector<uint8_t>& dest);
};

}  // namespace pack
