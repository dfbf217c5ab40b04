/*
 * Feeds hand-built block streams to the pack decoder and encoder and compares status, delivered
 * bytes and offsets. A stream is a row of blocks, each led by a little-endian signed 32-bit
 * length: positive for zlib data, negative for stored bytes, zero for the end. Streams are glued
 * from the block helpers, damaged at one chosen spot, then decoded through TCompressCtrl or
 * directly through DecodeBlockStream and BlockDecoder. Encoder tests go the other way, then walk
 * the blocks to check their limits. Throughout, blocks before a fault are still delivered, while
 * the faulty one adds nothing.
 */
#include <gtest/gtest.h>

#include <climits>

#include "fixtures.h"
#include "pack/blockstream.h"
#include "pack/common.h"

using namespace packtest;

namespace {

struct Decoded {
  bool ok;
  Bytes dest;
};

Decoded Decompress(const Bytes& source) {
  pack::TCompressCtrl ctrl;
  Decoded d{};
  // Three stale bytes show that the call clears its destination even when it fails: EmptySource
  // expects an empty result, not 9, 9, 9.
  d.dest = {9, 9, 9};  // emptied first
  d.ok = ctrl.DecompressStream(source, d.dest);
  return d;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) Put(out, p);
  return out;
}

// A zlib stream that expands to `n` bytes in one block.
Bytes BlockOf(size_t n, uint32_t seed = 3) { return CompressedBlock(TextBytes(n, seed)); }

struct StreamCase {
  const char* name;
  Bytes source;
  bool ok;
  Bytes expected;
};

class DecompressStreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecompressStreamTable, GivesResultAndContent) {
  const StreamCase& c = GetParam();
  const Decoded d = Decompress(c.source);
  EXPECT_EQ(d.ok, c.ok);
  EXPECT_EQ(d.dest, c.expected);
}

// The shared contents cover the block kinds: text that compresses, random bytes that have to be
// stored, and 16384 bytes of each, exactly the block limit. The seeds differ so that a swapped or
// repeated block changes the result.
const Bytes kA = TextBytes(5000, 10);
const Bytes kB = RandomBytes(700, 11);
const Bytes kC = TextBytes(16384, 12);
const Bytes kFull = RandomBytes(16384, 13);

// XOR with a nonzero mask changes the byte whatever it held. The index counts from the start of
// the block, its 4-byte length included, so 4 hits the first zlib header byte and 40 lies within
// the deflate data. The index must be below the size; nothing checks it.
Bytes WithFlippedByte(Bytes b, size_t at) {
  b[at] ^= 0x55;
  return b;
}

// The last four bytes of a zlib stream are its Adler-32. Changing only the final one leaves the
// deflate data intact, so the block expands fully and fails at the checksum alone.
Bytes ZlibBlockWithAdlerBroken(const Bytes& plain) {
  Bytes z = Zlib(plain);
  z.back() ^= 1;
  Bytes out;
  PutLE32(out, static_cast<int32_t>(z.size()));
  Put(out, z);
  return out;
}

// Setting a dictionary before the first deflate call marks the zlib header as needing it, and
// inflate then stops to ask for one. The 256-byte buffer far exceeds the 22 input bytes, so a
// single Z_FINISH call completes the stream.
Bytes ZlibBlockWithDictionary() {
  z_stream zs{};
  deflateInit(&zs, 6);
  const Bytes dict = ToBytes("dictionary words");
  deflateSetDictionary(&zs, dict.data(), static_cast<uInt>(dict.size()));
  Bytes plain = ToBytes("dictionary words again");
  Bytes z(256);
  zs.next_in = plain.data();
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = z.data();
  zs.avail_out = static_cast<uInt>(z.size());
  deflate(&zs, Z_FINISH);
  z.resize(zs.total_out);
  deflateEnd(&zs);
  Bytes out;
  PutLE32(out, static_cast<int32_t>(z.size()));
  Put(out, z);
  return out;
}

// A length field with no data behind it, so that a case can announce a size the following bytes do
// not match, or one beyond the limit.
Bytes LengthOnly(int32_t length) {
  Bytes out;
  PutLE32(out, length);
  return out;
}

