// The packed configuration "initconfig": one zlib stream (with header) of
// the plain profile text. The unpacker hands the text on in reads of up to
// 16534 bytes and tells a damaged stream from one that is cut short.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pack/source.h"

namespace pack {

inline constexpr size_t kConfigReadSize = 16534;

// zlib stream of `plain` at `level` (0..9).
std::vector<uint8_t> PackConfig(std::span<const uint8_t> plain, int level = 9);

enum class UnpackStatus {
  Ok,         // the stream ended and its Adler-32 matched
  Corrupt,    // bad header, bad deflate data or failed Adler-32
  Truncated,  // the input ended inside the stream
};

struct UnpackResult {
  UnpackStatus status = UnpackStatus::Ok;
  uint64_t offset = 0;     // input bytes consumed when it stopped
  uint64_t delivered = 0;  // expanded bytes handed to the callback
  std::string message;     // zlib's text for Corrupt
};

using ConfigChunkFn = std::function<void(const uint8_t* data, size_t n)>;

// Expands `packed`, calling `write` with full reads of kConfigReadSize bytes
// and a shorter last one. On Corrupt the read that failed is not delivered;
// on Truncated everything the input gave is. Bytes after the stream's end
// are ignored and not waited for. Exceptions of `source` or `write` pass.
UnpackResult UnpackConfig(ByteSource& packed, const ConfigChunkFn& write);

}  // namespace pack
