/*
 * Packs configuration bytes, unpacks them through a callback and checks how the data arrives in
 * pieces and how damage, cuts and trailing bytes are reported. Output comes in full reads of 16534
 * bytes, with a shorter last one only when the stream ends well. Data already handed to the
 * callback is not taken back on failure, so a caller must look at the status before relying on it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "pack/config.h"

using namespace packtest;

namespace {

struct Unpacked {
  pack::UnpackResult result;
  std::vector<size_t> reads;
  Bytes data;
};

// Notes the size of each callback as well as its bytes, since the tests check the division into
// reads too.
Unpacked Unpack(const Bytes& packed) {
  pack::SpanSource source(packed);
  Unpacked u;
  u.result = pack::UnpackConfig(source, [&](const uint8_t* p, size_t n) {
    u.reads.push_back(n);
    u.data.insert(u.data.end(), p, p + n);
  });
  return u;
}

TEST(UnpackConfig, DeliversFullReadsOf16534Bytes) {
  struct Case {
    size_t size;
    std::vector<size_t> reads;
  };
  // 40000 bytes are two reads of 16534, together 33068, and a rest of 6932. Empty input makes no
  // callback at all, not one of size zero.
  for (const Case& c :
       {Case{0, {}}, Case{1, {1}}, Case{16534, {16534}}, Case{16535, {16534, 1}}, Case{40000, {16534, 16534, 6932}}}) {
    const Bytes plain = TextBytes(c.size, 5);
    const Unpacked u = Unpack(pack::PackConfig(plain));
    EXPECT_EQ(u.result.status, pack::UnpackStatus::Ok) << c.size;
    EXPECT_EQ(u.reads, c.reads) << c.size;
    EXPECT_EQ(u.data, plain) << c.size;
  }
}

TEST(UnpackConfig, DamageIsCorruptAndDropsTheFailingRead) {
  const Bytes plain = RandomBytes(50000, 6);  // stored deflate blocks: damage shows late
  const Bytes packed = pack::PackConfig(plain);
  Bytes badAdler = packed;
  badAdler.back() ^= 1;
  Bytes badHeader = packed;
  badHeader[1] ^= 1;
  Bytes badData = pack::PackConfig(TextBytes(50000, 7));
  badData[badData.size() / 2] ^= 0xFF;
  for (const Bytes* bad : {&badAdler, &badHeader, &badData}) {
    const Unpacked u = Unpack(*bad);
    EXPECT_EQ(u.result.status, pack::UnpackStatus::Corrupt);
    EXPECT_FALSE(u.result.message.empty());
    // 50000 bytes are three full reads and a rest of 398. On damage that rest is withheld, so a
    // short read here would mean unverified tail data got out.
    for (size_t n : u.reads) EXPECT_EQ(n, pack::kConfigReadSize);
  }
  // The Adler-32 is checked after all data: every full read came through.
  EXPECT_EQ(Unpack(badAdler).reads.size(), 3u);
}

TEST(UnpackConfig, EveryCutIsTruncatedAndKeepsWhatItGave) {
  const Bytes plain = TextBytes(20000, 8);
  const Bytes packed = pack::PackConfig(plain);
  // Starts at zero, so an empty source also counts as truncated rather than corrupt.
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    const Unpacked u = Unpack(Bytes(packed.begin(), packed.begin() + cut));
    ASSERT_EQ(u.result.status, pack::UnpackStatus::Truncated) << cut;
    ASSERT_LE(u.data.size(), plain.size());
    ASSERT_TRUE(std::equal(u.data.begin(), u.data.end(), plain.begin())) << cut;
  }
}

// A source that fails if asked for anything after the stream: the unpacker
// must stop at the stream's end, whatever follows it.
class StrictSource : public pack::ByteSource {
 public:
  explicit StrictSource(Bytes bytes) : bytes_(std::move(bytes)) {}
  size_t Read(void* buf, size_t n) override {
    // Reaching the end is allowed, since a larger request is clamped below; one more call after
    // that throws, even if it only probes for the end.
    if (pos_ == bytes_.size()) throw std::logic_error("read past the stream");
    n = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  uint64_t Size() const override { return bytes_.size(); }

 private:
  Bytes bytes_;
  size_t pos_ = 0;
};

TEST(UnpackConfig, StopsAtStreamEndWithoutWaitingOrReadingTrailer) {
  const Bytes plain = ToBytes("[System]\r\ncaption=x\r\n");
  StrictSource exact(pack::PackConfig(plain));
  Bytes got;
  auto collect = [&](const uint8_t* p, size_t n) { got.insert(got.end(), p, p + n); };
  EXPECT_EQ(pack::UnpackConfig(exact, collect).status, pack::UnpackStatus::Ok);
  EXPECT_EQ(got, plain);

  Bytes trailing = pack::PackConfig(plain);
  Put(trailing, ToBytes("trailing garbage"));
  got.clear();
  EXPECT_EQ(Unpack(trailing).result.status, pack::UnpackStatus::Ok);
  EXPECT_EQ(Unpack(trailing).data, plain);
}

}  // namespace
