// SHA-256 (FIPS 180-4), small and portable: the payload's table and each
// member carry one, and the setup program checks them before it uses a byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pack {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t n);
  // The digest of everything given; the object is then spent.
  Sha256Digest Finish();

 private:
  void Block(const uint8_t* p);

  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

Sha256Digest Sha256Of(const void* data, size_t n);
// Lower-case hex, as sha256sum prints it.
std::string HexOf(const Sha256Digest& digest);

}  // namespace pack