// In failing cases the expected bytes are the blocks before the fault: CompressedBeyond16384 keeps
// kA and nothing of the 16385-byte block. MostNegativeLength matters because negating INT32_MIN
// does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecompressStreamTable,
    ::testing::Values(
        StreamCase{"EndOnly", EndBlock(), true, {}}, StreamCase{"EmptySource", {}, false, {}},
        StreamCase{"StoredFullBlock", Concat({StoredBlock(kFull), EndBlock()}), true, kFull},
        StreamCase{"CompressedExactly16384", Concat({CompressedBlock(kC), EndBlock()}), true, kC},
        StreamCase{"CompressedBeyond16384", Concat({CompressedBlock(kA), BlockOf(16385), EndBlock()}), false, kA},
        StreamCase{"Mixed", Concat({CompressedBlock(kA), StoredBlock(kB), CompressedBlock(kC), EndBlock()}), true,
                   Concat({kA, kB, kC})},
        StreamCase{"NoEndMarker", Concat({CompressedBlock(kA), StoredBlock(kB)}), false, Concat({kA, kB})},
        StreamCase{"BytesAfterEnd", Concat({StoredBlock(kB), EndBlock(), ToBytes("garbage")}), true, kB},
        StreamCase{"CutInsideLength", Concat({StoredBlock(kB), Bytes{1, 0}}), false, kB},
        StreamCase{"CutInsideData", Concat({StoredBlock(kB), LengthOnly(-100), Bytes(50)}), false, kB},
        StreamCase{"StoredOverLimit", Concat({StoredBlock(kB), LengthOnly(-16385), Bytes(16385), EndBlock()}), false,
                   kB},
        StreamCase{"CompressedOverLimit", Concat({LengthOnly(16385), Bytes(16385), EndBlock()}), false, {}},
        StreamCase{"MostNegativeLength", Concat({LengthOnly(INT32_MIN), EndBlock()}), false, {}},
        StreamCase{"HugeLength", Concat({LengthOnly(INT32_MAX), EndBlock()}), false, {}},
        StreamCase{"BadZlibHeader", Concat({StoredBlock(kB), WithFlippedByte(CompressedBlock(kA), 4), EndBlock()}),
                   false, kB},
        StreamCase{"DamagedDeflateData",
                   Concat({StoredBlock(kB), WithFlippedByte(CompressedBlock(kA), 40), EndBlock()}), false, kB},
        StreamCase{"BadAdler", Concat({StoredBlock(kB), ZlibBlockWithAdlerBroken(kA), EndBlock()}), false, kB},
        StreamCase{"PresetDictionary", Concat({ZlibBlockWithDictionary(), EndBlock()}), false, {}},
        StreamCase{"RawDeflateWithoutHeader", Concat({LengthOnly(3), Bytes{0x03, 0x00, 0x00}, EndBlock()}), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecompressStream, BlockCutShortInsideItsZlibStreamIsRejected) {
  Bytes z = Zlib(kA);
  // Cuts the four checksum bytes and two more of deflate data. The length written below is that of
  // the shortened stream, so the framing and end marker stay valid and only the zlib stream itself
  // is incomplete.
  z.resize(z.size() - 6);
  Bytes source;
  PutLE32(source, static_cast<int32_t>(z.size()));
  Put(source, z);
  Put(source, EndBlock());
  EXPECT_FALSE(Decompress(source).ok);
}

// Every cut of a valid stream fails, and what was delivered is exactly the
// blocks that lay wholly before the cut.
TEST(DecompressStream, EveryTruncationKeepsOnlyWholeBlocks) {
  const std::vector<Bytes> blocks = {CompressedBlock(kA), StoredBlock(kB), CompressedBlock(kC)};
  const std::vector<Bytes> outputs = {kA, kB, kC};
  const Bytes full = Concat({blocks[0], blocks[1], blocks[2], EndBlock()});
  for (size_t cut = 0; cut < full.size(); ++cut) {
    const Decoded d = Decompress(Bytes(full.begin(), full.begin() + cut));
    ASSERT_FALSE(d.ok) << "cut " << cut;
    Bytes expected;
    size_t end = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      end += blocks[i].size();
      // A cut exactly on a block's end still counts that block. The stored kB block takes 704
      // bytes, 4 of length and 700 of data, so it is expected only once the cut lies at least 704
      // bytes past the first block.
      if (end <= cut) Put(expected, outputs[i]);
    }
    ASSERT_EQ(d.dest, expected) << "cut " << cut;
  }
}

// The streaming core reads nothing past the end marker and tells where a
// fault lies.
TEST(DecodeBlockStream, StopsAtEndMarkerAndReportsFaultOffsets) {
  const Bytes stream = Concat({StoredBlock(kB), CompressedBlock(kA), EndBlock()});
  Bytes withTail = stream;
  Put(withTail, ToBytes("tail"));
  pack::SpanSource source(withTail);
  pack::BlockDecoder decoder;
  Bytes out;
  auto sink = [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); };
  pack::StreamResult r = pack::DecodeBlockStream(source, withTail.size(), decoder, sink);
  EXPECT_EQ(r.status, pack::BlockStatus::End);
  EXPECT_EQ(r.consumed, stream.size());
  EXPECT_EQ(r.expanded, kB.size() + kA.size());
  EXPECT_EQ(out, Concat({kB, kA}));
  uint8_t rest[8];
  // Only the four bytes of "tail" are left, so the decoder took the end marker and read no further
  // ahead.
  EXPECT_EQ(source.Read(rest, sizeof rest), 4u);

  const Bytes bad = Concat({StoredBlock(kB), WithFlippedByte(CompressedBlock(kA), 40), EndBlock()});
  pack::SpanSource badSource(bad);
  r = pack::DecodeBlockStream(badSource, bad.size(), decoder, sink);
  EXPECT_EQ(r.status, pack::BlockStatus::Corrupt);
  // The offset names the start of the faulty block, at its length field: 4 + 700 = 704, not the
  // damaged byte 40 further on.
  EXPECT_EQ(r.offset, StoredBlock(kB).size());

  // A limit shorter than the stream: the stream runs past its container.
  pack::SpanSource limited(stream);
  // The source still holds every byte, but the limit leaves out the last one of the end marker.
  // The limit, not the source running dry, has to give Overrun.
  r = pack::DecodeBlockStream(limited, stream.size() - 1, decoder, sink);
  EXPECT_EQ(r.status, pack::BlockStatus::Overrun);
}

