// make_corpus DIR MEGABYTES [SEED]: writes the benchmark corpus into DIR.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.h"

// Generates and writes one file at a time, so memory holds a single content. DIR must already
// exist, because fopen creates no folders.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_corpus DIR MEGABYTES [SEED]\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Mebibytes to bytes: 48 becomes 50331648.
  const uint64_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  for (const auto& f : bench::PlanCorpus(total, seed)) {
    const auto content = bench::MakeContent(f.kind, f.size, f.seed);
    const std::string path = dir + "/" + f.name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // fclose is tested too, since buffered data may fail to reach the disk only then.
    if (!out || std::fwrite(content.data(), 1, content.size(), out) != content.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
