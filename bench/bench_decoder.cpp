// The product's block decoder against its peer in the same run: one zlib
// inflater reused for every block with no framing work, the fastest that
// zlib allows on the same blocks.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "corpus.h"
#include "pack/blockstream.h"
#include "pack/common.h"

namespace {

struct Blocks {
  std::vector<uint8_t> stream;  // the block stream as in a package
  uint64_t expanded = 0;
};

const Blocks& Data() {
  static const Blocks blocks = [] {
    Blocks b;
    std::vector<uint8_t> content;
    for (const auto& f : bench::PlanCorpus(48ull << 20, 7)) {
      const auto part = bench::MakeContent(f.kind, f.size, f.seed);
      content.insert(content.end(), part.begin(), part.end());
    }
    pack::ZlibBlockCompressor compressor(6);
    pack::EncodeBlockStream(content, compressor, b.stream);
    b.expanded = content.size();
    return b;
  }();
  return blocks;
}

// ExtractPackage's path: framing read from a source, block by block into a
// sink (here a checksum, standing in for the file write).
void ProductDecoder(benchmark::State& state) {
  const Blocks& b = Data();
  pack::BlockDecoder decoder;
  for (auto _ : state) {
    pack::SpanSource source(b.stream);
    uint64_t sum = 0;
    const pack::StreamResult r = pack::DecodeBlockStream(source, b.stream.size(), decoder,
                                                         [&](const uint8_t* p, size_t n) { sum += p[0] + p[n - 1]; });
    if (r.status != pack::BlockStatus::End) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.expanded));
}

// The in-memory DecompressStream of TCompressCtrl, into a reserved buffer.
void DecompressStreamInMemory(benchmark::State& state) {
  const Blocks& b = Data();
  pack::TCompressCtrl ctrl;
  std::vector<uint8_t> dest;
  dest.reserve(b.expanded);
  for (auto _ : state) {
    if (!ctrl.DecompressStream(b.stream, dest)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.expanded));
}

// The peer: block offsets found beforehand, one inflater, inflateReset and
// a single inflate call per block, stored blocks skipped over.
void ReusedInflater(benchmark::State& state) {
  const Blocks& b = Data();
  std::vector<std::pair<size_t, int32_t>> blocks;
  for (size_t pos = 0;;) {
    const int32_t length = pack::LoadLE32(b.stream.data() + pos);
    pos += 4;
    if (length == 0) break;
    blocks.emplace_back(pos, length);
    pos += static_cast<size_t>(length < 0 ? -static_cast<int64_t>(length) : length);
  }
  z_stream zs{};
  inflateInit(&zs);
  uint8_t out[pack::kBlockSize];
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& [pos, length] : blocks) {
      if (length < 0) {
        sum += b.stream[pos];
        continue;
      }
      inflateReset(&zs);
      zs.next_in = const_cast<Bytef*>(b.stream.data() + pos);
      zs.avail_in = static_cast<uInt>(length);
      zs.next_out = out;
      zs.avail_out = sizeof out;
      if (inflate(&zs, Z_NO_FLUSH) != Z_STREAM_END) state.SkipWithError("inflate failed");
      sum += out[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  inflateEnd(&zs);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.expanded));
}

BENCHMARK(ProductDecoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DecompressStreamInMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReusedInflater)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
