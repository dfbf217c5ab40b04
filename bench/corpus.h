// A generated, reproducible mix of product-like files for the benchmarks:
// text, binary-like (executable-ish records and tables) and incompressible.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace bench {

// The kind of a file settles which generator MakeContent runs and which extension PlanCorpus gives
// the name.
enum class Kind { Text, Binary, Random };

// Builds the bytes from the three arguments alone, so equal arguments give equal content within
// one build. Each case appends whole pieces until at least size bytes exist, and size 0 gives an
// empty vector. Adding, dropping or reordering a draw from rng changes the bytes after it.
inline std::vector<uint8_t> MakeContent(Kind kind, size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  switch (kind) {
    case Kind::Text: {
      // Words drawn with a skewed (Zipf-like) frequency, in lines of code
      // and prose, as in configuration, scripts and documentation.
      static const char* syllables[] = {"ta",  "ri", "con", "ex",  "ple", "ment", "ab", "sto", "ver", "in",
                                        "ion", "de", "al",  "pro", "ge",  "ter",  "us", "ma",  "no",  "set"};
      std::vector<std::string> words;
      // A second generator keeps the vocabulary's draws out of rng's sequence, and each seed gets
      // its own word list.
      std::mt19937_64 vocab(seed ^ 0x5eed);
      for (int i = 0; i < 4000; ++i) {
        std::string w;
        const int n = 1 + static_cast<int>(vocab() % 4);
        for (int k = 0; k < n; ++k) w += syllables[vocab() % 20];
        words.push_back(w);
      }
      while (out.size() < size) {
        const bool code = rng() % 3 == 0;
        std::string line = code ? std::string(2 * (rng() % 5), ' ') : "";
        const int n = 4 + static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) {
          const double u = std::uniform_real_distribution<double>(0, 1)(rng);
          // Cubing u crowds the draws towards the front of the list: u = 0.5 gives 4000 * 0.125 =
          // index 500, so half of the words come from the first eighth. With u below 1 the index
          // stays under 4000.
          const size_t index = static_cast<size_t>(words.size() * u * u * u);
          line += words[index];
          line += code ? (k % 3 == 0 ? "(" : k % 3 == 1 ? ", " : ") ") : " ";
        }
        if (code) line += std::to_string(rng() % 1000) + ";";
        line += "\r\n";
        out.insert(out.end(), line.begin(), line.end());
      }
      break;
    }
    case Kind::Binary: {
      // Runs of instruction-like bytes from a small alphabet, tables of
      // slowly rising 32-bit values, zero padding and string tables.
      while (out.size() < size) {
        switch (rng() % 4) {
          case 0: {
            const uint8_t ops[] = {0x8B, 0x89, 0x55, 0xE8, 0x83, 0xC4, 0x5D, 0xC3, 0x50, 0x6A, 0xFF, 0x00};
            for (int i = 0, n = 200 + static_cast<int>(rng() % 2000); i < n; ++i) {
              out.push_back(ops[rng() % sizeof ops]);
              // About one opcode in four is followed by an operand-like byte below 64, which
              // breaks up the runs.
              if (rng() % 4 == 0) out.push_back(static_cast<uint8_t>(rng() % 64));
            }
            break;
          }
          case 1: {
            uint32_t v = static_cast<uint32_t>(rng() % 0x100000) + 0x400000;
            for (int i = 0, n = 50 + static_cast<int>(rng() % 500); i < n; ++i) {
              v += static_cast<uint32_t>(rng() % 64);
              // Lowest byte first on any host: 0x00401234 becomes 34 12 40 00. Steps of at most 63
              // leave the upper bytes mostly unchanged between entries.
              for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
            break;
          }
          case 2:
            out.insert(out.end(), 16 + rng() % 1024, 0);
            break;
          default: {
            static const char* names[] = {"GetProcAddress", "LoadLibraryA", "CreateFileA", "RegOpenKeyExA",
                                          "ReadFile",       "WriteFile",    "CloseHandle", "MessageBoxA"};
            for (int i = 0, n = 5 + static_cast<int>(rng() % 40); i < n; ++i) {
              const std::string s = names[rng() % 8];
              out.insert(out.end(), s.begin(), s.end());
              out.push_back(0);
            }
          }
        }
      }
      break;
    }
    case Kind::Random:
      while (out.size() < size) {
        const uint64_t v = rng();
        for (int b = 0; b < 8; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
      }
      break;
  }
  // Cuts the last piece's overshoot, possibly in mid-word or mid-value, so the length is exact.
  out.resize(size);
  return out;
}

// Holds the recipe rather than the bytes, so planning a large corpus costs little memory.
struct FilePlan {
  std::string name;
  Kind kind;
  size_t size;
  uint64_t seed;
};

// Files of log-uniform sizes (4 KiB .. 8 MiB) until `total` bytes: about
// 45% text, 35% binary-like and 20% incompressible by size.
inline std::vector<FilePlan> PlanCorpus(uint64_t total, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<FilePlan> plan;
  uint64_t done = 0;
  for (int i = 0; done < total; ++i) {
    // A uniform exponent makes every doubling equally likely: 4 to 8 KiB comes up as often as 4 to
    // 8 MiB.
    const double logSize = std::uniform_real_distribution<double>(12, 23)(rng);
    size_t size = static_cast<size_t>(std::exp2(logSize));
    // Trims the last file so that the sizes add up to total exactly; that file may be under 4 KiB.
    // The loop condition keeps the remainder above zero.
    size = static_cast<size_t>(std::min<uint64_t>(size, total - done));
    const int r = static_cast<int>(rng() % 100);
    const Kind kind = r < 45 ? Kind::Text : r < 80 ? Kind::Binary : Kind::Random;
    const char* ext = kind == Kind::Text ? ".txt" : kind == Kind::Binary ? ".dll" : ".jpg";
    char name[32];
    std::snprintf(name, sizeof name, "f%05d%s", i, ext);
    // The file's own seed lets its content be made independently of the other files.
    plan.push_back({name, kind, size, rng()});
    done += size;
  }
  return plan;
}

}  // namespace bench
