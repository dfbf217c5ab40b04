// The payload of a single-file setup program, and the table that a signed
// setup folder's program carries. Layout of the file:
//
//   stub (the setup program itself, stubSize bytes)
//   members, one after the other (configuration, packages, loose files)
//   table
//   zero bytes up to a multiple of 8
//   trailer (56 bytes): table offset u64, table size u64, table SHA-256,
//                       magic "QRPAYLD1"
//   [signing's zero padding and certificate table]
//
// The reader finds the trailer from the end of the image: the file's end, or
// where the PE security directory says the certificate table starts, less
// up to 7 zero bytes of the signer's alignment. Every offset and size is
// bounded by what lies before the table; the table is used only when its
// hash matches the trailer's, and the stub's hash (with the two fields a
// signature changes taken as zero) must match the table's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pack/sha256.h"
#include "pack/source.h"

namespace pack {

inline constexpr size_t kPayloadTrailerSize = 56;
inline constexpr char kPayloadMagic[9] = "QRPAYLD1";
inline constexpr uint32_t kPayloadVersion = 1;
// Bounds that keep a hostile table from costing memory.
inline constexpr uint32_t kMaxPayloadMembers = 65536;
inline constexpr uint64_t kMaxPayloadTable = 64ull << 20;

// Where a member's bytes are: inside this file, at its offset, or in a file
// of that name beside the program (a signed setup folder).
enum class MemberPlace : uint8_t { InFile = 0, BesideProgram = 1 };

struct PayloadMember {
  // The configuration's own bytes for the file (GBK), "\\" between folders;
  // "initconfig" for the packed configuration, "Setup.exe" for the program
  // that the product keeps as its uninstaller.
  std::string name;
  MemberPlace place = MemberPlace::InFile;
  uint64_t offset = 0;  // InFile only
  uint64_t size = 0;
  Sha256Digest hash{};
};

struct Payload {
  uint64_t stubSize = 0;
  Sha256Digest stubHash{};
  std::vector<PayloadMember> members;
  uint64_t tableOffset = 0;

  // The member of exactly that name (both come from the one configuration);
  // null when there is none.
  const PayloadMember* Find(const std::string& name) const;
};

// Random access to an image: a span or a file.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly n bytes at offset; throws FormatError(Truncated) past the end,
  // FormatError(CannotRead) on an I/O error.
  virtual void ReadAt(uint64_t offset, void* buf, size_t n) = 0;
};

class SpanRandom final : public RandomSource {
 public:
  explicit SpanRandom(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  void ReadAt(uint64_t offset, void* buf, size_t n) override;

 private:
  std::span<const uint8_t> bytes_;
};

class FileRandom final : public RandomSource {
 public:
  // Takes over `opened` (null throws CannotRead naming path).
  FileRandom(std::FILE* opened, const std::string& path);
  ~FileRandom() override;
  FileRandom(const FileRandom&) = delete;
  FileRandom& operator=(const FileRandom&) = delete;
  uint64_t Size() const override { return size_; }
  void ReadAt(uint64_t offset, void* buf, size_t n) override;

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

// A range of a RandomSource read in order, for the package reader, through
// a buffer of its own: the reader's small reads (a block's length) cost no
// seek each.
class RangeSource final : public ByteSource {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;
  RangeSource(RandomSource& image, uint64_t offset, uint64_t size) : image_(image), begin_(offset), size_(size) {}
  size_t Read(void* buf, size_t n) override;
  uint64_t Size() const override { return size_; }
  uint64_t Skip(uint64_t n) override;

 private:
  RandomSource& image_;
  uint64_t begin_;
  uint64_t size_;
  uint64_t pos_ = 0;  // of the next byte given out
  std::vector<uint8_t> buffer_;
  uint64_t bufferAt_ = 0;  // range offset of buffer_[0]
};

// Where the image ends before any certificate table: the PE security
// directory's offset when it is a PE with one, else the file's size. Throws
// FormatError(Truncated) for a certificate table that runs past the end.
uint64_t ImageEnd(RandomSource& image);

// SHA-256 of the first `size` bytes with the PE checksum and the security
// directory entry taken as zero (what signing changes); throws
// FormatError(Corrupt) when those bytes are not a PE's headers.
Sha256Digest StubHash(RandomSource& image, uint64_t size);

// The payload, or nullopt when the image ends in no trailer (a program
// without a payload). Throws FormatError (Truncated, Corrupt) for a trailer
// whose table, stub or members do not hold together.
std::optional<Payload> ReadPayload(RandomSource& image);

// SHA-256 of a member's bytes in the image.
Sha256Digest HashRange(RandomSource& image, uint64_t offset, uint64_t size);
Sha256Digest HashSource(ByteSource& source);
// True when an InFile member's bytes match its hash.
bool MemberMatches(RandomSource& image, const PayloadMember& member);

// Writes a payload after a stub: AddMember for each member's bytes in the
// order they should lie, NoteBeside for a file beside the program, then
// Finish for the table and the trailer.
class PayloadWriter {
 public:
  // The stub must already be in the sink, whole: its hash is taken from it.
  PayloadWriter(ByteSink& sink, RandomSource& stub);
  void AddMember(const std::string& name, ByteSource& content);
  void NoteBeside(const std::string& name, uint64_t size, const Sha256Digest& hash);
  void Finish();

 private:
  ByteSink& sink_;
  Payload payload_;
};

// The serialized table (exposed for the tests that break it).
std::vector<uint8_t> SerializeTable(const Payload& payload);

}  // namespace pack
