// Helpers shared by the pack tests: byte builders for streams and packages,
// deterministic content, and an ExtractTarget that records every call.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pack/blockstream.h"
#include "pack/package.h"

namespace packtest {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A negative v goes out in two's complement, so -3 becomes FD FF FF FF; StoredBlock relies on
// this.
inline void PutLE32(Bytes& out, int32_t v) {
  uint8_t f[4];
  pack::StoreLE32(f, v);
  for (uint8_t b : f) out.push_back(b);
}
inline void Put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void Put(Bytes& out, const std::string& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes Zlib(const Bytes& plain, int level = 6) {
  // compressBound gives the worst-case size, so compress2 has room even for random bytes. It then
  // sets size to the length really used, and the resize below cuts the rest.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(size);
  compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), level);
  out.resize(size);
  return out;
}

// Text that compresses well and random bytes that do not.
inline Bytes TextBytes(size_t n, uint32_t seed = 1) {
  static const char* words[] = {"setup ", "package ", "file ", "block ", "stream ", "zlib ", "\r\n", "value="};
  // The standard fixes mt19937's sequence, so a seed gives the same bytes on each run.
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) Put(out, std::string(words[rng() % 8]));
  // The last word can run up to 7 bytes past n ("package " added at n - 1).
  out.resize(n);
  return out;
}
inline Bytes RandomBytes(size_t n, uint32_t seed = 2) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Block stream pieces.
inline Bytes CompressedBlock(const Bytes& plain) {
  Bytes out;
  const Bytes z = Zlib(plain);
  // A positive length marks zlib data; it counts the compressed bytes, not the plain ones.
  PutLE32(out, static_cast<int32_t>(z.size()));
  Put(out, z);
  return out;
}
inline Bytes StoredBlock(const Bytes& plain) {
  Bytes out;
  // A negative length marks bytes stored as they are. The cast comes before the minus so that the
  // negation is signed. Empty content would give length 0, the same four bytes as EndBlock.
  PutLE32(out, -static_cast<int32_t>(plain.size()));
  Put(out, plain);
  return out;
}
inline Bytes EndBlock() { return Bytes{0, 0, 0, 0}; }

// Uses the pack code's own encoder, where the block builders above lay the bytes out by hand.
inline Bytes Encode(const Bytes& content, int level = 6) {
  pack::ZlibBlockCompressor compressor(level);
  Bytes out;
  pack::EncodeBlockStream(content, compressor, out);
  return out;
}

inline Bytes Header() {
  Bytes h(pack::kHeaderSize);
  pack::WritePackageHeader(h.data());
  return h;
}

// A package entry with a given raw stream (so tests can damage it).
inline void PutEntry(Bytes& pkg, const std::string& name, const Bytes& stream) {
  // Both lengths count bytes and nothing terminates the name: "a.txt" with a 3-byte stream takes 4
  // + 5 + 4 + 3 = 16 bytes.
  PutLE32(pkg, static_cast<int32_t>(name.size()));
  Put(pkg, name);
  PutLE32(pkg, static_cast<int32_t>(stream.size()));
  Put(pkg, stream);
}

// Records ExtractTarget calls as lines ("record C:\t\a.txt", "max 40", ...)
// and keeps committed files in memory.
class RecordingTarget : public pack::ExtractTarget {
 public:
  std::vector<std::string> events;
  std::map<std::string, std::string> files;  // committed content by path
  // Counted apart from events, so gate calls don't disturb comparisons of the event list.
  int gates = 0;
  std::string failCreateFor;  // CreateFile throws for this path

  void RecordFile(const std::string& path) override { events.push_back("record " + path); }
  void ShowCurrentFile(const std::string& path) override { events.push_back("show " + path); }
  void SetProgressMax(int64_t max) override { events.push_back("max " + std::to_string(max)); }
  void SetProgressPosition(int64_t pos) override { events.push_back("pos " + std::to_string(pos)); }
  void PassGate() override { ++gates; }
  // Defined after MemoryWriter, since make_unique needs the complete type.
  std::unique_ptr<pack::EntryWriter> CreateFile(const std::string& path) override;

  // Keeps the order of the rest: the prefix "pos " drops "pos 10" and leaves "max 40".
  std::vector<std::string> EventsWithout(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind(prefix, 0) != 0) out.push_back(e);
    return out;
  }
};

// Holds data back until Commit, so a writer dropped earlier leaves no trace in files. The target
// must outlive it.
class MemoryWriter : public pack::EntryWriter {
 public:
  MemoryWriter(RecordingTarget& target, std::string path) : target_(target), path_(std::move(path)) {}
  void Write(const void* data, size_t n) override { data_.append(static_cast<const char*>(data), n); }
  void Commit() override {
    target_.files[path_] = data_;
    target_.events.push_back("commit " + path_);
  }

 private:
  RecordingTarget& target_;
  std::string path_;
  std::string data_;
};

inline std::unique_ptr<pack::EntryWriter> RecordingTarget::CreateFile(const std::string& path) {
  // Thrown before a writer exists: neither files nor events change.
  if (path == failCreateFor) throw pack::FormatError(pack::ErrorKind::CannotWrite, "refused", 0, path);
  return std::make_unique<MemoryWriter>(*this, path);
}

// A PE stub of either width: headers only, padded to a file alignment, with
// the security directory empty.
inline Bytes PeStub(bool wide, size_t size = 1024) {
  Bytes b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const size_t pe = 0x80;
  pack::StoreLE32(&b[0x3C], static_cast<int32_t>(pe));
  std::memcpy(&b[pe], "PE\0\0", 4);
  // Optional header sizes with 16 data directories of 8 bytes: 112 + 128 for PE32+, 96 + 128 for
  // PE32. Either fits in one byte, so the field's high byte stays 0.
  const uint16_t optionalSize = wide ? 240 : 224;
  b[pe + 20] = static_cast<uint8_t>(optionalSize);
  b[pe + 24] = 0x0b;
  b[pe + 25] = wide ? 0x02 : 0x01;
  // The directory count, the last field before the directory table.
  pack::StoreLE32(&b[pe + 24 + (wide ? 108 : 92)], 16);
  // Filling starts past the optional header, at 128 + 24 + 240 = 392 when wide and 376 otherwise,
  // which leaves the directories zero.
  for (size_t k = pe + 24 + optionalSize; k < size; ++k) b[k] = static_cast<uint8_t>(k * 7);
  return b;
}


}  // namespace packtest