// A decoder keeps working after a rejected block (its inflater is reset).
TEST(BlockDecoder, RecoversAfterRejectedBlock) {
  pack::BlockDecoder decoder;
  uint8_t out[pack::kBlockSize];
  size_t n = 0;
  const Bytes good = Zlib(kA);
  Bytes bad = good;
  bad[20] ^= 0xFF;
  // The same decoder and output buffer serve both calls, so any inflate state left by the damaged
  // block would spoil the good one.
  EXPECT_EQ(decoder.Inflate(bad.data(), bad.size(), out, n), pack::BlockStatus::Corrupt);
  EXPECT_FALSE(decoder.detail().empty());
  ASSERT_EQ(decoder.Inflate(good.data(), good.size(), out, n), pack::BlockStatus::Ok);
  EXPECT_EQ(Bytes(out, out + n), kA);
}

struct EncodeCase {
  const char* name;
  Bytes content;
  int level;
};

class EncodeRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRoundTrip, DecodesToContentWithinBlockLimits) {
  const EncodeCase& c = GetParam();
  const Bytes stream = Encode(c.content, c.level);
  const Decoded d = Decompress(stream);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.dest, c.content);
  // Walk the blocks: each holds at most 16384 bytes, and a compressed one is
  // smaller than its input.
  size_t pos = 0, blocks = 0;
  // The walk reads lengths without bounds checks and relies on the decode above having succeeded,
  // which proves that an end marker is there.
  for (;;) {
    const int32_t length = pack::LoadLE32(stream.data() + pos);
    pos += 4;
    if (length == 0) break;
    // Widened to 64 bits before the sign is turned, so that no 32-bit value can overflow.
    const size_t size = static_cast<size_t>(length < 0 ? -static_cast<int64_t>(length) : length);
    EXPECT_LE(size, pack::kBlockSize);
    if (length > 0) {
      EXPECT_LT(size, pack::kBlockSize);
    }
    // At level 0 zlib only wraps the data and makes it longer, so the stored form has to win for
    // each block.
    if (c.level == 0) {
      EXPECT_LT(length, 0);
    }
    pos += size;
    ++blocks;
  }
  EXPECT_EQ(pos, stream.size());
  // Rounds up to whole blocks: 16385 bytes give 32768 / 16384 = 2, 40000 give 3, and empty content
  // gives 0, the end marker alone.
  EXPECT_EQ(blocks, (c.content.size() + pack::kBlockSize - 1) / pack::kBlockSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncodeRoundTrip,
                         ::testing::Values(EncodeCase{"Empty", {}, 6}, EncodeCase{"OneByte", {42}, 6},
                                           EncodeCase{"TextJustUnderBlock", TextBytes(16383), 6},
                                           EncodeCase{"TextOneBlock", TextBytes(16384), 9},
                                           EncodeCase{"TextJustOverBlock", TextBytes(16385), 1},
                                           EncodeCase{"RandomStaysStored", RandomBytes(40000), 9},
                                           EncodeCase{"LevelZeroStores", TextBytes(40000), 0},
                                           EncodeCase{"Mixed", Concat({TextBytes(30000), RandomBytes(30000)}), 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeBlock, IncompressibleBlockIsStoredVerbatim) {
  pack::ZlibBlockCompressor compressor(9);
  const Bytes in = RandomBytes(1000);
  uint8_t out[pack::kLengthSize + pack::kBlockSize];
  const size_t n = pack::EncodeBlock(compressor, in.data(), in.size(), out);
  // The returned size includes the length field: 4 + 1000 = 1004. The sign of the length is what
  // tells a reader that the bytes are stored.
  ASSERT_EQ(n, 4 + in.size());
  EXPECT_EQ(pack::LoadLE32(out), -1000);
  EXPECT_EQ(Bytes(out + 4, out + n), in);
}

}  // namespace
