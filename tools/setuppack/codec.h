// Per-thread block codecs of setuppack: libdeflate natively where found
// (faster, and its best level packs tighter), zlib otherwise. Both keep the
// block limits of the format and judge damaged blocks alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pack/blockstream.h"

namespace setuppack {

int MaxLevel();
int DefaultLevel();
const char* CodecName();

std::unique_ptr<pack::BlockCompressor> MakeCompressor(int level);

class BlockInflater {
 public:
  virtual ~BlockInflater() = default;
  // Expands one whole zlib stream into `out` (room kBlockSize).
  virtual pack::BlockStatus Inflate(const uint8_t* in, size_t n, uint8_t* out, size_t& outSize,
                                    std::string& detail) = 0;
};

std::unique_ptr<BlockInflater> MakeInflater();

}  // namespace setuppack
