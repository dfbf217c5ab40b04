#include "pack/common.h"

#include "pack/blockstream.h"

namespace pack {

bool TCompressCtrl::DecompressStream(std::span<const uint8_t> source, std::vector<uint8_t>& dest) {
  dest.clear();
  try {
    SpanSource in(source);
    BlockDecoder decoder;
    const StreamResult result = DecodeBlockStream(
        in, source.size(), decoder, [&](const uint8_t* data, size_t n) { dest.insert(dest.end(), data, data + n); });
    return result.status == BlockStatus::End;
  } catch (...) {
    // Only a failure to grow the destination can get here.
    return false;
  }
}

}  // namespace pack
